#include "core/AtomicFile.h"
#include "core/ProgramFolder.h"
#include "serial/StopSignal.h"
#include "serve/MachineServer.h"
#include "serve/ServeConfig.h"
#include "serve/ServeLog.h"
#include "serve/StoreQueue.h"
#include "support/ScopedThread.h"
#include "support/TestFiles.h"

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

// A machine of the DNC server stores what it received on the store queue's thread, while its
// own thread reads the port on: a machine on the slave side of a pseudo-terminal pair, the test
// playing the control on the master side, and the store queue held up on purpose by a job that
// waits for the test.
class TestServeStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void queueRunsJobsInOrderAndWaitsPerOwner();
    void portIsReadWhileAStoreIsHeldUp();
    void stopStoresWhatIsQueued();
    void requestWaitsForTheProgramsBeforeIt();
    void onlyWholeProgramsAreStored_data();
    void onlyWholeProgramsAreStored();
    void fullReceptionFileDoesNotFlood_data();
    void fullReceptionFileDoesNotFlood();

private:
    // The machine served from the slave side, its programs stored in m_dir/lathe.
    MachineConfig machine() const;
    // Writes data to the control's side whole, as fast as the other side reads it; false when
    // it could not within 30 s.
    bool punch(const QByteArray &data);
    // What the control's side receives until the footer (DC3) came, or nothing after 30 s.
    QByteArray readUntilFooter();

    std::optional<QTemporaryDir> m_dir;
    std::optional<ServeLog> m_log; // in m_dir, echoed nowhere
    int m_master = -1;
    int m_slave = -1; // kept open so that the master never sees a hang-up between transfers
    QString m_slavePath;
    QString m_folder;
};

namespace {

constexpr int kWaitMs = 30000;

QByteArray program(int number, int lines = 3)
{
    QByteArray p = "%\r\nO" + QByteArray::number(number) + "\r\n";
    for (int i = 1; i <= lines; ++i)
        p += "N" + QByteArray::number(i * 10) + " G1 X" + QByteArray::number(number) + "\r\n";
    return p + "M30\r\n%\r\n";
}

QByteArray readFile(const QString &path)
{
    return readFileOrSay(path);
}

// The programs that went to folder's Backup/, leaving out the history's journal there.
QStringList backups(const QString &folder)
{
    QStringList names = QDir(folder + QStringLiteral("/Backup")).entryList(QDir::Files);
    names.removeAll(QStringLiteral("History.log"));
    return names;
}

// O1001 as a line that went quiet in the middle of it left it: no closing "%", its last block
// cut short.
QByteArray cutProgram()
{
    return "%\r\nO1001 (SHAFT)\r\nN10 G0 X0\r\nN20 G1 X297.586 Y-95.7 Z-1.25 \r\n";
}

// The receptions kept in Serve/ of home, in the order of their names.
QStringList keptFiles(const QString &home)
{
    return QDir(home + QStringLiteral("/Serve"))
        .entryList({QStringLiteral("Failed-*")}, QDir::Files, QDir::Name);
}

// The log's lines that hold text.
QByteArrayList logLines(const QString &log, const QByteArray &text)
{
    QByteArrayList found;
    for (const QByteArray &line : readFile(log).split('\n')) {
        if (line.contains(text))
            found << line;
    }
    return found;
}

// A job that holds the store queue until released, at the latest when the blocker goes (so
// that a failed check never leaves the queue held).
struct Blocker
{
    std::shared_ptr<QSemaphore> released = std::make_shared<QSemaphore>();
    ~Blocker() { release(); }
    void hold(StoreQueue &queue)
    {
        queue.post(this, [released = released] { released->acquire(); });
    }
    void release() { released->release(); }
};

// A disk that fills: a write beyond the room left fails with ENOSPC, after what fits has gone
// in, as on a real disk, until room is given back.
class FillingDisk : public AtomicFile::System
{
public:
    int write(int fd, const char *data, qint64 size) override
    {
        const qint64 left = room.load();
        if (size <= left) {
            room -= size;
            return System::write(fd, data, size);
        }
        if (left > 0 && System::write(fd, data, left) == 0)
            room = 0;
        ++failures;
        return ENOSPC;
    }
    std::atomic<qint64> room{std::numeric_limits<qint64>::max()};
    std::atomic<int> failures{0};
};

// One machine served until the end of the scope: stop set, its thread joined, then the queue
// finished, as the server ends.
struct Served
{
    Served(const MachineConfig &m, ServeLog &log, const QString &home, StoreQueue &queue,
           AtomicFile::System &files = AtomicFile::System::real())
        : server(m, log, ProgramFolder(home, QStringLiteral("dorvane")), queue, stop,
                 std::chrono::milliseconds(100), files)
    {
        server.start();
    }
    ~Served() { end(); }
    void end()
    {
        stop.request();
        server.join();
    }
    StopSignal stop;
    MachineServer server;
};

} // namespace

void TestServeStore::init()
{
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    m_folder = m_dir->filePath(QStringLiteral("lathe"));
    QVERIFY(QDir().mkpath(m_folder));
    char name[128] = {};
    QVERIFY(::openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0);
    termios raw{};
    QVERIFY(::tcgetattr(m_master, &raw) == 0);
    ::cfmakeraw(&raw);
    QVERIFY(::tcsetattr(m_master, TCSANOW, &raw) == 0);
    QVERIFY(::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK) == 0);
    m_slavePath = QString::fromLocal8Bit(name);
    m_log.emplace(nullptr);
    QString error;
    QVERIFY2(m_log->open(m_dir->filePath(QStringLiteral("serve.log")), &error), qPrintable(error));
}

void TestServeStore::cleanup()
{
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_slave = m_master = -1;
    m_log.reset();
    m_dir.reset();
}

MachineConfig TestServeStore::machine() const
{
    MachineConfig m;
    m.name = QStringLiteral("Lathe");
    m.port = m_slavePath;
    m.settings = QStringLiteral("115200,8,N,1,N");
    m.folder = m_folder;
    m.receiveFolder = m_folder;
    m.extension = QStringLiteral("NUM");
    m.footer = "\x13";
    m.charDelay = QStringLiteral("0");
    return m;
}

bool TestServeStore::punch(const QByteArray &data)
{
    qsizetype done = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (done < data.size() && std::chrono::steady_clock::now() < end) {
        const ssize_t n = ::write(m_master, data.constData() + done, size_t(data.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN)
            return false;
        pollfd p{m_master, POLLOUT, 0};
        ::poll(&p, 1, 100);
    }
    return done == data.size();
}

QByteArray TestServeStore::readUntilFooter()
{
    QByteArray got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!got.contains('\x13') && std::chrono::steady_clock::now() < end) {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

void TestServeStore::queueRunsJobsInOrderAndWaitsPerOwner()
{
    StoreQueue queue;
    Blocker blocker;
    blocker.hold(queue);
    QList<int> ran;
    int a = 0;
    int b = 0;
    // How many of a's jobs had run when its wait ended: a wait that ended early sees fewer.
    std::atomic<int> aDone{0};
    queue.post(&a, [&] {
        ran << 1;
        ++aDone;
    });
    queue.post(&b, [&] { ran << 2; });
    queue.post(&a, [&] {
        ran << 3;
        ++aDone;
    });
    QCOMPARE(queue.pending(), 4);
    std::atomic<bool> aIdle{false};
    std::atomic<int> doneAtIdle{-1};
    ScopedThread waiter(
        [&] {
            queue.waitIdle(&a);
            doneAtIdle = aDone.load();
            aIdle = true;
        },
        [&] { blocker.release(); });
    // Held up, none of a's jobs can run: the wait ends only after the release.
    blocker.release();
    QTRY_VERIFY_WITH_TIMEOUT(aIdle.load(), kWaitMs);
    QCOMPARE(doneAtIdle.load(), 2);
    QCOMPARE(ran, (QList<int>{1, 2, 3}));
    queue.finish();
    // After finish a job still runs, at once, on the poster's thread.
    queue.post(&a, [&] { ran << 4; });
    QCOMPARE(ran.last(), 4);
}

// The control punches a program while the one before is still being stored, and a large one
// after it: both come in whole, and both are stored once the queue moves on.
void TestServeStore::portIsReadWhileAStoreIsHeldUp()
{
    StoreQueue queue;
    Served served(machine(), *m_log, m_dir->path(), queue);
    Blocker blocker;
    blocker.hold(queue);

    const QByteArray first = program(1001);
    QVERIFY(punch(first));
    QTRY_COMPARE_WITH_TIMEOUT(queue.pending(), 2, kWaitMs);
    // Far more than the line's buffers hold: it gets through only while the port is read.
    const QByteArray second = program(1002, 20000);
    QVERIFY(punch(second));
    QTRY_COMPARE_WITH_TIMEOUT(queue.pending(), 3, kWaitMs);
    QVERIFY(!QFile::exists(m_folder + QStringLiteral("/O1001.NUM")));

    blocker.release();
    QTRY_COMPARE_WITH_TIMEOUT(readFile(m_folder + QStringLiteral("/O1001.NUM")), first, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(readFile(m_folder + QStringLiteral("/O1002.NUM")), second, kWaitMs);
    served.end();
    queue.finish();
    // The receptions' own files are gone once stored.
    const QStringList left =
        QDir(m_dir->filePath(QStringLiteral("Serve"))).entryList(QDir::Files | QDir::Hidden);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
}

// A stop while a program waits for its store: the machine's thread ends at once, and the
// program is stored before the queue ends.
void TestServeStore::stopStoresWhatIsQueued()
{
    StoreQueue queue;
    Served served(machine(), *m_log, m_dir->path(), queue);
    Blocker blocker;
    blocker.hold(queue);
    const QByteArray first = program(1001);
    QVERIFY(punch(first));
    QTRY_COMPARE_WITH_TIMEOUT(queue.pending(), 2, kWaitMs);
    served.end();
    QVERIFY(!QFile::exists(m_folder + QStringLiteral("/O1001.NUM")));
    blocker.release();
    queue.finish();
    QCOMPARE(readFile(m_folder + QStringLiteral("/O1001.NUM")), first);
    QVERIFY(readFile(m_dir->filePath(QStringLiteral("serve.log"))).contains("\treceived\t"));
}

// The control punches a program and then asks for it: the answer waits for the program's
// store, and sends it, not "NOT FOUND".
void TestServeStore::requestWaitsForTheProgramsBeforeIt()
{
    StoreQueue queue;
    Served served(machine(), *m_log, m_dir->path(), queue);
    Blocker blocker;
    blocker.hold(queue);
    const QByteArray first = program(1001);
    QVERIFY(punch(first));
    QTRY_COMPARE_WITH_TIMEOUT(queue.pending(), 2, kWaitMs);
    QVERIFY(punch("%\r\n(LOAD O1001)\r\n%\r\n"));
    // The request's own reception ends after the quiet time and queues its (empty) store
    // behind the held one, then the answer waits for both.
    QTRY_COMPARE_WITH_TIMEOUT(queue.pending(), 3, kWaitMs);
    blocker.release();
    const QByteArray answer = readUntilFooter();
    QCOMPARE(answer, first + "\x13");
}

void TestServeStore::onlyWholeProgramsAreStored_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<bool>("kept");

    const QByteArray cut = cutProgram();
    QTest::newRow("opened with %, no closing %") << cut << QStringList() << true;
    QTest::newRow("a whole program, then a cut one")
        << program(1002) + cut << QStringList{"O1002.NUM"} << true;
    // Without any "%" a program cannot be judged: stored as it came.
    QTest::newRow("no % at all") << QByteArray("O1001\r\nN10 G0 X0\r\nN20 M30\r\n")
                                 << QStringList{"O1001.NUM"} << false;
    // The "%" line of the next program closes the one before.
    QTest::newRow("closed by the next program's %")
        << program(1002).chopped(3) + program(1001) << QStringList{"O1002.NUM", "O1001.NUM"}
        << false;
}

// A program that opened with a "%" line and has no closing one when the line goes quiet is cut:
// it never replaces the program of its number, and stays, logged with its size and last block,
// in a file of its own.
void TestServeStore::onlyWholeProgramsAreStored()
{
    QFETCH(QByteArray, data);
    QFETCH(QStringList, stored);
    QFETCH(bool, kept);

    // The good copy of O1001 the machine holds.
    const QByteArray good = program(1001);
    const QString target = m_folder + QStringLiteral("/O1001.NUM");
    {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(good) == good.size());
    }
    StoreQueue queue;
    Served served(machine(), *m_log, m_dir->path(), queue);
    QVERIFY(punch(data));
    const QString log = m_dir->filePath(QStringLiteral("serve.log"));
    // Each program logged: stored, or kept.
    QTRY_COMPARE_WITH_TIMEOUT(logLines(log, "\tLathe\treceived\t").size() +
                                  logLines(log, "\tLathe\terror\t").size(),
                              stored.size() + (kept ? 1 : 0), kWaitMs);
    served.end();
    queue.finish();

    for (const QString &name : stored)
        QVERIFY2(data.contains(readFile(m_folder + '/' + name)), qPrintable(name));
    if (!stored.contains(QStringLiteral("O1001.NUM"))) {
        QCOMPARE(readFile(target), good);
        // No program went to Backup/ (which holds the history's journal).
        QCOMPARE(backups(m_folder), QStringList());
    }
    const QStringList keptNow = keptFiles(m_dir->path());
    QCOMPARE(keptNow.size(), kept ? 1 : 0);
    if (kept) {
        const QString keptPath = m_dir->filePath(QStringLiteral("Serve/") + keptNow[0]);
        QCOMPARE(readFile(keptPath), data);
        const QByteArrayList told = logLines(log, "incomplete: no closing %");
        QCOMPARE(told.size(), 1);
        QVERIFY2(told[0].contains("O1001, " + QByteArray::number(cutProgram().size()) + " bytes") &&
                     told[0].contains("last block \"N20 G1 X297.586 Y-95.7 Z-1.25\"") &&
                     told[0].contains(keptPath.toUtf8()),
                 told[0].constData());
    }
}

void TestServeStore::fullReceptionFileDoesNotFlood_data()
{
    QTest::addColumn<qint64>("room");          // what the disk takes before it is full
    QTest::addColumn<QByteArray>("before");    // punched before the file fails
    QTest::addColumn<QByteArray>("meanwhile"); // punched while it fails
    // meanwhile comes before the reception has ended (the control punches on), else only once
    // the machine holds (the reception ended by the quiet rule).
    QTest::addColumn<bool>("punchedOn");
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QByteArrayList>("kept"); // the receptions kept, in any order

    QTest::newRow("the program whole in what was held")
        << qint64(0) << program(1001) << program(1002) << false
        << QStringList{"O1001.NUM", "O1002.NUM"} << QByteArrayList();
    // The write that fails puts its first bytes in: they are taken back, not written twice.
    QTest::newRow("a part of a write went in")
        << qint64(12) << program(1001) << program(1002) << false
        << QStringList{"O1001.NUM", "O1002.NUM"} << QByteArrayList();
    // The failure cuts O1001 after its second block and the reception ends there: neither its
    // start nor the rest that comes once the file takes data again is a program; O1002 after
    // it is.
    const QByteArray whole = program(1001);
    const qsizetype cutAt = whole.indexOf("N30");
    QTest::newRow("a program cut by the failure")
        << qint64(0) << whole.left(cutAt) << whole.mid(cutAt) + program(1002) << false
        << QStringList{"O1002.NUM"}
        << QByteArrayList{whole.left(cutAt), whole.mid(cutAt) + program(1002)};
    // A control that punches on after the failure (no handshake, a device server's buffer):
    // what it sends is read on into memory, and O1001 is stored whole, not cut.
    QTest::newRow("a program punched on after the failure")
        << qint64(0) << whole.left(cutAt) << whole.mid(cutAt) + program(1002) << true
        << QStringList{"O1001.NUM", "O1002.NUM"} << QByteArrayList();
}

// The reception file takes nothing more (a full disk): the machine says so once with the
// system's reason and lowers DTR and RTS at once. What the control still sends until the
// reception ends is read on into memory; then the machine holds it, reading nothing, while it
// tries again; no empty reception is kept meanwhile. Once the file takes data again, what was
// held is stored by the rules of a cut reception, and what the control sent while the machine
// held never becomes a program of its own.
void TestServeStore::fullReceptionFileDoesNotFlood()
{
    QFETCH(qint64, room);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, meanwhile);
    QFETCH(bool, punchedOn);
    QFETCH(QStringList, stored);
    QFETCH(QByteArrayList, kept);

    FillingDisk disk;
    disk.room = room;
    StoreQueue queue;
    Served served(machine(), *m_log, m_dir->path(), queue, disk);
    QVERIFY(punch(before));
    // The second failed write is the hold's first try: the reception has ended.
    QTRY_VERIFY_WITH_TIMEOUT(disk.failures.load() >= (punchedOn ? 1 : 2), kWaitMs);
    QVERIFY(punch(meanwhile));
    // Tried again and again (every 100 ms here), told once.
    QTRY_VERIFY_WITH_TIMEOUT(disk.failures.load() >= 5, kWaitMs);
    const QString log = m_dir->filePath(QStringLiteral("serve.log"));
    const QByteArrayList told = logLines(log, "\tLathe\terror\t");
    QCOMPARE(told.size(), 1);
    QVERIFY2(told[0].contains("No space left on device") && told[0].contains("DTR and RTS are off"),
             told[0].constData());
    QCOMPARE(keptFiles(m_dir->path()), QStringList());
    QCOMPARE(served.server.status().status().state, MachineState::Down);

    disk.room = std::numeric_limits<qint64>::max();
    for (const QString &name : stored) {
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_folder + '/' + name).size() > 0, kWaitMs);
    }
    // The last reception's store is logged before its file is gone.
    QTRY_VERIFY_WITH_TIMEOUT(QDir(m_dir->filePath(QStringLiteral("Serve")))
                                 .entryList({QStringLiteral("Storing-*")}, QDir::Files)
                                 .isEmpty(),
                             kWaitMs);
    served.end();
    queue.finish();
    QCOMPARE(QDir(m_folder).entryList(QDir::Files, QDir::Name), stored);
    for (const QString &name : stored)
        QVERIFY2((before + meanwhile).contains(readFile(m_folder + '/' + name)), qPrintable(name));
    // Each stored once: nothing was there before.
    QCOMPARE(backups(m_folder), QStringList());
    QByteArrayList keptNow;
    for (const QString &name : keptFiles(m_dir->path()))
        keptNow << readFile(m_dir->filePath(QStringLiteral("Serve/") + name));
    std::sort(keptNow.begin(), keptNow.end());
    std::sort(kept.begin(), kept.end());
    QCOMPARE(keptNow, kept);
    // Each named in the log, the rest of the cut program as such.
    for (const QString &name : keptFiles(m_dir->path()))
        QCOMPARE(logLines(log, name.toUtf8()).size(), 1);
    if (!kept.isEmpty())
        QCOMPARE(logLines(log, "the rest of the cut one").size(), 1);
}

QTEST_GUILESS_MAIN(TestServeStore)
#include "tst_servestore.moc"
