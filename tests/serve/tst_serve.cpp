#include "support/SimProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

// `dorvane serve` as its own process, each machine a `dorvane sim` of its own on loopback.
class TestServe : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void storesByNumberAndBacksUp();
    void answersRequests_data();
    void answersRequests();
    void machineDownWhileOthersWork();
    void stopDuringReceptionLeavesNoHalfFile();
    void checkReportsProblems();

private:
    // Starts the server on the configuration written so far; true once it has said that every
    // machine listens or is being retried.
    bool startServer(const QStringList &extra = {});
    // Waits until the server's output holds text.
    bool serverSaid(const QByteArray &text, int ms = kWaitMs);
    QString machineSection(const QString &name, const QString &port, const QString &folder,
                           const QString &extra = {}) const;
    bool writeConfig(const QString &sections);

    static constexpr int kWaitMs = 30000;
    std::unique_ptr<QTemporaryDir> m_home;
    QString m_config;
    QProcess m_server;
    QByteArray m_output;
};

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size() && f.flush();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Everything a simulated control stored, its receptions in order.
QByteArray received(const QString &dir)
{
    QByteArray all;
    const QDir d(dir);
    for (const QString &name : d.entryList(QDir::Files, QDir::Name))
        all += readFile(d.filePath(name));
    return all;
}

// The files a folder holds, hidden ones too, without the subfolders.
QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

const QByteArray kProgram = "%\r\nO1234 (SHAFT)\r\nN10 G0 X0 Z2\r\nN20 G1 Z-30 F0.2\r\n"
                            "N30 G0 X50\r\nN40 M30\r\n%\r\n";

} // namespace

void TestServe::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    m_config = m_home->filePath("serve.ini");
    m_output.clear();
}

void TestServe::cleanup()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.kill();
        m_server.waitForFinished(kWaitMs);
    }
}

QString TestServe::machineSection(const QString &name, const QString &port, const QString &folder,
                                  const QString &extra) const
{
    return QStringLiteral("[Machine %1]\nPort=%2\nSettings=115200,8,N,1\nFolder=%3\n%4\n")
        .arg(name, port, folder, extra);
}

bool TestServe::writeConfig(const QString &sections)
{
    const QString log = QStringLiteral("[Serve]\nLog=%1\n").arg(m_home->filePath("serve.log"));
    return writeFile(m_config, (log + sections).toUtf8());
}

bool TestServe::startServer(const QStringList &extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DORVANE_HOME"));
    m_server.setProcessEnvironment(env);
    m_server.start(DORVANE_BINARY, QStringList{"--home", m_home->path(), "serve", "--config",
                                               m_config} +
                                       extra);
    return m_server.waitForStarted(kWaitMs);
}

bool TestServe::serverSaid(const QByteArray &text, int ms)
{
    QDeadlineTimer deadline(ms);
    for (;;) {
        m_output += m_server.readAllStandardOutput();
        if (m_output.contains(text))
            return true;
        if (deadline.hasExpired() || m_server.state() == QProcess::NotRunning)
            return false;
        m_server.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
}

// A program punched out by the control is stored under its number; the next one of that
// number moves the first to Backup/ (the control's device server comes back with it, so the
// server's retry is on the way too).
void TestServe::storesByNumberAndBacksUp()
{
    const QString folder = m_home->filePath("lathe");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(writeFile(m_home->filePath("first.nc"), kProgram));
    auto sim = std::make_unique<SimProcess>(m_home->path(),
                                            QStringList{"--program", m_home->filePath("first.nc")});
    QVERIFY2(sim->isUp(), sim->failure());
    const QString listen = sim->url().mid(QStringLiteral("rfc2217://").size());
    QVERIFY(writeConfig(machineSection("Lathe 1", sim->url(), folder)));
    QVERIFY(startServer());

    const QString target = folder + "/O1234.NUM";
    QVERIFY2(serverSaid("\treceived\t"), m_output.constData());
    QCOMPARE(readFile(target), kProgram);

    // The device server goes away and comes back with a second program of the same number.
    sim.reset();
    QByteArray second = kProgram;
    second.replace("X50", "X60");
    QVERIFY(writeFile(m_home->filePath("second.nc"), second));
    sim = std::make_unique<SimProcess>(m_home->path(),
                                       QStringList{"--program", m_home->filePath("second.nc")},
                                       listen);
    QVERIFY2(sim->isUp(), sim->failure());
    QTRY_COMPARE_WITH_TIMEOUT(readFile(target), second, kWaitMs);
    const QStringList backups = QDir(folder + "/Backup").entryList(QDir::Files);
    QCOMPARE(backups.size(), 1);
    QVERIFY2(backups[0].startsWith("O1234.NUM."), qPrintable(backups[0]));
    QCOMPARE(readFile(folder + "/Backup/" + backups[0]), kProgram);
    // Nothing else is left in the folder: no reception file, no half copy.
    QCOMPARE(filesIn(folder), QStringList{"O1234.NUM"});

    const QByteArray log = readFile(m_home->filePath("serve.log"));
    QCOMPARE(log.count("\tLathe 1\treceived\t"), 2);
    QVERIFY2(log.contains("Backup"), log.constData());

    m_server.terminate();
    QVERIFY(m_server.waitForFinished(kWaitMs));
    QCOMPARE(m_server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server.exitCode(), 0);
}

void TestServe::answersRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("logged");

    const QByteArray footer = "\x13";
    QTest::newRow("by name, any case") << QByteArray("%\r\n(load o1234)\r\n%\r\n")
                                       << kProgram + footer << QByteArray("\trequest\to1234\t");
    QTest::newRow("from a block")
        << QByteArray("(LOAD O1234 N30)\r\n")
        << QByteArray("%\r\nO1234 (SHAFT)\r\nN30 G0 X50\r\nN40 M30\r\n%\r\n") + footer
        << QByteArray("\trequest\tO1234 N30\t");
    QTest::newRow("missing") << QByteArray("(LOAD O999)\r\n")
                             << QByteArray("%\r\n(O999 NOT FOUND)\r\n%\r\n") + footer
                             << QByteArray("\trequest\tO999\t");
    QTest::newRow("outside the folder") << QByteArray("(LOAD ../secret)\r\n")
                                        << QByteArray("%\r\n(../secret NOT FOUND)\r\n%\r\n") + footer
                                        << QByteArray("\trequest\t../secret\t");
}

// A request is answered with the program asked for (from a block when asked), or with a short
// "NOT FOUND" program; the request itself is not stored.
void TestServe::answersRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, logged);

    const QString folder = m_home->filePath("mill");
    const QString in = m_home->filePath("mill-in");
    const QString control = m_home->filePath("control");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(in));
    QVERIFY(writeFile(folder + "/O1234.NUM", kProgram));
    // A file beside the machine's folder that a request must not reach.
    QVERIFY(writeFile(m_home->filePath("secret"), "%\r\nO9 (SECRET)\r\n%\r\n"));
    QVERIFY(writeFile(m_home->filePath("request.nc"), request));
    SimProcess sim(m_home->path(), {"--program", m_home->filePath("request.nc"), "--receive-dir",
                                    control});
    QVERIFY2(sim.isUp(), sim.failure());
    QVERIFY(writeConfig(
        machineSection("Mill", sim.url(), folder, QStringLiteral("ReceiveFolder=%1").arg(in))));
    QVERIFY(startServer());

    QVERIFY2(serverSaid("\tsent\t"), m_output.constData());
    QTRY_COMPARE_WITH_TIMEOUT(received(control), answer, kWaitMs);
    QVERIFY2(m_output.contains(logged), m_output.constData());
    QCOMPARE(filesIn(in), QStringList());
    const QByteArray log = readFile(m_home->filePath("serve.log"));
    QVERIFY2(log.contains(logged), log.constData());
}

// One machine whose device server is not there is logged and tried again; the other is served
// meanwhile, and the first is served once its device server is up.
void TestServe::machineDownWhileOthersWork()
{
    const QString folderA = m_home->filePath("a");
    const QString folderB = m_home->filePath("b");
    QVERIFY(QDir().mkpath(folderA));
    QVERIFY(QDir().mkpath(folderB));
    QVERIFY(writeFile(m_home->filePath("p.nc"), kProgram));

    // A free port: a sim takes one and goes away again.
    QString downListen;
    QString downUrl;
    {
        SimProcess probe(m_home->path(), {});
        QVERIFY2(probe.isUp(), probe.failure());
        downUrl = probe.url();
        downListen = downUrl.mid(QStringLiteral("rfc2217://").size());
    }
    SimProcess up(m_home->path(), {"--program", m_home->filePath("p.nc")});
    QVERIFY2(up.isUp(), up.failure());
    QVERIFY(writeConfig(machineSection("Down", downUrl, folderA) +
                        machineSection("Up", up.url(), folderB)));
    QVERIFY(startServer());

    QVERIFY2(serverSaid("\tDown\terror\t"), m_output.constData());
    QTRY_COMPARE_WITH_TIMEOUT(readFile(folderB + "/O1234.NUM"), kProgram, kWaitMs);

    SimProcess late(m_home->path(), {"--program", m_home->filePath("p.nc")}, downListen);
    QVERIFY2(late.isUp(), late.failure());
    QTRY_COMPARE_WITH_TIMEOUT(readFile(folderA + "/O1234.NUM"), kProgram, kWaitMs);
}

// Ctrl+C while a program comes in: the server ends, and neither the program nor the reception
// file is left behind.
void TestServe::stopDuringReceptionLeavesNoHalfFile()
{
    const QString folder = m_home->filePath("lathe");
    QVERIFY(QDir().mkpath(folder));
    QByteArray big = "%\r\nO4321\r\n";
    for (int i = 1; i <= 2000; ++i)
        big += "N" + QByteArray::number(i * 10) + " G1 X" + QByteArray::number(i) + " Z-1\r\n";
    big += "%\r\n";
    QVERIFY(writeFile(m_home->filePath("big.nc"), big));
    // 9600 baud: the program takes about 40 seconds.
    SimProcess sim(m_home->path(), {"--program", m_home->filePath("big.nc"), "--baud", "9600"});
    QVERIFY2(sim.isUp(), sim.failure());
    QVERIFY(writeConfig(machineSection("Lathe", sim.url(), folder)));
    QVERIFY(startServer());

    // The reception file grows: the transfer is under way.
    const QString receiving = m_home->filePath("Serve");
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QStringList files = filesIn(receiving);
            return files.size() == 1 && QFileInfo(receiving + '/' + files[0]).size() > 100;
        }(),
        kWaitMs);
    ::kill(pid_t(m_server.processId()), SIGINT);
    QVERIFY(m_server.waitForFinished(kWaitMs));
    QCOMPARE(m_server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server.exitCode(), 0);
    QCOMPARE(filesIn(folder), QStringList());
    QCOMPARE(filesIn(receiving), QStringList());
    const QByteArray log = readFile(m_home->filePath("serve.log"));
    QVERIFY2(log.contains("\tLathe\terror\t") && log.contains("stopped"), log.constData());
}

// --check names the section and the key of every problem, and says when the file is good.
void TestServe::checkReportsProblems()
{
    const QString folder = m_home->filePath("f");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(writeConfig(machineSection("Good", "sim", folder) +
                        "[Machine Bad]\nPort=sim2\nSettings=9600,9,Q,1\n"));
    QVERIFY(startServer({"--check"}));
    QVERIFY(m_server.waitForFinished(kWaitMs));
    QCOMPARE(m_server.exitCode(), 1);
    const QByteArray err = m_server.readAllStandardError();
    QVERIFY2(err.contains("Machine Bad") && err.contains("Settings") && err.contains("Folder"),
             err.constData());
    QVERIFY2(!err.contains("Machine Good"), err.constData());

    QVERIFY(writeConfig(machineSection("Good", "sim", folder)));
    QVERIFY(startServer({"--check"}));
    QVERIFY(m_server.waitForFinished(kWaitMs));
    QCOMPARE(m_server.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestServe)
#include "tst_serve.moc"
