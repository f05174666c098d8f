#include "core/ProgramFolder.h"
#include "serial/PortNames.h"
#include "serial/SerialPort.h"
#include "support/ScopedThread.h"
#include "support/ScriptedOperator.h"
#include "support/TransferBench.h"
#include "transfer/DeviceFactory.h"
#include "transfer/LiveTransferValues.h"
#include "transfer/MonitorModel.h"
#include "transfer/ReceiveFile.h"
#include "transfer/SendFile.h"

#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

// The handshake letters X and N over a real terminal device: a pseudo-terminal pair, the
// transfer on its slave side, the test playing the control on its master side.
class TestPtyTransfers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void sendWithoutHandshake_data();
    void sendWithoutHandshake();
    void sendHeldByXoff();
    void ctsGateOnAPortThatTellsNoLineChanges();
    void receiveWithoutHandshake();
    void otherSideHangsUp_data();
    void otherSideHangsUp();

private:
    int m_master = -1;
    QString m_slavePath;
    int m_slave = -1; // kept open so that the master never sees a hang-up between transfers
};

namespace {

// The control's side: collects what arrives on the master until stopped. Given xoffAfter, it
// answers with XOFF as soon as that many bytes have come, as a control whose buffer fills does
// (at once, from its own thread: however fast the PC sends, the XOFF comes mid-send).
class MasterReader
{
public:
    explicit MasterReader(int fd, qsizetype xoffAfter = -1) : m_fd(fd)
    {
        m_thread = std::thread([this, xoffAfter] {
            qsizetype got = 0;
            while (!m_stop.load()) {
                pollfd p{m_fd, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                    continue;
                char buf[4096];
                const ssize_t n = ::read(m_fd, buf, sizeof buf);
                if (n > 0) {
                    got += n;
                    QMutexLocker lock(&m_mutex);
                    m_data.append(buf, n);
                }
                if (xoffAfter >= 0 && got >= xoffAfter && !m_xoffSent.load())
                    m_xoffSent = ::write(m_fd, "\x13", 1) == 1;
            }
        });
    }
    // The XOFF asked for has been sent.
    bool xoffSent() const { return m_xoffSent.load(); }
    ~MasterReader()
    {
        m_stop.store(true);
        m_thread.join();
    }
    QByteArray data()
    {
        QMutexLocker lock(&m_mutex);
        return m_data;
    }

private:
    int m_fd;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_xoffSent{false};
    QMutex m_mutex;
    QByteArray m_data;
    std::thread m_thread;
};

bool waitFor(const std::function<bool()> &condition)
{
    for (int i = 0; i < 2000 && !condition(); ++i)
        QTest::qSleep(10);
    return condition();
}

QByteArray programOfLines(int lines)
{
    QByteArray text;
    for (int i = 1; i <= lines; ++i)
        text += "N" + QByteArray::number(i * 10) + " G1 X" + QByteArray::number(i % 97) +
                ".5 Y-3.25 F200\r\n";
    return text;
}

// The monitor's model, counting every time the send found the gate closed.
class GateCountingMonitor : public MonitorModel
{
public:
    void SetCtsState(const QString &state) override
    {
        if (state == QLatin1String("KO"))
            ++closedGates;
        MonitorModel::SetCtsState(state);
    }
    std::atomic<int> closedGates{0};
};

struct Run : TransferBench<GateCountingMonitor>
{
    explicit Run(const QString &slavePath, const QString &settings)
        : TransferBench([this](const QString &name) { return defaultDeviceFactory(folder)(name); },
                        slavePath, settings)
    {
    }
};

} // namespace

void TestPtyTransfers::init()
{
    int slave = -1;
    char name[128] = {};
    QVERIFY(::openpty(&m_master, &slave, name, nullptr, nullptr) == 0);
    termios raw{};
    ::tcgetattr(m_master, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(m_master, TCSANOW, &raw);
    m_slave = slave;
    m_slavePath = QString::fromLocal8Bit(name);
}

void TestPtyTransfers::cleanup()
{
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
}

void TestPtyTransfers::sendWithoutHandshake_data()
{
    QTest::addColumn<bool>("ascii");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("line");
    const QByteArray program = programOfLines(2000);
    QTest::newRow("ASCII, lines whole") << true << program << program + "\x13";
    QByteArray all;
    for (int i = 0; i < 4096; ++i)
        all.append(char(i % 256));
    QTest::newRow("binary, every byte value") << false << all << all;
}

void TestPtyTransfers::sendWithoutHandshake()
{
    QFETCH(bool, ascii);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, line);
    Run run(m_slavePath, QStringLiteral("115200,8,N,1,N"));
    run.snapshot.setAscii(ascii);
    const QString path = run.dir.filePath(QStringLiteral("P.NUM"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(file);
    f.close();

    MasterReader control(m_master);
    TransferContext c = run.context();
    QCOMPARE(SendFile(c, path, true), TransferResult::Done);
    QVERIFY(waitFor([&] { return control.data().size() >= line.size(); }));
    QCOMPARE(control.data(), line);
    QVERIFY(run.op.messages().isEmpty());
}

void TestPtyTransfers::sendHeldByXoff()
{
    Run run(m_slavePath, QStringLiteral("115200,8,N,1,X"));
    // Long enough that the send cannot end before the control's XOFF, however the threads run.
    const QByteArray program = programOfLines(4000);
    const QString path = run.dir.filePath(QStringLiteral("P.NUM"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(program);
    f.close();

    MasterReader control(m_master, 100); // XOFF after the first 100 bytes
    std::atomic<bool> ended{false};
    std::atomic<TransferResult> result{TransferResult::Failed};
    ScopedThread worker(
        [&] {
            TransferContext c = run.context();
            result = SendFile(c, path, false);
            ended = true;
        },
        [&] { run.stop.request(); });
    QVERIFY(waitFor([&] { return control.xoffSent(); }));
    // Stopped before the next character: while XOFF holds, the send finds the gate closed
    // again and again (each look waits for the control for a while), and nothing more comes.
    QVERIFY2(waitFor([&] { return run.monitor.closedGates >= 3; }),
             qPrintable(QStringLiteral("the send %1, the control got %2 of %3 bytes")
                            .arg(ended ? QStringLiteral("ended") : QStringLiteral("runs"))
                            .arg(control.data().size())
                            .arg(program.size())));
    const qsizetype held = control.data().size();
    const int looked = run.monitor.closedGates;
    QVERIFY(waitFor([&] { return run.monitor.closedGates >= looked + 10; }));
    QCOMPARE(control.data().size(), held);
    QVERIFY(held < program.size());

    QCOMPARE(::write(m_master, "\x11", 1), 1); // XON
    QVERIFY(waitFor([&] { return ended.load(); }));
    QCOMPARE(result.load(), TransferResult::Done);
    QVERIFY(waitFor([&] { return control.data().size() >= program.size(); }));
    QCOMPARE(control.data(), program);
}

// A pseudo-terminal tells no modem-line changes (nor has it lines to read): a send that gates on
// CTS looks at it every few milliseconds instead of sleeping until it changes, and its log says
// so once.
void TestPtyTransfers::ctsGateOnAPortThatTellsNoLineChanges()
{
    Run run(m_slavePath, QStringLiteral("115200,8,N,1"));
    run.snapshot.setAscii(false);
    const QString path = run.dir.filePath(QStringLiteral("P.NUM"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("O1");
    f.close();

    MasterReader control(m_master);
    std::atomic<bool> ended{false};
    std::atomic<TransferResult> result{TransferResult::Failed};
    ScopedThread worker(
        [&] {
            TransferContext c = run.context();
            result = SendFile(c, path, false);
            ended = true;
        },
        [&] { run.stop.request(); });
    QVERIFY(waitFor([&] { return run.monitor.closedGates >= 5; }));
    run.stop.request(); // the Close button
    QVERIFY(waitFor([&] { return ended.load(); }));
    QCOMPARE(result.load(), TransferResult::Stopped);
    QCOMPARE(control.data(), QByteArray());
    const QList<QByteArray> log = run.monitor.snapshot().page;
    QCOMPARE(log.size(), 1);
    QVERIFY2(log[0].contains("looked at every 5 ms"), log[0].constData());
}

void TestPtyTransfers::receiveWithoutHandshake()
{
    Run run(m_slavePath, QStringLiteral("115200,8,N,1,N"));
    const QString target = run.dir.filePath(QStringLiteral("T.NUM"));
    const QByteArray program = "%\r\n" + programOfLines(300) + "%\r\n";
    std::atomic<bool> ended{false};
    std::atomic<TransferResult> result{TransferResult::Failed};
    ScopedThread worker(
        [&] {
            TransferContext c = run.context();
            result = ReceiveFile(c, target);
            ended = true;
        },
        [&] { run.stop.request(); });
    QVERIFY(waitFor([&] { return run.monitor.MonitorVisible(); }));
    QCOMPARE(::write(m_master, program.constData(), size_t(program.size())),
             ssize_t(program.size()));
    QVERIFY(waitFor([&] { return ended.load(); }));
    QCOMPARE(result.load(), TransferResult::Done);
    QFile stored(target);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), program);
    QCOMPARE(run.monitor.snapshot().rxCount, program.size());
}

void TestPtyTransfers::otherSideHangsUp_data()
{
    QTest::addColumn<bool>("send");
    QTest::newRow("send") << true;
    QTest::newRow("receive") << false;
}

void TestPtyTransfers::otherSideHangsUp()
{
    // The control's side goes away in the middle: a send whose line has stopped taking bytes,
    // a reception that has had half a program. The transfer ends by itself, says that the
    // connection is lost, releases the port and leaves the old target as it was.
    QFETCH(bool, send);
    Run run(m_slavePath, QStringLiteral("115200,8,N,1,N"));
    const QByteArray program = "%\r\n" + programOfLines(20000) + "%\r\n";
    const QString path = run.dir.filePath(QStringLiteral("P.NUM"));
    const QString target = run.dir.filePath(QStringLiteral("T.NUM"));
    for (const auto &[file, content] :
         {std::pair{path, program}, std::pair{target, QByteArray("old target")}}) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(content), content.size());
    }
    // The test's own slave descriptor would keep the line up: only the transfer holds it.
    ::close(m_slave);
    m_slave = -1;

    std::atomic<bool> ended{false};
    std::atomic<TransferResult> result{TransferResult::Done};
    ScopedThread worker(
        [&] {
            TransferContext c = run.context();
            result = send ? SendFile(c, path, false) : ReceiveFile(c, target);
            ended = true;
        },
        [&] { run.stop.request(); });
    if (send) {
        // Nobody reads: the line's queue fills and the send waits for room.
        QVERIFY(waitFor([&] { return run.monitor.snapshot().txCount > 0; }));
    } else {
        QVERIFY(waitFor([&] { return run.monitor.MonitorVisible(); }));
        const QByteArray half = program.left(2000);
        QCOMPARE(::write(m_master, half.constData(), size_t(half.size())), ssize_t(half.size()));
        QVERIFY(waitFor([&] { return run.monitor.snapshot().rxCount >= half.size(); }));
    }
    QVERIFY(!ended.load());
    ::close(m_master);
    m_master = -1;

    QVERIFY(waitFor([&] { return ended.load(); }));
    QCOMPARE(result.load(), TransferResult::Failed);
    const QStringList messages = run.op.messages();
    QVERIFY2(messages.size() == 1 &&
                 messages.first().startsWith(QStringLiteral("Connection to COM") + m_slavePath +
                                             QStringLiteral(": lost")),
             qPrintable(messages.join(" | ")));
    QVERIFY(!run.monitor.MonitorVisible());
    QFile old(target);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("old target"));
}

QTEST_GUILESS_MAIN(TestPtyTransfers)
#include "tst_ptytransfers.moc"
