#include "serve/ProgramHistory.h"
#include "serve/StoreQueue.h"
#include "support/RunDorvane.h"
#include "support/SimProcess.h"
#include "support/TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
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
    void answersAsTheMachinesLineOptionsSay_data();
    void answersAsTheMachinesLineOptionsSay();
    void answerWaitingForXonGivesWayToAProgram_data();
    void answerWaitingForXonGivesWayToAProgram();
    void machineDownWhileOthersWork();
    void storesEveryProgramOfAReception_data();
    void storesEveryProgramOfAReception();
    void noiseIsNotStored_data();
    void noiseIsNotStored();
    void stopKeepsWhatCame_data();
    void stopKeepsWhatCame();
    void failedStoreKeepsTheReception();
    void killedServerLosesNothing_data();
    void killedServerLosesNothing();
    void closedStdoutDoesNotStopTheServer();
    void receptionFileInTheWay();
    void checkReportsProblems();
    void historyOfAProgramChangedAtTheMachine();

private:
    // Starts the server on the configuration written so far; true once it has said that every
    // machine listens or is being retried.
    bool startServer(const QStringList &extra = {});
    // Waits until the server's output holds text.
    bool serverSaid(const QByteArray &text, int ms = kWaitMs);
    QString machineSection(const QString &name, const QString &port, const QString &folder,
                           const QString &extra = {}) const;
    void writeConfig(const QString &sections);
    // Starts a sim that sends data unchanged to one machine whose programs go to folder, and
    // the server for it.
    bool serveRawData(const QByteArray &data, const QString &folder,
                      std::unique_ptr<SimProcess> &sim, const QStringList &simOptions = {});

    static constexpr int kWaitMs = 30000;
    std::unique_ptr<QTemporaryDir> m_home;
    QString m_config;
    QProcess m_server;
    QByteArray m_output;
};

namespace {

QByteArray readFile(const QString &path)
{
    return readFileOrSay(path);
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

// A program numbered number, between "%" lines.
QByteArray program(int number)
{
    return "%\r\nO" + QByteArray::number(number) + "\r\nN10 G0 X" + QByteArray::number(number) +
           "\r\nN20 M30\r\n%\r\n";
}

// The files of a folder and their contents, hidden ones too, without the subfolders.
QMap<QString, QByteArray> contents(const QString &dir)
{
    QMap<QString, QByteArray> all;
    for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name))
        all.insert(name, readFile(dir + '/' + name));
    return all;
}

// The reception files kept in the server's folder Serve.
QStringList keptFiles(const QString &home)
{
    return QDir(home + "/Serve").entryList({"Failed-*"}, QDir::Files, QDir::Name);
}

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

void TestServe::writeConfig(const QString &sections)
{
    const QString log = QStringLiteral("[Serve]\nLog=%1\n").arg(m_home->filePath("serve.log"));
    put(m_config, (log + sections).toUtf8());
}

bool TestServe::startServer(const QStringList &extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DORVANE_HOME"));
    m_server.setProcessEnvironment(env);
    m_server.start(DORVANE_BINARY,
                   QStringList{"--home", m_home->path(), "serve", "--config", m_config} + extra);
    return m_server.waitForStarted(kWaitMs);
}

bool TestServe::serveRawData(const QByteArray &data, const QString &folder,
                             std::unique_ptr<SimProcess> &sim, const QStringList &simOptions)
{
    const QString raw = m_home->filePath("raw.bin");
    if (!QDir().mkpath(folder))
        return false;
    put(raw, data);
    sim =
        std::make_unique<SimProcess>(m_home->path(), QStringList{"--send-file", raw} + simOptions);
    if (!sim->isUp()) {
        qWarning("%s", sim->failure());
        return false;
    }
    writeConfig(machineSection("Lathe", sim->url(), folder));
    return startServer();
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
    put(m_home->filePath("first.nc"), kProgram);
    auto sim = std::make_unique<SimProcess>(m_home->path(),
                                            QStringList{"--program", m_home->filePath("first.nc")});
    QVERIFY2(sim->isUp(), sim->failure());
    const QString listen = sim->url().mid(QStringLiteral("rfc2217://").size());
    writeConfig(machineSection("Lathe 1", sim->url(), folder));
    QVERIFY(startServer());

    const QString target = folder + "/O1234.NUM";
    QVERIFY2(serverSaid("\treceived\t"), m_output.constData());
    QCOMPARE(readFile(target), kProgram);

    // The device server goes away and comes back with a second program of the same number.
    sim.reset();
    QByteArray second = kProgram;
    second.replace("X50", "X60");
    put(m_home->filePath("second.nc"), second);
    sim = std::make_unique<SimProcess>(
        m_home->path(), QStringList{"--program", m_home->filePath("second.nc")}, listen);
    QVERIFY2(sim->isUp(), sim->failure());
    QTRY_COMPARE_WITH_TIMEOUT(readFile(target), second, kWaitMs);
    const QStringList backups = QDir(folder + "/Backup").entryList({"O1234.NUM.*"}, QDir::Files);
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
    // Stopped while idle: no reception file is left behind.
    QCOMPARE(filesIn(m_home->filePath("Serve")), QStringList());
}

void TestServe::answersRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("logged");
    QTest::addColumn<QStringList>("kept"); // what the receive folder holds afterwards

    const QByteArray footer = "\x13";
    QTest::newRow("by name, any case")
        << QByteArray("%\r\n(load o1234)\r\n%\r\n") << kProgram + footer
        << QByteArray("\trequest\to1234\t") << QStringList();
    QTest::newRow("from a block") << QByteArray("(LOAD O1234 N30)\r\n")
                                  << QByteArray(
                                         "%\r\nO1234 (SHAFT)\r\nN30 G0 X50\r\nN40 M30\r\n%\r\n") +
                                         footer
                                  << QByteArray("\trequest\tO1234 N30\t") << QStringList();
    QTest::newRow("missing") << QByteArray("(LOAD O999)\r\n")
                             << QByteArray("%\r\n(O999 NOT FOUND)\r\n%\r\n") + footer
                             << QByteArray("\trequest\tO999\t") << QStringList();
    QTest::newRow("outside the folder")
        << QByteArray("(LOAD ../secret)\r\n")
        << QByteArray("%\r\n(../secret NOT FOUND)\r\n%\r\n") + footer
        << QByteArray("\trequest\t../secret\t") << QStringList();
    QTest::newRow("from a block that does not occur")
        << QByteArray("(LOAD O1234 N99)\r\n")
        << QByteArray("%\r\n(O1234 N99 NOT FOUND)\r\n%\r\n") + footer
        << QByteArray("\trequest\tO1234 N99\t") << QStringList();
    QTest::newRow("from a block of a file with line feeds alone")
        << QByteArray("(LOAD O6000 N20)\r\n")
        << QByteArray("%\r\nO6000\r\nN20 G1 X2\r\nN30 M30\r\n%\r\n") + footer
        << QByteArray("\trequest\tO6000 N20\t") << QStringList();
    QTest::newRow("a request sent with line feeds alone")
        << QByteArray("%\n(LOAD O1234)\n%\n") << kProgram + footer
        << QByteArray("\trequest\tO1234\t") << QStringList();
    QTest::newRow("a hidden file")
        << QByteArray("(LOAD .O7)\r\n") << QByteArray("%\r\n(.O7 NOT FOUND)\r\n%\r\n") + footer
        << QByteArray("\trequest\t.O7\t") << QStringList();
    // A control that punches a program and asks for the next in one go (or whose line held both
    // back): the request is no tail of the program.
    QTest::newRow("right behind a program")
        << QByteArray("%\r\nO1001\r\nN10 G0 X0\r\nM30\r\n%\r\n%\r\n(LOAD O1234)\r\n%\r\n")
        << kProgram + footer << QByteArray("\trequest\tO1234\t") << QStringList{"O1001.NUM"};
}

// A request is answered with the program asked for (from a block when asked), or with a short
// "NOT FOUND" program; the request itself is not stored.
void TestServe::answersRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, logged);
    QFETCH(QStringList, kept);

    const QString folder = m_home->filePath("mill");
    const QString in = m_home->filePath("mill-in");
    const QString control = m_home->filePath("control");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(in));
    put(folder + "/O1234.NUM", kProgram);
    put(folder + "/O6000.NUM", "%\nO6000\nN10 G0 X1\nN20 G1 X2\nN30 M30\n%\n");
    put(folder + "/.O7.NUM", "%\r\nO7 (HALF A COPY)\r\n");
    // A file beside the machine's folder that a request must not reach.
    put(m_home->filePath("secret"), "%\r\nO9 (SECRET)\r\n%\r\n");
    put(m_home->filePath("request.nc"), request);
    SimProcess sim(m_home->path(),
                   {"--send-file", m_home->filePath("request.nc"), "--receive-dir", control});
    QVERIFY2(sim.isUp(), sim.failure());
    writeConfig(
        machineSection("Mill", sim.url(), folder, QStringLiteral("ReceiveFolder=%1").arg(in)));
    QVERIFY(startServer());

    QVERIFY2(serverSaid("\tsent\t"), m_output.constData());
    QTRY_COMPARE_WITH_TIMEOUT(received(control), answer, kWaitMs);
    QVERIFY2(m_output.contains(logged), m_output.constData());
    QTRY_COMPARE_WITH_TIMEOUT(filesIn(in), kept, kWaitMs);
    const QByteArray log = readFile(m_home->filePath("serve.log"));
    QVERIFY2(log.contains(logged), log.constData());
}

void TestServe::answersAsTheMachinesLineOptionsSay_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("options"); // lines of the machine's section
    QTest::addColumn<QByteArray>("answer");

    const QByteArray footer = "\x13";
    const QByteArray linux = "%\nO1234 (SHAFT)\nN10 G0 X0 Z2\nN20 G1 Z-30 F0.2\nN30 G0 X50\n"
                             "N40 M30\n%\n";
    QTest::newRow("leader") << "115200,8,N,1"
                            << "Leader=5" << QByteArray(5, '\0') + kProgram + footer;
    QTest::newRow("trailer") << "115200,8,N,1"
                             << "Trailer=3" << kProgram + footer + QByteArray(3, '\0');
    QTest::newRow("line end LF") << "115200,8,N,1"
                                 << "LineEnd=LF" << linux + footer;
    QTest::newRow("end at %, handshake X with its own characters")
        << "115200,8,N,1,X"
        << "EndAtPercent=1\nXon=\\x05\nXoff=\\x06" << kProgram + footer;
    QTest::newRow("all but start on XON together")
        << "115200,8,N,1,X"
        << "Leader=2\nTrailer=2\nLineEnd=lf\nXon=G\nXoff=H\nEndAtPercent=yes\nStartOnXon=0"
        << QByteArray(2, '\0') + linux + footer + QByteArray(2, '\0');
}

// A machine's line options shape the server's answer to a request byte for byte.
void TestServe::answersAsTheMachinesLineOptionsSay()
{
    QFETCH(QString, settings);
    QFETCH(QString, options);
    QFETCH(QByteArray, answer);

    const QString folder = m_home->filePath("mill");
    const QString control = m_home->filePath("control");
    QVERIFY(QDir().mkpath(folder));
    put(folder + "/O1234.NUM", kProgram);
    put(m_home->filePath("request.nc"), "%\r\n(LOAD O1234)\r\n%\r\n");
    SimProcess sim(m_home->path(),
                   {"--send-file", m_home->filePath("request.nc"), "--receive-dir", control});
    QVERIFY2(sim.isUp(), sim.failure());
    writeConfig(QStringLiteral("[Machine Mill]\nPort=%1\nSettings=%2\nFolder=%3\n"
                               "ReceiveFolder=%4\n%5\n")
                    .arg(sim.url(), settings, folder, m_home->filePath("in"), options));
    QVERIFY(QDir().mkpath(m_home->filePath("in")));
    QVERIFY(startServer());

    QVERIFY2(serverSaid("\tsent\t"), m_output.constData());
    QTRY_COMPARE_WITH_TIMEOUT(received(control), answer, kWaitMs);
}

void TestServe::answerWaitingForXonGivesWayToAProgram_data()
{
    QTest::addColumn<QByteArray>("later"); // what the control sends while the answer waits
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("stored");

    QTest::newRow("a program instead of the XON")
        << program(2002) << QByteArray() << QStringList{"O2002.NUM"};
    QTest::newRow("noise, then the XON")
        << QByteArray("\r\n\0\x11", 5) << kProgram + "\x13" << QStringList{};
}

// A machine that starts on XON: its control asks for a program, and while the answer waits for
// the XON the operator punches a program instead. The program is stored whole and the answer is
// not sent; noise before the XON does not stop the answer.
void TestServe::answerWaitingForXonGivesWayToAProgram()
{
    QFETCH(QByteArray, later);
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, stored);

    const QString folder = m_home->filePath("mill");
    const QString in = m_home->filePath("in");
    const QString control = m_home->filePath("control");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(in));
    put(folder + "/O1234.NUM", kProgram);
    put(m_home->filePath("later.bin"), later);
    SimProcess sim(m_home->path(),
                   {"--on-open", "%\\r\\n(LOAD O1234)\\r\\n%\\r\\n", "--send-file",
                    m_home->filePath("later.bin"), "--delay", "2000", "--receive-dir", control});
    QVERIFY2(sim.isUp(), sim.failure());
    writeConfig(machineSection("Mill", sim.url(), folder,
                               "ReceiveFolder=" + in + "\nStartOnXon=1\nEndAtPercent=1"));
    QVERIFY(startServer());
    QVERIFY2(serverSaid("\tMill\trequest\t"), m_output.constData());

    if (stored.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(received(control), answer, kWaitMs);
        QVERIFY2(serverSaid("\tsent\t"), m_output.constData());
        QVERIFY2(m_output.contains("done"), m_output.constData());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(QDir(in).entryList(QDir::Files), stored, kWaitMs);
        QCOMPARE(readFile(in + "/" + stored.first()), later);
        QVERIFY2(serverSaid("instead of its XON"), m_output.constData());
        QCOMPARE(received(control), answer);
    }
}

// One machine whose device server is not there is logged and tried again; the other is served
// meanwhile, and the first is served once its device server is up.
void TestServe::machineDownWhileOthersWork()
{
    const QString folderA = m_home->filePath("a");
    const QString folderB = m_home->filePath("b");
    QVERIFY(QDir().mkpath(folderA));
    QVERIFY(QDir().mkpath(folderB));
    put(m_home->filePath("p.nc"), kProgram);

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
    writeConfig(machineSection("Down", downUrl, folderA) + machineSection("Up", up.url(), folderB));
    QVERIFY(startServer());

    QVERIFY2(serverSaid("\tDown\terror\t"), m_output.constData());
    QTRY_COMPARE_WITH_TIMEOUT(readFile(folderB + "/O1234.NUM"), kProgram, kWaitMs);

    SimProcess late(m_home->path(), {"--program", m_home->filePath("p.nc")}, downListen);
    QVERIFY2(late.isUp(), late.failure());
    QTRY_COMPARE_WITH_TIMEOUT(readFile(folderA + "/O1234.NUM"), kProgram, kWaitMs);
}

void TestServe::storesEveryProgramOfAReception_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QByteArrayList>("stored");

    const QByteArray dc3 = "\x13";
    const QByteArray first = program(1001);
    const QByteArray second = program(1002);
    // The footer ends storing on its line: what was stored of that line is an empty line.
    QTest::newRow("footer after each")
        << first + dc3 + "\r\n" + second + dc3 << QStringList{"O1001.NUM", "O1002.NUM"}
        << QByteArrayList{first + "\r\n", second + "\r\n"};
    QTest::newRow("back to back, each between % lines")
        << first + second << QStringList{"O1001.NUM", "O1002.NUM"} << QByteArrayList{first, second};
    // The "%" between them closes the first and opens the second.
    QByteArray shared = first + second.mid(3);
    QTest::newRow("one % line between")
        << shared << QStringList{"O1001.NUM", "O1002.NUM"} << QByteArrayList{first, second};
    const QByteArray stop = "%\r\nO1005\r\nN10 G0 X0\r\nM00 (LOAD PART)\r\nN20 M30\r\n%\r\n";
    QTest::newRow("a program stopping for a part is no request")
        << stop << QStringList{"O1005.NUM"} << QByteArrayList{stop};
    const QByteArray linux = "%\nO1006\nN10 G0 X0\n%\n";
    QTest::newRow("line feeds alone")
        << linux + QByteArray("%\nO1007\nN10 G1\n%\n") << QStringList{"O1006.NUM", "O1007.NUM"}
        << QByteArrayList{"%\r\nO1006\r\nN10 G0 X0\r\n%\r\n", "%\r\nO1007\r\nN10 G1\r\n%\r\n"};
}

// Every program a control punches in one reception is stored on its own, under its own name.
void TestServe::storesEveryProgramOfAReception()
{
    QFETCH(QByteArray, data);
    QFETCH(QStringList, names);
    QFETCH(QByteArrayList, stored);

    const QString folder = m_home->filePath("lathe");
    std::unique_ptr<SimProcess> sim;
    QVERIFY(serveRawData(data, folder, sim));
    QMap<QString, QByteArray> expected;
    for (qsizetype i = 0; i < names.size(); ++i)
        expected.insert(names[i], stored[i]);
    QTRY_COMPARE_WITH_TIMEOUT(contents(folder), expected, kWaitMs);
    QCOMPARE(keptFiles(m_home->path()), QStringList());
    // A program is in place (and in the journal) before its log line is written.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(m_home->filePath("serve.log")).count("\tLathe\treceived\t"),
                              names.size(), kWaitMs);
}

void TestServe::noiseIsNotStored_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("a lone DC3") << QByteArray("\x13");
    QTest::newRow("a carriage return") << QByteArray("\r");
    QTest::newRow("a control switched on") << QByteArray("\xff\xff\r\n");
}

// What holds no printable character but the footer is logged, and no file is made of it.
void TestServe::noiseIsNotStored()
{
    QFETCH(QByteArray, data);
    const QString folder = m_home->filePath("lathe");
    std::unique_ptr<SimProcess> sim;
    QVERIFY(serveRawData(data, folder, sim));
    QVERIFY2(serverSaid("\tLathe\terror\t"), m_output.constData());
    QVERIFY2(m_output.contains("noise"), m_output.constData());
    QCOMPARE(filesIn(folder), QStringList());
    QCOMPARE(keptFiles(m_home->path()), QStringList());
}

void TestServe::stopKeepsWhatCame_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<qint64>("stopAfter"); // bytes in the reception file
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<bool>("kept");

    QByteArray big = "%\r\nO4321\r\n";
    for (int i = 1; i <= 2000; ++i)
        big += "N" + QByteArray::number(i * 10) + " G1 X" + QByteArray::number(i) + " Z-1\r\n";
    big += "%\r\n";
    // 9600 baud: the program takes about 40 seconds.
    QTest::newRow("in the middle of a program")
        << big << "9600" << qint64(100) << QStringList() << true;
    QTest::newRow("during the quiet wait after a program")
        << program(1001) << "115200" << qint64(program(1001).size()) << QStringList{"O1001.NUM"}
        << false;
    // A request is not answered at a stop, and holds nothing to keep.
    QTest::newRow("during the quiet wait after a request")
        << QByteArray("(LOAD O1001 N20)\r\n") << "115200" << qint64(18) << QStringList() << false;
    QTest::newRow("in the middle of the second program")
        << program(1001) + big << "9600" << qint64(program(1001).size() + 100)
        << QStringList{"O1001.NUM"} << true;
}

// Ctrl+C or SIGTERM while programs come in: the server ends after storing the programs that
// were complete; an unfinished one stays, as it came, in a file the log names.
void TestServe::stopKeepsWhatCame()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, baud);
    QFETCH(qint64, stopAfter);
    QFETCH(QStringList, stored);
    QFETCH(bool, kept);

    const QString folder = m_home->filePath("lathe");
    std::unique_ptr<SimProcess> sim;
    QVERIFY(serveRawData(data, folder, sim, {"--baud", baud}));
    const QString receiving = m_home->filePath("Serve");
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QStringList files = filesIn(receiving);
            return files.size() == 1 && QFileInfo(receiving + '/' + files[0]).size() >= stopAfter;
        }(),
        kWaitMs);
    ::kill(pid_t(m_server.processId()), SIGTERM);
    QVERIFY(m_server.waitForFinished(kWaitMs));
    QCOMPARE(m_server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server.exitCode(), 0);
    QCOMPARE(filesIn(folder), stored);
    const QStringList keptNow = keptFiles(m_home->path());
    QCOMPARE(keptNow.size(), kept ? 1 : 0);
    // Nothing but the kept reception is left in Serve, and, where a program was cut, word of it
    // for the next start.
    QStringList left = filesIn(receiving);
    const qsizetype marks = left.removeIf([](const QString &n) { return n.endsWith(".cut"); });
    QCOMPARE(left, keptNow);
    QCOMPARE(marks, kept ? 1 : 0);
    const QByteArray log = readFile(m_home->filePath("serve.log"));
    for (const QString &name : stored)
        QCOMPARE(readFile(folder + '/' + name), program(1001));
    if (kept) {
        const QByteArray cut = readFile(receiving + '/' + keptNow[0]);
        // As it came, but that its last line, cut short, ends as every stored line does.
        QVERIFY(cut.size() >= stopAfter);
        QVERIFY(cut.endsWith("\r\n"));
        QVERIFY(data.startsWith(cut.chopped(2)));
        QVERIFY2(log.contains("\tLathe\terror\t") && log.contains("stopped") &&
                     log.contains(keptNow[0].toUtf8()),
                 log.constData());
    }
}

// A program that cannot be stored stays, with every byte, in a file the log names, and the
// next reception leaves that file alone.
void TestServe::failedStoreKeepsTheReception()
{
    const QString folder = m_home->filePath("lathe");
    QVERIFY(QDir().mkpath(folder + "/O1234.NUM"));
    std::unique_ptr<SimProcess> sim;
    QVERIFY(serveRawData(kProgram, folder, sim));
    QVERIFY2(serverSaid("not stored"), m_output.constData());
    QTRY_COMPARE_WITH_TIMEOUT(keptFiles(m_home->path()).size(), 1, kWaitMs);
    const QString kept = m_home->filePath("Serve/" + keptFiles(m_home->path())[0]);
    QCOMPARE(readFile(kept), kProgram);
    QVERIFY2(m_output.contains(kept.toUtf8()), m_output.constData());

    // The device server comes back with another program: it is stored, the kept one stays.
    const QString listen = sim->url().mid(QStringLiteral("rfc2217://").size());
    sim.reset();
    put(m_home->filePath("next.nc"), program(1001));
    sim = std::make_unique<SimProcess>(
        m_home->path(), QStringList{"--send-file", m_home->filePath("next.nc")}, listen);
    QVERIFY2(sim->isUp(), sim->failure());
    QTRY_COMPARE_WITH_TIMEOUT(readFile(folder + "/O1001.NUM"), program(1001), kWaitMs);
    QCOMPARE(readFile(kept), kProgram);
}

void TestServe::killedServerLosesNothing_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<qint64>("killAfter"); // bytes in the reception file
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<bool>("kept");
    // What the control punches once the server is back, and what of it is stored.
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QStringList>("storedAfter");

    QByteArray big = "%\r\nO4321\r\n";
    for (int i = 1; i <= 2000; ++i)
        big += "N" + QByteArray::number(i * 10) + " G1 X" + QByteArray::number(i) + " Z-1\r\n";
    big += "%\r\n";
    // The rest of the cut program, as a control that punched on meanwhile sends it, and the
    // next program.
    const QByteArray rest = "N19990 G1 X1999 Z-1\r\nN20000 G1 X2000 Z-1\r\n%\r\n" + program(1002);
    QTest::newRow("a complete program in its quiet wait")
        << SIGKILL << program(1001) << "115200" << qint64(program(1001).size())
        << QStringList{"O1001.NUM"} << false << program(1002) << QStringList{"O1002.NUM"};
    // 9600 baud: the program takes about 40 seconds.
    QTest::newRow("half a program") << SIGKILL << big << "9600" << qint64(100) << QStringList()
                                    << true << rest << QStringList{"O1002.NUM"};
    QTest::newRow("a complete program and half the next")
        << SIGKILL << program(1001) + big << "9600" << qint64(program(1001).size() + 100)
        << QStringList{"O1001.NUM"} << true << QByteArray() << QStringList();
    // A stop stores what it can; the rest that comes after the next start is no program.
    QTest::newRow("stopped in the middle of a program")
        << SIGTERM << big << "9600" << qint64(100) << QStringList() << true << rest
        << QStringList{"O1002.NUM"};
}

// The server is killed (SIGKILL: no chance to store anything) while programs come in. The next
// start, before it opens any port, stores the programs that were complete and keeps the rest,
// as it came, in a file the log names; nothing is emptied. What the control punches on once the
// server is back, before its next program, is the rest of the cut one: kept, never stored as a
// program of its own (also after a stop that had the chance to store).
void TestServe::killedServerLosesNothing()
{
    QFETCH(int, signal);
    QFETCH(QByteArray, data);
    QFETCH(QString, baud);
    QFETCH(qint64, killAfter);
    QFETCH(QStringList, stored);
    QFETCH(bool, kept);
    QFETCH(QByteArray, after);
    QFETCH(QStringList, storedAfter);

    const QString folder = m_home->filePath("lathe");
    std::unique_ptr<SimProcess> sim;
    QVERIFY(serveRawData(data, folder, sim, {"--baud", baud}));
    const QString listen = sim->url().mid(QStringLiteral("rfc2217://").size());
    const QString serve = m_home->filePath("Serve");
    QString receiving;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QStringList files = QDir(serve).entryList({"Receiving-*.bin"}, QDir::Files);
            if (files.size() != 1 || QFileInfo(serve + '/' + files[0]).size() < killAfter)
                return false;
            receiving = serve + '/' + files[0];
            return true;
        }(),
        kWaitMs);
    ::kill(pid_t(m_server.processId()), signal);
    QVERIFY(m_server.waitForFinished(kWaitMs));
    QByteArray left;
    if (signal == SIGKILL) {
        // Killed before the reception ended: its file is where the reception left it.
        left = readFile(receiving);
        QVERIFY2(left.size() >= killAfter, qPrintable(receiving));
        QVERIFY(data.startsWith(left));
        QCOMPARE(filesIn(folder), QStringList());
    } else if (kept) {
        QCOMPARE(keptFiles(m_home->path()).size(), 1);
        left = readFile(serve + '/' + keptFiles(m_home->path())[0]);
    }

    // The next start, with the control gone: nothing comes in again.
    sim.reset();
    m_output.clear();
    QVERIFY(startServer());
    QVERIFY2(serverSaid("\tLathe\terror\t"), m_output.constData()); // its port is down
    const QByteArray log = readFile(m_home->filePath("serve.log"));
    QCOMPARE(filesIn(folder), stored);
    for (const QString &name : stored)
        QCOMPARE(readFile(folder + '/' + name), program(1001));
    const QStringList keptNow = keptFiles(m_home->path());
    QCOMPARE(keptNow.size(), kept ? 1 : 0);
    // Each program stored and each reception kept is logged once as recovered.
    QCOMPARE(log.count("recovered after an unclean stop"),
             signal == SIGKILL ? stored.size() + (kept ? 1 : 0) : 0);
    if (kept) {
        QCOMPARE(readFile(serve + '/' + keptNow[0]), left);
        QVERIFY2(log.contains(keptNow[0].toUtf8()), log.constData());
    }
    // Nothing else of the earlier run is left in Serve.
    QCOMPARE(QDir(serve).entryList({"Storing-*", "*.cut"}, QDir::Files), QStringList());
    QCOMPARE(QFileInfo(receiving).size(), 0);

    if (after.isEmpty())
        return;
    // The control's device server is back.
    put(m_home->filePath("after.bin"), after);
    SimProcess back(m_home->path(), {"--send-file", m_home->filePath("after.bin")}, listen);
    QVERIFY2(back.isUp(), back.failure());
    const QStringList all = stored + storedAfter;
    QTRY_COMPARE_WITH_TIMEOUT(filesIn(folder), all, kWaitMs);
    QCOMPARE(readFile(folder + "/O1002.NUM"), program(1002));
    const bool restKept = !after.startsWith('%');
    QTRY_COMPARE_WITH_TIMEOUT(keptFiles(m_home->path()).size(), keptNow.size() + (restKept ? 1 : 0),
                              kWaitMs);
    if (restKept) {
        QTRY_VERIFY_WITH_TIMEOUT(
            readFile(m_home->filePath("serve.log")).contains("the rest of the cut one"), kWaitMs);
    }
}

// Nobody reads the server's output any more: it goes on storing programs, and ends normally.
void TestServe::closedStdoutDoesNotStopTheServer()
{
    const QString folder = m_home->filePath("lathe");
    QVERIFY(QDir().mkpath(folder));
    put(m_home->filePath("p.nc"), kProgram);
    SimProcess sim(m_home->path(), {"--program", m_home->filePath("p.nc")});
    QVERIFY2(sim.isUp(), sim.failure());
    writeConfig(machineSection("Lathe", sim.url(), folder));
    // stdout is a pipe to a reader that takes the first byte and goes away (`| head -c 1`).
    QProcess reader;
    m_server.setStandardOutputProcess(&reader);
    reader.start("head", {"-c", "1"});
    QVERIFY(reader.waitForStarted(kWaitMs));
    QVERIFY(startServer());
    QVERIFY(reader.waitForFinished(kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(folder + "/O1234.NUM"), kProgram, kWaitMs);
    // The line that says so went to the pipe nobody reads.
    QTRY_VERIFY_WITH_TIMEOUT(readFile(m_home->filePath("serve.log")).contains("\treceived\t"),
                             kWaitMs);
    QCOMPARE(m_server.state(), QProcess::Running);
    m_server.terminate();
    QVERIFY(m_server.waitForFinished(kWaitMs));
    QCOMPARE(m_server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server.exitCode(), 0);
}

// A machine whose reception file cannot be had keeps DTR and RTS low, so that its control does
// not send, and says so once, while another machine is served; once the file can be had, the
// program comes in.
void TestServe::receptionFileInTheWay()
{
    const QString folderA = m_home->filePath("a");
    const QString folderB = m_home->filePath("b");
    QVERIFY(QDir().mkpath(folderA));
    QVERIFY(QDir().mkpath(folderB));
    // A folder where machine A's reception file belongs.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash("A", QCryptographicHash::Sha1).toHex().left(8));
    const QString inTheWay = m_home->filePath("Serve/Receiving-A-" + digest + ".bin");
    QVERIFY(QDir().mkpath(inTheWay + "/x"));
    put(m_home->filePath("a.nc"), program(1001));
    // B's program takes several of the server's retry intervals at 9600 baud.
    QByteArray slow = "%\r\nO2002\r\n";
    for (int i = 1; i <= 300; ++i)
        slow += "N" + QByteArray::number(i * 10) + " G1 X" + QByteArray::number(i) + " Z-1\r\n";
    slow += "%\r\n";
    put(m_home->filePath("b.nc"), slow);
    SimProcess simA(m_home->path(), {"--send-file", m_home->filePath("a.nc")});
    SimProcess simB(m_home->path(), {"--send-file", m_home->filePath("b.nc"), "--baud", "9600"});
    QVERIFY2(simA.isUp(), simA.failure());
    QVERIFY2(simB.isUp(), simB.failure());
    writeConfig(machineSection("A", simA.url(), folderA) +
                machineSection("B", simB.url(), folderB));
    QVERIFY(startServer());
    QTRY_COMPARE_WITH_TIMEOUT(readFile(folderB + "/O2002.NUM"), slow, kWaitMs);
    QCOMPARE(filesIn(folderA), QStringList());
    QVERIFY(QDir(inTheWay).removeRecursively());
    QTRY_COMPARE_WITH_TIMEOUT(readFile(folderA + "/O1001.NUM"), program(1001), kWaitMs);
    const QByteArray log = readFile(m_home->filePath("serve.log"));
    QCOMPARE(log.count("\tA\terror\t"), 1);
}

// --check names the section and the key of every problem, and says when the file is good.
void TestServe::checkReportsProblems()
{
    const QString folder = m_home->filePath("f");
    QVERIFY(QDir().mkpath(folder));
    writeConfig(machineSection("Good", "sim", folder) +
                "[Machine Bad]\nPort=sim2\nSettings=9600,9,Q,1\n");
    QVERIFY(startServer({"--check"}));
    QVERIFY(m_server.waitForFinished(kWaitMs));
    QCOMPARE(m_server.exitCode(), 1);
    const QByteArray err = m_server.readAllStandardError();
    QVERIFY2(err.contains("Machine Bad") && err.contains("Settings") && err.contains("Folder"),
             err.constData());
    QVERIFY2(!err.contains("Machine Good"), err.constData());

    writeConfig(machineSection("Good", "sim", folder));
    QVERIFY(startServer({"--check"}));
    QVERIFY(m_server.waitForFinished(kWaitMs));
    QCOMPARE(m_server.exitCode(), 0);
}

// The control asks for O1000, an operator edits a line at the control and punches it back: the
// journal says where each version came from, the log that it changed at the machine, the
// comparison shows the line, and the first version comes back byte for byte.
void TestServe::historyOfAProgramChangedAtTheMachine()
{
    const QString folder = m_home->filePath("lathe");
    const QString control = m_home->filePath("control");
    const QByteArray first = "%\r\nO1000 (FLANGE)\r\nN10 G0 X0 Z2\r\nN20 G1 Z-12 F0.1\r\n"
                             "N30 G0 X80\r\nN40 M30\r\n%\r\n";
    QByteArray edited = first;
    edited.replace("Z-12 F0.1", "Z-14 F0.1");
    put(folder + "/O1000.NUM", first);
    put(m_home->filePath("request.nc"), "%\r\n(LOAD O1000)\r\n%\r\n");
    put(m_home->filePath("edited.nc"), edited);
    auto sim = std::make_unique<SimProcess>(
        m_home->path(),
        QStringList{"--send-file", m_home->filePath("request.nc"), "--receive-dir", control});
    QVERIFY2(sim->isUp(), sim->failure());
    const QString listen = sim->url().mid(QStringLiteral("rfc2217://").size());
    writeConfig(machineSection("Lathe 1", sim->url(), folder));
    QVERIFY(startServer());
    QVERIFY2(serverSaid("\tsent\t"), m_output.constData());
    QTRY_VERIFY_WITH_TIMEOUT(received(control).startsWith(first), kWaitMs);

    // The control punches its edited copy back.
    sim.reset();
    sim = std::make_unique<SimProcess>(
        m_home->path(), QStringList{"--program", m_home->filePath("edited.nc")}, listen);
    QVERIFY2(sim->isUp(), sim->failure());
    const QByteArray said = QStringLiteral("changed at the machine: +1 \u22121 lines").toUtf8();
    QVERIFY2(serverSaid(said), m_output.constData());
    QVERIFY(readFile(m_home->filePath("serve.log")).contains(said));
    QCOMPARE(readFile(folder + "/O1000.NUM"), edited);
    m_server.terminate();
    QVERIFY(m_server.waitForFinished(kWaitMs));

    ProgramHistoryList history = programHistory(folder, "O1000.NUM");
    QCOMPARE(history.versions.size(), 2);
    const ProgramVersion sent = history.versions[1]; // a copy: the history is read again below
    QCOMPARE(history.versions[0].source, QString("punched by Lathe 1"));
    QCOMPARE(sent.source, QString()); // there before the journal
    QCOMPARE(sent.sends.size(), 1);
    QCOMPARE(sent.sends[0].source, QString("sent to Lathe 1"));
    const QList<MachineChange> changes = unseenChanges(folder, "Lathe 1");
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes[0].name, QString("O1000.NUM"));

    // The comparison on the command line shows the line.
    const DorvaneRun compared = runDorvane(
        m_home->path(), {"compare", folder + "/O1000.NUM@" + sent.id, folder + "/O1000.NUM"});
    QCOMPARE(compared.status, 1);
    QVERIFY2(compared.out.contains("\n-N20 G1 Z-12 F0.1\n+N20 G1 Z-14 F0.1\n"),
             compared.out.constData());
    const DorvaneRun listed = runDorvane(m_home->path(), {"history", folder + "/O1000.NUM"});
    QCOMPARE(listed.status, 0);
    QVERIFY2(listed.out.contains("punched by Lathe 1") && listed.out.contains("sent to Lathe 1") &&
                 listed.out.contains(sent.id.toUtf8()),
             listed.out.constData());

    // The first version comes back; the edited one stays in Backup/.
    StoreQueue store;
    QString why;
    const StoreResult restored = restoreVersion(store, folder, "O1000.NUM", sent.id, &why);
    QCOMPARE(restored.error, QString());
    QCOMPARE(readFile(folder + "/O1000.NUM"), first);
    QCOMPARE(readFile(restored.backup), edited);
    history = programHistory(folder, "O1000.NUM");
    QCOMPARE(history.versions.size(), 3);
    QCOMPARE(history.versions[0].source, "restored from " + sent.id);
    QCOMPARE(history.versions[1].source, QString("punched by Lathe 1"));
    QStringList journaled;
    for (const JournalEntry &e : readJournal(folder)) {
        if (e.kind == JournalKind::Stored || e.kind == JournalKind::Sent)
            journaled << e.source;
    }
    QCOMPARE(journaled,
             (QStringList{"sent to Lathe 1", "punched by Lathe 1", "restored from " + sent.id}));
}

QTEST_GUILESS_MAIN(TestServe)
#include "tst_serve.moc"
