#include "core/ProgramFolder.h"
#include "support/ScriptedOperator.h"
#include "cli/TransferOptions.h"
#include "transfer/MonitorModel.h"
#include "serial/PortNames.h"
#include "transfer/DeviceFactory.h"
#include "transfer/ReceiveFile.h"
#include "transfer/SendFile.h"
#include "serial/SerialPort.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// `dorvane send`, `dorvane receive` and `dorvane demo` end to end against `dorvane sim`
// serving the simulated control over RFC 2217 on loopback, each in its own process; and the
// transfer engine against the same server, so that the network device's real socket and
// protocol code carries every byte value both ways.
class TestTransferCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void escapes_data();
    void escapes();
    void usageErrors_data();
    void usageErrors();
    void send_data();
    void send();
    void sendHeldByCtsStopsOnCtrlC();
    void receive_data();
    void receive();
    void receiveStoppedByCtrlCLeavesTarget();
    void engineOverTheNetworkBothWays();
    void demo();
};

namespace {

constexpr int kWaitMs = 30000;

// `dorvane sim` in its own process, serving on a free loopback port.
class Sim
{
public:
    explicit Sim(const QStringList &options)
    {
        m_process.setProcessEnvironment(environment());
        m_process.start(DORVANE_BINARY,
                        QStringList{"--home", m_home.path(), "sim", "--listen", "127.0.0.1:0",
                                    "--baud", "115200", "--receive-dir", receiveDir()} +
                            options);
        if (m_process.waitForReadyRead(kWaitMs)) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("Listening on "))
                m_url = QString::fromLatin1(line.mid(13));
        }
    }
    ~Sim()
    {
        m_process.kill();
        m_process.waitForFinished(kWaitMs);
    }
    static QProcessEnvironment environment()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DORVANE_HOME"));
        return env;
    }
    QString url() const { return m_url; }
    QString receiveDir() const { return m_home.filePath(QStringLiteral("in")); }
    // Everything the control received, its receptions in order.
    QByteArray received() const
    {
        QByteArray all;
        const QDir dir(receiveDir());
        for (const QString &name : dir.entryList({"Received-*.num"}, QDir::Files, QDir::Name)) {
            QFile f(dir.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll();
        }
        return all;
    }

private:
    QTemporaryDir m_home;
    QProcess m_process;
    QString m_url;
};

struct Result
{
    int status = -1;
    QByteArray err;
};

// Runs dorvane with args; interruptAfterMs >= 0 sends it Ctrl+C (SIGINT) after that long.
Result runDorvane(const QString &home, const QStringList &args, int interruptAfterMs = -1)
{
    QProcess p;
    p.setProcessEnvironment(Sim::environment());
    p.start(DORVANE_BINARY, QStringList{"--home", home} + args);
    if (!p.waitForStarted(kWaitMs))
        return {};
    if (interruptAfterMs >= 0) {
        p.waitForFinished(interruptAfterMs);
        if (p.state() == QProcess::Running)
            ::kill(pid_t(p.processId()), SIGINT);
    }
    if (!p.waitForFinished(kWaitMs)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardError()};
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    QFile f(dir.filePath(name));
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
    return f.fileName();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QByteArray everyByteValue(int times)
{
    QByteArray all;
    for (int t = 0; t < times; ++t)
        for (int i = 0; i < 256; ++i)
            all.append(char(i));
    return all;
}

const QString kSettings = QStringLiteral("115200,8,N,1");

} // namespace

void TestTransferCommands::escapes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::newRow("plain") << "%" << QByteArray("%") << true;
    QTest::newRow("DC3") << "\\x13" << QByteArray("\x13") << true;
    QTest::newRow("one hex digit then text") << "\\x7Z" << QByteArray("\x07Z") << true;
    QTest::newRow("CR LF NUL backslash") << "a\\r\\n\\0\\\\" << QByteArray("a\r\n\0\\", 5) << true;
    QTest::newRow("unknown escape") << "\\q" << QByteArray() << false;
    QTest::newRow("escape at the end") << "a\\" << QByteArray() << false;
    QTest::newRow("x without digits") << "\\xg" << QByteArray() << false;
}

void TestTransferCommands::escapes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    const std::optional<QByteArray> got = UnescapeText(text);
    QCOMPARE(got.has_value(), ok);
    if (ok)
        QCOMPARE(*got, bytes);
}

void TestTransferCommands::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("says");
    QTest::newRow("send without file") << QStringList{"send"} << QByteArray("no file");
    QTest::newRow("footer and no footer")
        << QStringList{"send", "--footer", "x", "--no-footer", "f"} << QByteArray("--no-footer");
    QTest::newRow("receive two targets")
        << QStringList{"receive", "a", "b"} << QByteArray("one target");
    QTest::newRow("broken escape")
        << QStringList{"receive", "--header", "\\q", "a"} << QByteArray("escape");
    QTest::newRow("option without value") << QStringList{"send", "--port"} << QByteArray("--port");
    QTest::newRow("header is not a send option")
        << QStringList{"send", "--header", "%", "f"} << QByteArray("--header");
}

void TestTransferCommands::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, says);
    QTemporaryDir home;
    const Result r = runDorvane(home.path(), args);
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.contains(says), r.err.constData());
}

void TestTransferCommands::send_data()
{
    QTest::addColumn<QList<QByteArray>>("files");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("line");
    using Files = QList<QByteArray>;
    const QByteArray abc("A\r\nBB\r\nCCC\r\n");
    QTest::newRow("three lines, footer DC3") << Files{abc} << QStringList{} << abc + "\x13";
    QTest::newRow("footer once after three files")
        << Files{"O1\r\n", "O2", "O3\r\n"} << QStringList{"--footer", "\\x04%"}
        << QByteArray("O1\r\nO2\r\nO3\r\n\x04%");
    QTest::newRow("no footer, delay not a number")
        << Files{abc} << QStringList{"--no-footer", "--char-delay", "fast"} << abc;
    const QByteArray binary = everyByteValue(2);
    QTest::newRow("binary, zero bytes, no footer")
        << Files{binary} << QStringList{"--binary"} << binary;
}

void TestTransferCommands::send()
{
    QFETCH(QList<QByteArray>, files);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, line);
    Sim sim({});
    QVERIFY(!sim.url().isEmpty());
    QTemporaryDir home;
    QStringList paths;
    for (qsizetype i = 0; i < files.size(); ++i)
        paths << writeFile(home, QStringLiteral("P%1.NUM").arg(i), files[i]);
    const Result r =
        runDorvane(home.path(), QStringList{"send", "--port", sim.url(), "--settings", kSettings} +
                                    options + paths);
    QCOMPARE(r.status, 0);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(sim.received(), line);
}

void TestTransferCommands::sendHeldByCtsStopsOnCtrlC()
{
    Sim sim({"--cts-off"});
    QTemporaryDir home;
    const QString path = writeFile(home, "P.NUM", "A\r\n");
    const Result r =
        runDorvane(home.path(), {"send", "--port", sim.url(), "--settings", kSettings, path}, 1000);
    QCOMPARE(r.status, 1);
    QCOMPARE(sim.received(), QByteArray());
}

void TestTransferCommands::receive_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("NUL leader, LF-only lines, header, footer, later header, last line")
        << QByteArray(3, '\0') + "junk%\nO1\nM30\x13 rest\nnoise\n%O2\r\n%"
        << QStringList{"--header", "%"} << QByteArray("\r\nO1\r\nM30\r\nO2\r\n%\r\n");
    QTest::newRow("footer given, no header: the line after it is stored again")
        << QByteArray("O1\r\nM30;end\r\nO2\r\n") << QStringList{"--footer", ";"}
        << QByteArray("O1\r\nM30\r\nO2\r\n");
    const QByteArray binary = everyByteValue(3);
    QTest::newRow("binary byte for byte") << binary << QStringList{"--binary"} << binary;
}

void TestTransferCommands::receive()
{
    QFETCH(QByteArray, sent);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, stored);
    QTemporaryDir home;
    const QString source = writeFile(home, "source.bin", sent);
    Sim sim({"--send-file", source});
    QVERIFY(!sim.url().isEmpty());
    const QString target = writeFile(home, "T.NUM", "old program");
    const Result r = runDorvane(
        home.path(), QStringList{"receive", "--port", sim.url(), "--settings", kSettings} +
                         options + QStringList{target});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(readFile(target), stored);
}

void TestTransferCommands::receiveStoppedByCtrlCLeavesTarget()
{
    QTemporaryDir home;
    const QString source = writeFile(home, "source.bin", "O1\r\nM30\r\n");
    Sim sim({"--send-file", source});
    const QString target = writeFile(home, "T.NUM", "old program");
    // Ctrl+C well inside the three quiet seconds after the data.
    const Result r = runDorvane(
        home.path(), {"receive", "--port", sim.url(), "--settings", kSettings, target}, 1500);
    QCOMPARE(r.status, 1);
    QCOMPARE(readFile(target), QByteArray("old program"));
}

void TestTransferCommands::engineOverTheNetworkBothWays()
{
    const QByteArray all = everyByteValue(4);
    QTemporaryDir home;
    const QString source = writeFile(home, "source.bin", all);
    Sim sim({"--send-file", source});
    QVERIFY(!sim.url().isEmpty());

    ScriptedOperator op;
    const ProgramFolder folder(home.path(), QStringLiteral("dorvane"));
    SerialPort port(op, DefaultDeviceFactory(folder));
    MonitorModel monitor;
    TransferSnapshot::Values v;
    v.port = sim.url();
    v.settings = kSettings;
    v.ascii = false;
    TransferSnapshot snapshot(v);
    TransferContext c{op, port, monitor, snapshot, folder};

    QCOMPARE(SendFile(c, source, true), TransferResult::Done);
    QCOMPARE(sim.received(), all);
    QCOMPARE(monitor.snapshot().txCount, all.size());

    const QString target = home.filePath(QStringLiteral("T.bin"));
    QCOMPARE(ReceiveFile(c, target), TransferResult::Done);
    QCOMPARE(readFile(target), all);
    QCOMPARE(monitor.snapshot().rxCount, all.size());
    QVERIFY(op.messages().isEmpty());
}

void TestTransferCommands::demo()
{
    QTemporaryDir home;
    QProcess p;
    p.setProcessEnvironment(Sim::environment());
    p.start(DORVANE_BINARY, {"--home", home.path(), "demo"});
    QVERIFY(p.waitForFinished(kWaitMs));
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(p.readAllStandardOutput().contains("Both ways byte-exact."));
    QCOMPARE(readFile(home.filePath("DemoReceived.NUM")), readFile(home.filePath("DemoSent.NUM")));
}

QTEST_GUILESS_MAIN(TestTransferCommands)
#include "tst_transfercommands.moc"
