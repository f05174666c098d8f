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
    void noDisplayExitsWithStatusTwo();
};

namespace {

struct Result
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

Result runDorvane(const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(DORVANE_BINARY, args);
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

} // namespace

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
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2 << QByteArray()
                                    << QByteArray("--frobnicate");
    QTest::newRow("unknown command") << QStringList{"frobnicate"} << 2 << QByteArray()
                                     << QByteArray("frobnicate");
    QTest::newRow("home without folder") << QStringList{"--home"} << 2 << QByteArray()
                                         << QByteArray("--home");
}

void TestCommandLine::options()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QByteArray, outContains);
    QFETCH(QByteArray, errContains);
    const Result r = runDorvane(args, QProcessEnvironment::systemEnvironment());
    QCOMPARE(r.status, status);
    QVERIFY2(r.out.contains(outContains), r.out.constData());
    QVERIFY2(r.err.contains(errContains), r.err.constData());
}

void TestCommandLine::noDisplayExitsWithStatusTwo()
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    const Result r = runDorvane({"--home", home.path()}, env);
    QCOMPARE(r.status, 2);
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY2(r.err.contains("dorvane --help"), r.err.constData());
    QVERIFY(r.out.isEmpty());
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
