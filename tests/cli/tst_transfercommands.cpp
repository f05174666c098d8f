/*
 * Runs the send, receive and demo subcommands end to end, each as a child process talking to a
 * simulated control that a second process serves on a loopback URL; also tests the escape parser
 * and the in-process transfer engine against the same simulator. Sim owns a temporary home and the
 * simulator process, and reads back what the control stored. Dorvane starts a command that keeps
 * running, so that a test can watch its stderr, send it SIGINT and then take its exit status.
 * runDorvane returns the status and output of a command once it has ended. Exit status 2 marks a
 * usage error, 1 a failure or Ctrl+C, and 0 success.
 */
#include "cli/TransferOptions.h"
#include "core/ProgramFolder.h"
#include "serial/PortNames.h"
#include "serial/SerialPort.h"
#include "support/RunDorvane.h"
#include "support/ScriptedOperator.h"
#include "support/SimProcess.h"
#include "support/TestFiles.h"
#include "transfer/DeviceFactory.h"
#include "transfer/MonitorModel.h"
#include "transfer/ReceiveFile.h"
#include "transfer/SendFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <sys/resource.h>

#include <csignal>
#include <functional>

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
    void sendFromMissingBlockSendsNothing();
    void sendWithLineOptions_data();
    void sendWithLineOptions();
    void sendStartingOnXonEndsAtCtrlC();
    void sendHeldByCtsStopsOnCtrlC();
    void heldTransfersSayWhatTheyWaitFor_data();
    void heldTransfersSayWhatTheyWaitFor();
    void portFailuresSayWhy_data();
    void portFailuresSayWhy();
    void sendAcrossCtsDrops();
    void receive_data();
    void receive();
    void receiveStoppedByCtrlCLeavesTarget();
    void receiveEndsAtTheClosingPercent_data();
    void receiveEndsAtTheClosingPercent();
    void receiveOntoAFullDiskIsTold();
    void secondReceptionIntoOneFolderRefused();
    void engineOverTheNetworkBothWays();
    void demo();
};

namespace {

constexpr int kWaitMs = 30000;

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as "<missing>", so that it never equals an expected empty
    // content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// `dorvane sim` with a program folder of its own, pacing the line at 115200 baud unless the
// options say otherwise.
class Sim
{
public:
    // The initializer uses m_home, which is safe only because m_home is declared before m_process
    // and so is built first; keep that order. m_process is also destroyed before m_home.
    explicit Sim(const QStringList &options)
        : m_process(m_home.path(),
                    QStringList{"--baud", "115200", "--receive-dir", receiveDir()} + options)
    {
    }
    bool isUp() const { return m_process.isUp(); }
    const char *failure() const { return m_process.failure(); }
    QByteArray stopAndOutput() { return m_process.stopAndOutput(); }
    QString url() const { return m_process.url(); }
    QString receiveDir() const { return m_home.filePath(QStringLiteral("in")); }
    // Everything the control received, its receptions in order.
    QByteArray received() const
    {
        QByteArray all;
        const QDir dir(receiveDir());
        // Only the simulator's Received-*.num files are read, in name order; any other file in the
        // folder is ignored.
        for (const QString &name : dir.entryList({"Received-*.num"}, QDir::Files, QDir::Name))
            all += readFile(dir.filePath(name));
        return all;
    }

private:
    QTemporaryDir m_home;
    SimProcess m_process;
};

// dorvane started with a program folder and arguments, running on its own.
class Dorvane
{
public:
    // m_started records whether the process started within kWaitMs, and status() reports -1 when
    // it did not.
    Dorvane(const QString &home, const QStringList &args)
    {
        m_process.setProcessEnvironment(dorvaneEnvironment());
        m_process.start(DORVANE_BINARY, QStringList{"--home", home} + args);
        m_started = m_process.waitForStarted(kWaitMs);
    }
    // A process still running, for example after a failed check, is killed and waited for, so no
    // child outlives the test.
    ~Dorvane()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }

    // Waits, bounded, until begun() holds while it is still running.
    bool waitUntil(const std::function<bool()> &begun)
    {
        // The wait also ends when the process exits, so a crash does not use up the whole timeout;
        // the result is true only if begun() held and the process is still running afterwards.
        return QTest::qWaitFor([&] { return m_process.state() != QProcess::Running || begun(); },
                               kWaitMs) &&
               m_process.state() == QProcess::Running;
    }
    // Ctrl+C, to it alone (a pid of 0 would reach the whole process group).
    void interrupt()
    {
        // A process that has already ended or has no pid is left alone; kill() with pid 0 would
        // signal this test's own process group.
        if (m_process.state() == QProcess::Running && m_process.processId() > 0)
            ::kill(pid_t(m_process.processId()), SIGINT);
    }
    // Its exit status once it has ended (-1 when it did not start, did not end in time or
    // crashed).
    int status()
    {
        if (!m_started)
            return -1;
        // A process that has not ended within kWaitMs is reported as -1, as is one that crashed.
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(kWaitMs))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    // Each call returns only the stderr not yet read, because QProcess drops what it hands out;
    // callers therefore add up its results with +=.
    QByteArray err() { return m_process.readAllStandardError(); }

private:
    QProcess m_process;
    bool m_started = false;
};

// times copies of the bytes 0 to 255 in order, for example 512 bytes for times 2, so every byte
// value crosses the line.
QByteArray everyByteValue(int times)
{
    QByteArray all;
    for (int t = 0; t < times; ++t)
        for (int i = 0; i < 256; ++i)
            all.append(char(i));
    return all;
}

// Baud rate, data bits, parity and stop bits; tests add a fifth field, such as ",X", for the
// handshake.
const QString kSettings = QStringLiteral("115200,8,N,1");

// A program of some 400 characters: a few seconds on a line paced at 1200 baud.
QByteArray slowProgram(char name)
{
    // Seven header bytes, twenty blocks N10 to N200 of 17 or 18 bytes (351 in all) and an 8-byte
    // ending: 366 bytes, about three seconds at 1200 baud and ten bits per character.
    QByteArray program = QByteArray("%\r\nO") + name + "\r\n";
    for (int n = 10; n <= 200; n += 10)
        program += "N" + QByteArray::number(n) + " G01 X10 Y10\r\n";
    return program + "M30\r\n%\r\n";
}

} // namespace

void TestTransferCommands::escapes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    // A valid escape row gives the exact bytes; an invalid one gives no value at all, not a
    // partial result.
    QTest::newRow("plain") << "%" << QByteArray("%") << true;
    QTest::newRow("DC3") << "\\x13" << QByteArray("\x13") << true;
    // \x takes hex digits only as far as they go: 7 is read as the byte 0x07 and Z stays text.
    QTest::newRow("one hex digit then text") << "\\x7Z" << QByteArray("\x07Z") << true;
    // The explicit length 5 is needed because the expected bytes hold a NUL, at which the C string
    // would otherwise end.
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
    // unescapeText returns an empty optional on an unknown escape, on a backslash at the end, or
    // on \x without a hex digit.
    const std::optional<QByteArray> got = unescapeText(text);
    QCOMPARE(got.has_value(), ok);
    if (ok)
        QCOMPARE(*got, bytes);
}

void TestTransferCommands::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("says");
    // Each row must exit with status 2 and one stderr line that contains the says text.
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
    QTest::newRow("from a block that is no number")
        << QStringList{"send", "--from-block", "N12X", "f"} << QByteArray("block number");
    QTest::newRow("from a block, two files")
        << QStringList{"send", "--from-block", "10", "f", "g"} << QByteArray("one file");
    // --from-block is refused with --binary, and the message names ASCII.
    QTest::newRow("from a block, binary")
        << QStringList{"send", "--from-block", "10", "--binary", "f"} << QByteArray("ASCII");
    // Line settings and delays that would not do what the operator meant are refused before
    // the port opens, naming the field.
    QTest::newRow("settings: data bits and parity wrong")
        << QStringList{"send", "--settings", "9600,9,Q,1", "f"}
        << QByteArray("--settings \"9600,9,Q,1\": the data bits \"9\" are not 5, 6, 7 or 8");
    QTest::newRow("settings: parity wrong")
        << QStringList{"receive", "--settings", "9600,8,Q,1", "f"}
        << QByteArray("the parity \"Q\" is not N, E, O, M or S");
    QTest::newRow("settings: stop bits wrong")
        << QStringList{"send", "--settings", "9600,8,E,3", "f"}
        << QByteArray("the stop bits \"3\" are not 1, 1.5 or 2");
    QTest::newRow("settings: handshake wrong")
        << QStringList{"send", "--settings", "9600,8,E,1,Z", "f"}
        << QByteArray("the handshake \"Z\" is not X, P or N");
    QTest::newRow("settings: baud rate too short")
        << QStringList{"send", "--settings", "96,8,E,1", "f"} << QByteArray("the baud rate");
    // A settings string with a field missing names the parity field in its message.
    QTest::newRow("settings: a field missing")
        << QStringList{"receive", "--settings", "9600,8,E", "f"} << QByteArray("Parity Error");
    // Line options: the option and its value named, with what it takes.
    QTest::newRow("leader not a number")
        << QStringList{"send", "--leader", "ten", "f"}
        << QByteArray("--leader \"ten\": it takes a whole number of NULs from 0 to 10000");
    QTest::newRow("trailer too long") << QStringList{"send", "--trailer", "10001", "f"}
                                      << QByteArray("--trailer \"10001\": it takes a whole number");
    QTest::newRow("line end unknown") << QStringList{"send", "--line-end", "crcr", "f"}
                                      << QByteArray("--line-end \"crcr\": it takes CRLF, LF or CR");
    QTest::newRow("XON of two characters") << QStringList{"send", "--xon", "ab", "f"}
                                           << QByteArray("--xon \"ab\": it takes one character");
    QTest::newRow("XOFF the same as XON")
        << QStringList{"send", "--xon", "A", "--xoff", "A", "f"}
        << QByteArray("--xoff \"A\": it takes one character other than the XON");
    QTest::newRow("line end without value")
        << QStringList{"send", "f", "--line-end"} << QByteArray("--line-end needs a value");
    QTest::newRow("end at percent is not a send option")
        << QStringList{"send", "--end-at-percent", "f"}
        << QByteArray("unknown option --end-at-percent");
    QTest::newRow("leader is not a receive option")
        << QStringList{"receive", "--leader", "3", "f"} << QByteArray("unknown option --leader");
    // Whole numbers only: text, negative, fractional, too large and empty delays are each refused
    // with the same message, the value quoted.
    for (const char *delay : {"abc", "-5", "1.5", "99999999999999", ""}) {
        QTest::addRow("char delay \"%s\"", delay)
            << QStringList{"send", "--char-delay", delay, "f"}
            << QByteArray("--char-delay \"") + delay +
                   "\": it takes a whole number of milliseconds";
    }
}

void TestTransferCommands::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, says);
    QTemporaryDir home;
    const DorvaneRun r = runDorvane(home.path(), args);
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.contains(says), r.err.constData());
    // Exactly one line on stderr: the usage error alone, with no start or end line.
    QCOMPARE(r.err.count('\n'), 1);
}

void TestTransferCommands::send_data()
{
    QTest::addColumn<QList<QByteArray>>("files");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("line");
    using Files = QList<QByteArray>;
    const QByteArray abc("A\r\nBB\r\nCCC\r\n");
    // With no footer option, the footer DC3 (0x13) goes out once after the file.
    QTest::newRow("three lines, footer DC3") << Files{abc} << QStringList{} << abc + "\x13";
    // The footer is sent once after all three files; the file "O2" has no line end of its own and
    // arrives followed by CR LF.
    QTest::newRow("footer once after three files")
        << Files{"O1\r\n", "O2", "O3\r\n"} << QStringList{"--footer", "\\x04%"}
        << QByteArray("O1\r\nO2\r\nO3\r\n\x04%");
    QTest::newRow("no footer, no delay")
        << Files{abc} << QStringList{"--no-footer", "--char-delay", "0"} << abc;
    const QByteArray binary = everyByteValue(2);
    // --binary sends the bytes as they are, with no footer.
    QTest::newRow("binary, zero bytes, no footer")
        << Files{binary} << QStringList{"--binary"} << binary;
    const QByteArray program("%\r\nO7 (BORE)\r\n(TOOL 4)\r\nN10 G0 X0\r\nN20 G1 Z-5\r\n"
                             "N30 X10\r\nN40 M30\r\n%\r\n");
    // The lines before the first N block stay; N10 and N20 are left out, and the send goes on from
    // N30.
    QTest::newRow("from block 30")
        << Files{program} << QStringList{"--from-block", "30"}
        << QByteArray("%\r\nO7 (BORE)\r\n(TOOL 4)\r\nN30 X10\r\nN40 M30\r\n%\r\n\x13");
    // N010 is block 10, the program's first block, so the whole program goes out.
    QTest::newRow("from block N010, written with a zero")
        << Files{program} << QStringList{"--from-block", "N010"} << program + "\x13";
}

void TestTransferCommands::send()
{
    QFETCH(QList<QByteArray>, files);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, line);
    Sim sim({});
    QVERIFY2(sim.isUp(), sim.failure());
    QTemporaryDir home;
    QStringList paths;
    for (qsizetype i = 0; i < files.size(); ++i)
        paths << put(home, QStringLiteral("P%1.NUM").arg(i), files[i]);
    const DorvaneRun r =
        runDorvane(home.path(), QStringList{"send", "--port", sim.url(), "--settings", kSettings} +
                                    options + paths);
    QCOMPARE(r.status, 0);
    // The start and the end line only.
    const QList<QByteArray> said = r.err.trimmed().split('\n');
    QCOMPARE(said.size(), 2);
    QVERIFY2(said[0].startsWith("dorvane send: COM" + sim.url().toLatin1() + ": (device server "),
             said[0].constData());
    // The files' bytes: the footer is not counted.
    qsizetype footer = 1;
    if (options.contains("--no-footer") || options.contains("--binary"))
        footer = 0;
    else if (const qsizetype at = options.indexOf("--footer"); at >= 0)
        footer = unescapeText(options[at + 1])->size();
    QVERIFY2(said[1].startsWith("dorvane send: " + QByteArray::number(line.size() - footer) +
                                " bytes sent in "),
             said[1].constData());
    QVERIFY2(said[1].endsWith(" s: done"), said[1].constData());
    QCOMPARE(sim.received(), line);
}

// A restart from a block that the program does not hold is refused before anything goes out.
void TestTransferCommands::sendFromMissingBlockSendsNothing()
{
    Sim sim({});
    QVERIFY2(sim.isUp(), sim.failure());
    QTemporaryDir home;
    const QString path = put(home, "O7.NUM", "%\r\nO7\r\nN10 G0 X0\r\nN20 M30\r\n%\r\n");
    const DorvaneRun r = runDorvane(home.path(), {"send", "--port", sim.url(), "--settings",
                                                  kSettings, "--from-block", "15", path});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains("15"), r.err.constData());
    // The refusal comes before the port is used, so the control stored nothing.
    QCOMPARE(sim.received(), QByteArray());
}

void TestTransferCommands::sendWithLineOptions_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("serial"); // lines of the settings file's [Serial] section
    QTest::addColumn<QStringList>("sim");   // options of the simulated control
    QTest::addColumn<QByteArray>("line");

    // The same short program with LF-only and with CR LF line ends; the expected line is built
    // from these pieces.
    const QByteArray linux("%\nO1\nM30\n%\n");
    const QByteArray crlf("%\r\nO1\r\nM30\r\n%\r\n");
    const QByteArray dc3("\x13");
    const QByteArray nuls(4, '\0');
    QTest::newRow("leader") << crlf << QStringList{"--leader", "4"} << QByteArray() << QStringList{}
                            << nuls + crlf + dc3;
    QTest::newRow("trailer") << crlf << QStringList{"--trailer", "4"} << QByteArray()
                             << QStringList{} << crlf + dc3 + nuls;
    QTest::newRow("line end CR LF from a Linux file")
        << linux << QStringList{"--line-end", "crlf"} << QByteArray() << QStringList{}
        << crlf + dc3;
    QTest::newRow("line end LF") << crlf << QStringList{"--line-end", "lf"} << QByteArray()
                                 << QStringList{} << linux + dc3;
    QTest::newRow("line end CR") << linux << QStringList{"--line-end", "cr"} << QByteArray()
                                 << QStringList{} << QByteArray("%\rO1\rM30\r%\r") + dc3;
    // The simulated control sends DC1 200 ms after the port opens, and only then does the program
    // go out.
    QTest::newRow("start on XON") << crlf << QStringList{"--start-on-xon"} << QByteArray()
                                  << QStringList{"--on-open", "\\x11", "--on-open-after", "200"}
                                  << crlf + dc3;
    // With XON 0x05 and XOFF 0x06, the DC3 that the control sends on opening is ordinary data and
    // does not stop the send.
    QTest::newRow("own XON and XOFF for handshake X: DC3 does not hold it")
        << crlf << QStringList{"--settings", kSettings + ",X", "--xon", "\\x05", "--xoff", "\\x06"}
        << QByteArray() << QStringList{"--on-open", "\\x13"} << crlf + dc3;
    // The control sends DC3, DC1 and then G; only G, the XON chosen here, starts the send, and the
    // footer is still the DC3.
    QTest::newRow("all together")
        << linux << QStringList{"--settings", kSettings + ",X", "--leader", "4", "--trailer",
                                "4",          "--start-on-xon", "--xon",    "G", "--xoff",
                                "H",          "--line-end",     "crlf"}
        << QByteArray() << QStringList{"--on-open", "\\x13\\x11G", "--on-open-after", "200"}
        << nuls + crlf + dc3 + nuls;
    QTest::newRow("all from the settings file")
        << linux << QStringList{"--settings", kSettings + ",X"}
        << QByteArray("Leader=4\nTrailer=4\nStartOnXon=1\nXon=G\nXoff=H\nLineEnd=CRLF\n")
        << QStringList{"--on-open", "\\x13\\x11G", "--on-open-after", "200"}
        << nuls + crlf + dc3 + nuls;
    // A command-line option wins over the same key in the settings file: Leader=4 and LineEnd=CR
    // give way to --leader 0 and --line-end lf.
    QTest::newRow("an option before the settings file's key")
        << crlf << QStringList{"--leader", "0", "--line-end", "lf"}
        << QByteArray("Leader=4\nLineEnd=CR\n") << QStringList{} << linux + dc3;
}

// Each line option alone and all together, from the command line and from the settings file,
// byte for byte at the simulated control.
void TestTransferCommands::sendWithLineOptions()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, serial);
    QFETCH(QStringList, sim);
    QFETCH(QByteArray, line);
    Sim control(sim);
    QVERIFY2(control.isUp(), control.failure());
    QTemporaryDir home;
    // The settings file is written only for rows that give [Serial] lines.
    if (!serial.isEmpty())
        put(home, "dorvane.INI", "[Serial]\n" + serial);
    const QString path = put(home, "P.NUM", file);
    QStringList args{"send", "--port", control.url()};
    // The default settings are added only when the row does not bring its own, such as a handshake
    // X.
    if (!options.contains("--settings"))
        args << "--settings" << kSettings;
    const DorvaneRun r = runDorvane(home.path(), args + options + QStringList{path});
    QVERIFY2(r.status == 0, r.err.constData());
    QCOMPARE(control.received(), line);
}

// A send that starts on the control's XON waits for it, saying so, until Ctrl+C; nothing has
// gone out.
void TestTransferCommands::sendStartingOnXonEndsAtCtrlC()
{
    Sim sim({});
    QVERIFY2(sim.isUp(), sim.failure());
    QTemporaryDir home;
    const QString path = put(home, "P.NUM", "%\r\nO1\r\n%\r\n");
    // The leader of 10 NULs must also wait for XON, so an empty reception shows that nothing at
    // all went out.
    Dorvane send(home.path(), {"send", "--port", sim.url(), "--settings", kSettings,
                               "--start-on-xon", "--leader", "10", path});
    QByteArray err;
    // The stderr seen so far is kept, since each err() call returns only new output.
    QVERIFY2(send.waitUntil([&] {
        return (err += send.err()).contains("waiting: the control has not sent XON to start yet");
    }),
             err.constData());
    send.interrupt();
    // Ctrl+C ends the send with status 1.
    QCOMPARE(send.status(), 1);
    err += send.err();
    QVERIFY2(err.contains("stopped by Ctrl+C"), err.constData());
    QCOMPARE(sim.received(), QByteArray());
}

void TestTransferCommands::sendHeldByCtsStopsOnCtrlC()
{
    // The control takes three characters, then holds CTS off: the send waits for it.
    Sim sim({"--cts-off-after", "3"});
    QVERIFY2(sim.isUp(), sim.failure());
    QTemporaryDir home;
    const QByteArray program = slowProgram('1');
    const QString path = put(home, "P.NUM", program);
    Dorvane send(home.path(), {"send", "--port", sim.url(), "--settings", kSettings, path});
    // Three characters at the control show that the send began before CTS went off.
    QVERIFY2(send.waitUntil([&] { return sim.received().size() >= 3; }), send.err().constData());
    send.interrupt();
    QCOMPARE(send.status(), 1);
    const QByteArray received = sim.received();
    // What arrived is a strict beginning of the program: the rest stayed behind while CTS was off.
    QVERIFY2(received.size() < program.size() && program.startsWith(received),
             received.constData());
}

void TestTransferCommands::heldTransfersSayWhatTheyWaitFor_data()
{
    QTest::addColumn<bool>("receive");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QByteArray>("wait");
    QTest::addColumn<QByteArray>("end");
    QTest::newRow("send, CTS held off")
        << false << kSettings
        << QByteArray("dorvane send: waiting: the control holds CTS off (use handshake N or X if "
                      "it has no CTS line)")
        << QByteArray(" bytes sent in ");
    // The receive row waits for the control's sending, which the simulator delays by a minute.
    QTest::newRow("receive, nothing comes")
        << true << kSettings << QByteArray("dorvane receive: waiting for the control to send\n")
        << QByteArray("dorvane receive: 0 bytes received in ");
}

// A control that holds the transfer: after the start line, once the transfer has made no
// progress for two seconds, one line says what it waits for; after Ctrl+C the end line says
// what went out and where the data is.
void TestTransferCommands::heldTransfersSayWhatTheyWaitFor()
{
    QFETCH(bool, receive);
    QFETCH(QString, settings);
    QFETCH(QByteArray, wait);
    QFETCH(QByteArray, end);
    QTemporaryDir home;
    // The same file is the program to send and, for the receive row, the file the control sends.
    const QString source = put(home, "source.bin", slowProgram('1'));
    // The sending control waits a minute before it sends; the receiving one takes three
    // characters, then holds CTS off.
    Sim sim(receive ? QStringList{"--send-file", source, "--delay", "60000"}
                    : QStringList{"--cts-off-after", "3"});
    QVERIFY2(sim.isUp(), sim.failure());
    const QString target = put(home, "T.NUM", "old program");
    Dorvane d(home.path(), {receive ? "receive" : "send", "--port", sim.url(), "--settings",
                            settings, receive ? target : source});
    QByteArray err;
    QVERIFY2(d.waitUntil([&] { return (err += d.err()).contains(wait); }), err.constData());
    d.interrupt();
    QCOMPARE(d.status(), 1);
    err += d.err();
    const QList<QByteArray> said = err.trimmed().split('\n');
    // Exactly three lines: the start line, the single waiting line and the end line.
    QCOMPARE(said.size(), 3);
    const QByteArray command = receive ? "dorvane receive: " : "dorvane send: ";
    QVERIFY2(said[0].startsWith(command + "COM" + sim.url().toLatin1() + ": (device server "),
             said[0].constData());
    QVERIFY2(said[2].startsWith(command) && said[2].contains(end) &&
                 said[2].contains("stopped by Ctrl+C"),
             said[2].constData());
    if (receive) {
        // A stopped reception leaves the target as it was and says that the data is in Temp.bin in
        // the program folder.
        QVERIFY2(said[2].contains(QFileInfo(target).fileName().toLatin1() + " is unchanged") &&
                     said[2].contains(home.filePath("Temp.bin").toLocal8Bit()),
                 said[2].constData());
    } else {
        // The characters the control took before it held CTS off, and those on their way.
        QVERIFY2(said[2].contains(" in " + source.toLocal8Bit() + "; the rest") &&
                     said[2].contains(source.toLocal8Bit()),
                 said[2].constData());
    }
}

void TestTransferCommands::portFailuresSayWhy_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QByteArray>("says");
    QTest::newRow("COM name of an unplugged adapter")
        << "COM1" << QByteArray("COM open Error COM1:\n/dev/ttyUSB97: no such device\n");
    QTest::newRow("not a terminal")
        << "/dev/null" << QByteArray("COM open Error COM/dev/null:\n/dev/null: not a terminal");
}

// The command line's message is the window's: the device tried, why, and where to look.
void TestTransferCommands::portFailuresSayWhy()
{
    QFETCH(QString, port);
    QFETCH(QByteArray, says);
    QTemporaryDir home;
    // Written for both rows; only the COM1 row uses the mapping.
    put(home.filePath("dorvane.INI"), "[Ports]\nCOM1=/dev/ttyUSB97\n");
    const DorvaneRun r = runDorvane(home.path(), {"send", "--port", port, "--settings", kSettings,
                                                  put(home, "P.NUM", "%\r\n")});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains(says), r.err.constData());
    QVERIFY2(r.err.contains("\"dorvane ports\" lists"), r.err.constData());
    // " s: " appears only in an end line, so its absence shows that no transfer was reported.
    QVERIFY2(!r.err.contains(" s: "), r.err.constData()); // no transfer, no end line
}

// The control drops CTS every 150 ms for 50 ms while a program of half a second goes out: the
// send waits at each drop and goes on, and the control gets every character once, in order.
void TestTransferCommands::sendAcrossCtsDrops()
{
    Sim sim({"--cts-drop-every", "150", "--cts-drop-for", "50"});
    QVERIFY2(sim.isUp(), sim.failure());
    QTemporaryDir home;
    QByteArray program = "%\r\nO2\r\n";
    // Numbered blocks are added until the program reaches 6000 bytes, a little over half a second
    // at 11520 characters a second.
    for (int n = 1; program.size() < 6000; ++n)
        program += "N" + QByteArray::number(n) + " G01 X" + QByteArray::number(n % 97) + ".5\r\n";
    const QString path = put(home, "P.NUM", program);
    const DorvaneRun r = runDorvane(
        home.path(), {"send", "--port", sim.url(), "--settings", kSettings, "--no-footer", path});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.err.endsWith(" s: done\n"), r.err.constData());
    QCOMPARE(sim.received(), program);
    // The drops came while the line was busy, and CTS held the line back: what arrived during
    // one was at most what the line held when CTS went off (the control's input buffer, 256
    // characters), not the 576 that 50 ms of the line carry.
    const QByteArray said = sim.stopAndOutput();
    const QRegularExpressionMatch m =
        QRegularExpression("CTS dropped (\\d+) times; at most (\\d+) characters")
            .match(QString::fromLatin1(said));
    QVERIFY2(m.hasMatch(), said.constData());
    const int during = m.captured(2).toInt();
    // At least three drops fit in half a second at one drop every 150 ms. The 576 in the comment
    // above is 11520 characters a second (115200 baud, ten bits per character) times 0.05 s.
    QVERIFY2(m.captured(1).toInt() >= 3 && during > 0 && during <= 256, said.constData());
}

void TestTransferCommands::receive_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("stored");
    // The NULs and junk before the header % are dropped, and so is the % itself, but the rest of
    // its line is kept. LF endings are stored as CR LF. After the footer DC3, nothing is stored
    // until the next %. The last line, with no line end, is stored with one.
    QTest::newRow("NUL leader, LF-only lines, header, footer, later header, last line")
        << QByteArray(3, '\0') + "junk%\nO1\nM30\x13 rest\nnoise\n%O2\r\n%"
        << QStringList{"--header", "%"} << QByteArray("\r\nO1\r\nM30\r\nO2\r\n%\r\n");
    // With no header, storing stops at the footer character within its line and starts again on
    // the next line.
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
    const QString source = put(home, "source.bin", sent);
    Sim sim({"--send-file", source});
    QVERIFY2(sim.isUp(), sim.failure());
    const QString target = put(home, "T.NUM", "old program");
    const DorvaneRun r = runDorvane(
        home.path(), QStringList{"receive", "--port", sim.url(), "--settings", kSettings} +
                         options + QStringList{target});
    QCOMPARE(r.status, 0);
    // The start and the end line only.
    const QList<QByteArray> said = r.err.trimmed().split('\n');
    QCOMPARE(said.size(), 2);
    QVERIFY2(said[0].startsWith("dorvane receive: COM"), said[0].constData());
    // The count is every byte that came over the line, dropped bytes included, not the size of the
    // stored file.
    QVERIFY2(said[1].startsWith("dorvane receive: " + QByteArray::number(sent.size()) +
                                " bytes received in ") &&
                 said[1].endsWith(" s: done"),
             said[1].constData());
    // The old target is replaced by what was stored.
    QCOMPARE(readFile(target), stored);
}

void TestTransferCommands::receiveEndsAtTheClosingPercent_data()
{
    QTest::addColumn<QByteArray>("program");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("serial"); // lines of the settings file's [Serial] section
    QTest::addColumn<QByteArray>("stored");
    const QByteArray program("%\r\nO1\r\nN10 G0 X0\r\nM30\r\n%\r\n");
    QTest::newRow("second % line")
        << program << QStringList{"--end-at-percent"} << QByteArray() << program;
    QTest::newRow("footer") << QByteArray("O1\r\nM30\x13\r\n") << QStringList{"--end-at-percent"}
                            << QByteArray() << QByteArray("O1\r\nM30\r\n");
    QTest::newRow("from the settings file")
        << program << QStringList{} << QByteArray("EndAtPercent=1\n") << program;
}

// A control that keeps the line busy after its program (a long tape trailer of NULs): with end
// at %, the reception ends at the line that closes the program, and has read only part of the
// trailer when it does.
void TestTransferCommands::receiveEndsAtTheClosingPercent()
{
    QFETCH(QByteArray, program);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, serial);
    QFETCH(QByteArray, stored);
    QTemporaryDir home;
    // 30000 NULs follow the program, about 2.6 s of line at 115200 baud, so a reception that read
    // them all would show.
    const QByteArray sent = program + QByteArray(30000, '\0');
    Sim sim({"--send-file", put(home, "source.bin", sent)});
    QVERIFY2(sim.isUp(), sim.failure());
    if (!serial.isEmpty())
        put(home, "dorvane.INI", "[Serial]\n" + serial);
    const QString target = put(home, "T.NUM", "old program");
    const DorvaneRun r = runDorvane(
        home.path(), QStringList{"receive", "--port", sim.url(), "--settings", kSettings} +
                         options + QStringList{target});
    QVERIFY2(r.status == 0, r.err.constData());
    QCOMPARE(readFile(target), stored);
    const QList<QByteArray> said = r.err.trimmed().split('\n');
    QCOMPARE(said.size(), 2);
    const QByteArray prefix("dorvane receive: ");
    QVERIFY2(said[1].startsWith(prefix), said[1].constData());
    // The first word after the prefix is the byte count; a line without one gives 0, which fails
    // the next check.
    const qint64 came = said[1].mid(prefix.size()).split(' ').value(0).toLongLong();
    // At least the whole program, but less than the program and its trailer.
    QVERIFY2(came >= program.size() && came < sent.size(), said[1].constData());
}

void TestTransferCommands::receiveOntoAFullDiskIsTold()
{
    // A file system with no room, as the user's file-size limit of 0 makes it: the first
    // write of the reception fails. The operator is told, the old target stays, and the
    // program ends by itself (the limit's signal would otherwise kill it without a word).
#if defined(__SANITIZE_THREAD__)
    QSKIP("the thread sanitizer's runtime itself cannot start under a file-size limit of 0");
#endif
    QTemporaryDir home;
    Sim sim({});
    QVERIFY2(sim.isUp(), sim.failure());
    const QString target = put(home, "T.NUM", "old program");
    QProcess receive;
    receive.setProcessEnvironment(dorvaneEnvironment());
    // The modifier runs in the child before exec, so only the started command has the limit of 0
    // bytes.
    receive.setChildProcessModifier([] {
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &none);
    });
    receive.start(DORVANE_BINARY, {"--home", home.path(), "receive", "--port", sim.url(),
                                   "--settings", kSettings, target});
    QVERIFY(receive.waitForFinished(kWaitMs));
    const QByteArray err = receive.readAllStandardError();
    QCOMPARE(receive.exitStatus(), QProcess::NormalExit);
    QCOMPARE(receive.exitCode(), 1);
    // The message must say both what failed and that the target is unchanged.
    QVERIFY2(err.contains("Cannot write the temporary file") && err.contains("unchanged"),
             err.constData());
    QCOMPARE(readFile(target), QByteArray("old program"));
}

void TestTransferCommands::receiveStoppedByCtrlCLeavesTarget()
{
    QTemporaryDir home;
    const QByteArray program = slowProgram('1');
    // At 1200 baud the 366-byte program takes about three seconds, which leaves time to stop it
    // part way.
    Sim sim({"--baud", "1200", "--send-file", put(home, "source.bin", program)});
    QVERIFY2(sim.isUp(), sim.failure());
    const QString target = put(home, "T.NUM", "old program");
    const QString temp = home.filePath("Temp.bin");
    Dorvane receive(home.path(), {"receive", "--port", sim.url(), "--settings", kSettings, target});
    // Ctrl+C once the first lines have come, with the rest still on its way.
    QVERIFY2(receive.waitUntil([&] { return QFileInfo(temp).size() > 0; }),
             receive.err().constData());
    receive.interrupt();
    QCOMPARE(receive.status(), 1);
    QCOMPARE(readFile(target), QByteArray("old program"));
    // What arrived is in the temporary file: whole lines as sent, the last one perhaps cut
    // short by the stop.
    const QByteArray arrived = readFile(temp);
    // The search starts before the last byte, so the last line is cut off even if it ended. For
    // example, for "%\r\nO1\r\nN1" the last '\n' before index 7 is at index 6, so the first 7
    // bytes are kept.
    const QByteArray wholeLines = arrived.left(arrived.lastIndexOf('\n', arrived.size() - 2) + 1);
    QVERIFY2(arrived.startsWith("%\r\n") && arrived.size() < program.size() &&
                 program.startsWith(wholeLines),
             arrived.constData());
}

// Two `dorvane receive` into one program folder: the second is refused with a message that
// names the temporary file, and changes neither the first one's data nor its own target.
void TestTransferCommands::secondReceptionIntoOneFolderRefused()
{
    QTemporaryDir home;
    const QByteArray first = slowProgram('1');
    const QByteArray second = slowProgram('2');
    // The first control runs at 1200 baud, so its reception still holds Temp.bin while the second
    // one starts.
    Sim simFirst({"--baud", "1200", "--send-file", put(home, "first.bin", first)});
    QVERIFY2(simFirst.isUp(), simFirst.failure());
    Sim simSecond({"--send-file", put(home, "second.bin", second)});
    QVERIFY2(simSecond.isUp(), simSecond.failure());
    const QString target1 = put(home, "T1.NUM", "old program 1");
    const QString target2 = put(home, "T2.NUM", "old program 2");
    const QString temp = home.filePath("Temp.bin");

    Dorvane receive1(home.path(),
                     {"receive", "--port", simFirst.url(), "--settings", kSettings, target1});
    QVERIFY2(receive1.waitUntil([&] { return QFileInfo(temp).size() > 0; }),
             receive1.err().constData());

    const DorvaneRun r2 = runDorvane(
        home.path(), {"receive", "--port", simSecond.url(), "--settings", kSettings, target2});
    // The second reception fails with status 1 and names Temp.bin as in use.
    QCOMPARE(r2.status, 1);
    QVERIFY2(r2.err.contains("in use") && r2.err.contains(temp.toLocal8Bit()), r2.err.constData());
    QCOMPARE(readFile(target2), QByteArray("old program 2"));
    const QByteArray sofar = readFile(temp);
    // The first reception's data so far is a beginning of its program: the refused second one
    // wrote nothing into it.
    QVERIFY2(!sofar.isEmpty() && first.startsWith(sofar), sofar.constData());

    QCOMPARE(receive1.status(), 0);
    const QByteArray said1 = receive1.err();
    QVERIFY2(said1.count('\n') == 1 && said1.endsWith(" s: done\n"), said1.constData());
    QCOMPARE(readFile(target1), first);
    // After a finished reception, Temp.bin holds the same bytes as the target.
    QCOMPARE(readFile(temp), first);
    QCOMPARE(readFile(target2), QByteArray("old program 2"));
}

void TestTransferCommands::engineOverTheNetworkBothWays()
{
    // 1024 bytes, four passes of every byte value, in both directions.
    const QByteArray all = everyByteValue(4);
    QTemporaryDir home;
    const QString source = put(home, "source.bin", all);
    Sim sim({"--send-file", source});
    QVERIFY2(sim.isUp(), sim.failure());

    ScriptedOperator op;
    const ProgramFolder folder(home.path(), QStringLiteral("dorvane"));
    // The port gets its device from the factory for this program folder, so the simulator's URL is
    // opened the same way the commands open it.
    SerialPort port(op, defaultDeviceFactory(folder));
    MonitorModel monitor;
    LiveTransferValues::Values v;
    v.port = sim.url();
    v.settings = kSettings;
    // ascii false sends and stores the bytes unchanged.
    v.ascii = false;
    LiveTransferValues snapshot(v);
    TransferContext c{op, port, monitor, snapshot, folder};

    // The send is checked first; the simulator then sends back the same source file for
    // ReceiveFile.
    QCOMPARE(SendFile(c, source, true), TransferResult::Done);
    QCOMPARE(sim.received(), all);
    // The monitor counts the bytes sent and received, which must match the data exactly.
    QCOMPARE(monitor.snapshot().txCount, all.size());

    const QString target = home.filePath(QStringLiteral("T.bin"));
    QCOMPARE(ReceiveFile(c, target), TransferResult::Done);
    QCOMPARE(readFile(target), all);
    QCOMPARE(monitor.snapshot().rxCount, all.size());
    // A clean run in both directions puts no message to the operator.
    QVERIFY(op.messages().isEmpty());
}

void TestTransferCommands::demo()
{
    QTemporaryDir home;
    QProcess p;
    p.setProcessEnvironment(dorvaneEnvironment());
    p.start(DORVANE_BINARY, {"--home", home.path(), "demo"});
    QVERIFY(p.waitForFinished(kWaitMs));
    QCOMPARE(p.exitCode(), 0);
    // The demo sends DemoSent.NUM and stores what comes back as DemoReceived.NUM in the program
    // folder, and the two files must be identical.
    QVERIFY(p.readAllStandardOutput().contains("Both ways byte-exact."));
    QCOMPARE(readFile(home.filePath("DemoReceived.NUM")), readFile(home.filePath("DemoSent.NUM")));
}

QTEST_GUILESS_MAIN(TestTransferCommands)
#include "tst_transfercommands.moc"
