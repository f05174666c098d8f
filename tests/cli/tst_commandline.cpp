/*
 * Runs the dorvane binary as a separate process through `runDorvane` and checks its exit status,
 * stdout and stderr. Help and version exit with 0 on stdout. Usage errors exit with 2 and print a
 * single stderr line that names the offending argument and points to the command's own help.
 * Starting with no display available must also end with status 2 and that kind of single line.
 */
#include "support/RunDorvane.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

// The program's own options and the start without a display, run as a separate process.
class TestCommandLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void options_data();
    void options();
    void commandHelpAndUsageErrors_data();
    void commandHelpAndUsageErrors();
    void noDisplayExitsWithStatusTwo();
};

namespace {

} // namespace

// An empty expected text matches any output, so each row only checks the stream it names.
void TestCommandLine::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("outContains");
    QTest::addColumn<QByteArray>("errContains");
    QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("Dorvane 1.0\n")
                             << QByteArray();
    QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("Usage: dorvane")
                          << QByteArray();
    QTest::newRow("help names the restart from a block")
        << QStringList{"--help"} << 0 << QByteArray("[--from-block N] FILE...") << QByteArray();
    QTest::newRow("unknown option")
        << QStringList{"--frobnicate"} << 2 << QByteArray() << QByteArray("--frobnicate");
    QTest::newRow("unknown command")
        << QStringList{"frobnicate"} << 2 << QByteArray() << QByteArray("frobnicate");
    // `--home` as the last argument has no folder after it, which is a usage error naming the
    // option.
    QTest::newRow("home without folder")
        << QStringList{"--home"} << 2 << QByteArray() << QByteArray("--home");
}

void TestCommandLine::options()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QByteArray, outContains);
    QFETCH(QByteArray, errContains);
    // Runs with the caller's environment and no `--home`; the other tests give each run a
    // temporary home instead.
    const DorvaneRun r = runDorvane(args, QProcessEnvironment::systemEnvironment());
    QCOMPARE(r.status, status);
    QVERIFY2(r.out.contains(outContains), r.out.constData());
    QVERIFY2(r.err.contains(errContains), r.err.constData());
}

void TestCommandLine::commandHelpAndUsageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");     // what stdout starts with; empty: nothing on stdout
    QTest::addColumn<QByteArrayList>("err"); // what the one line of stderr holds
    // Every command explains itself on stdout.
    for (const char *command :
         {"send", "receive", "split", "ports", "demo", "sim", "ppr", "serve"}) {
        // One row per command, named after the command through the format string.
        QTest::addRow("%s --help", command)
            << QStringList{command, "--help"} << 0 << QByteArray("Usage: dorvane ") + command
            << QByteArrayList{};
    }
    QTest::newRow("send -h") << QStringList{"send", "-h"} << 0 << QByteArray("Usage: dorvane send")
                             << QByteArrayList{};
    // `--help` wins even among other options and a target, giving status 0 and the receive help.
    QTest::newRow("help among other arguments")
        << QStringList{"receive", "--binary", "--help", "target"} << 0
        << QByteArray("Usage: dorvane receive") << QByteArrayList{};
    QTest::newRow("the top level names the commands' help")
        << QStringList{"--help"} << 0 << QByteArray("Usage: dorvane") << QByteArrayList{};
    // A usage error names the command's help, on one line of stderr.
    for (const char *command :
         {"send", "receive", "split", "ports", "demo", "sim", "ppr", "serve"}) {
        // A file argument is given so the unknown option is the only usage error on the line.
        QTest::addRow("%s --frobnicate", command)
            << QStringList{command, "--frobnicate", "file"} << 2 << QByteArray()
            << QByteArrayList{QByteArray("dorvane ") + command + ": ", "--frobnicate",
                              QByteArray("(see 'dorvane ") + command + " --help')"};
    }
    QTest::newRow("ports with an argument")
        << QStringList{"ports", "COM1"} << 2 << QByteArray()
        << QByteArrayList{"takes no arguments", "(see 'dorvane ports --help')"};
    QTest::newRow("send without a file")
        << QStringList{"send"} << 2 << QByteArray()
        << QByteArrayList{"no file to send", "(see 'dorvane send --help')"};
    QTest::newRow("split without a file")
        << QStringList{"split"} << 2 << QByteArray()
        << QByteArrayList{"which file?", "(see 'dorvane split --help')"};
    // Shared arguments for the three sim rows below; each row adds a different CTS-drop
    // combination.
    const QStringList sim{"sim", "--listen", "127.0.0.1:0"};
    QTest::newRow("sim: a CTS drop period without its length")
        << sim + QStringList{"--cts-drop-every", "100"} << 2 << QByteArray()
        << QByteArrayList{"go together", "(see 'dorvane sim --help')"};
    QTest::newRow("sim: a CTS drop length without its period")
        << sim + QStringList{"--cts-drop-for", "10"} << 2 << QByteArray()
        << QByteArrayList{"go together", "(see 'dorvane sim --help')"};
    // A drop as long as its period is refused: the length must be shorter than the period.
    QTest::newRow("sim: CTS dropped for as long as its period")
        << sim + QStringList{"--cts-drop-every", "100", "--cts-drop-for", "100"} << 2
        << QByteArray() << QByteArrayList{"shorter than", "(see 'dorvane sim --help')"};
}

void TestCommandLine::commandHelpAndUsageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArrayList, err);
    QTemporaryDir home;
    // `--home` comes before the command, so each row runs in a fresh temporary folder.
    const DorvaneRun r = runDorvane(QStringList{"--home", home.path()} + args,
                                    QProcessEnvironment::systemEnvironment());
    QVERIFY2(r.status == status, r.err.constData());
    // `startsWith` accepts any output for an empty expectation, so the `isEmpty` comparison is
    // what requires stdout to stay empty.
    QVERIFY2(r.out.startsWith(out) && out.isEmpty() == r.out.isEmpty(), r.out.constData());
    // The top-level help must also point to each command's own help.
    if (args == QStringList{"--help"})
        QVERIFY2(r.out.contains("'dorvane COMMAND --help'"), r.out.constData());
    // Exactly one line on stderr when words are expected there, none otherwise.
    QCOMPARE(r.err.count('\n'), err.isEmpty() ? 0 : 1);
    for (const QByteArray &words : err)
        QVERIFY2(r.err.contains(words), r.err.constData());
}

void TestCommandLine::noDisplayExitsWithStatusTwo()
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With all three display variables removed, no GUI platform is chosen from the environment.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    // With no command the program tries to open its windows, which must fail with status 2.
    const DorvaneRun r = runDorvane({"--home", home.path()}, env);
    QCOMPARE(r.status, 2);
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY2(r.err.contains("dorvane --help"), r.err.constData());
    QVERIFY(r.out.isEmpty());
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
