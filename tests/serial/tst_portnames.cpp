/*
 * Checks how resolvePortName turns a name of the form COM…: into a device path, a device-server
 * host and port, the simulated control or nothing. It also checks that extraPortChoices lists
 * device paths before a final "sim", and that the program's ports command prints the settings
 * mappings. Each test writes its settings into a fresh temporary home, so no run sees another's
 * port mappings.
 */
#include "core/ProgramFolder.h"
#include "serial/PortNames.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// What a port name stands for, with the settings' "Ports" section, and `dorvane ports`.
class TestPortNames : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void resolve_data();
    void resolve();
    void extraChoicesEndWithSim();
    void portsCommand();
};

namespace {

// The mappings include a lower-case key (com4) and an address with no port (COM6), so that key
// case and broken addresses can be checked. A failed QVERIFY here only returns from this helper;
// the failure is recorded and the calling test keeps running.
void writeSettings(const ProgramFolder &folder)
{
    QFile ini(folder.settingsFile());
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Serial]\nPort=2\n[Ports]\nCOM2=/dev/null\nCOM3=rfc2217://10.0.0.7:4001\n"
              "com4=sim\nCOM5=/dev/zero\nCOM6=rfc2217://nohost\n");
}

} // namespace

void TestPortNames::resolve_data()
{
    QTest::addColumn<QString>("portName");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("where"); // device path, or host:port
    const int none = int(PortTarget::Kind::None);
    const int tty = int(PortTarget::Kind::Tty);
    const int net = int(PortTarget::Kind::Network);
    const int sim = int(PortTarget::Kind::Simulated);
    QTest::newRow("sim") << "COMsim:" << sim << "";
    QTest::newRow("device path") << "COM/dev/null:" << tty << "/dev/null";
    // A path under /dev is not enough on its own; the row expects None for a path that is not a
    // device.
    QTest::newRow("device path that is no device") << "COM/dev/shm:" << none << "";
    QTest::newRow("path outside /dev") << "COM/etc/passwd:" << none << "";
    QTest::newRow("device server") << "COMrfc2217://127.0.0.1:7000:" << net << "127.0.0.1:7000";
    QTest::newRow("device server by name")
        << "COMrfc2217://localhost:2217:" << net << "localhost:2217";
    // A device-server address must carry a port, or nothing resolves.
    QTest::newRow("device server without port") << "COMrfc2217://127.0.0.1:" << none << "";
    QTest::newRow("mapped to a device") << "COM2:" << tty << "/dev/null";
    QTest::newRow("mapped to a device server") << "COM3:" << net << "10.0.0.7:4001";
    QTest::newRow("mapped to sim, key in other case") << "COM4:" << sim << "";
    QTest::newRow("mapped to a broken address") << "COM6:" << none << "";
    // An unmapped number n falls back to /dev/ttyS(n-1), so COM1 gives /dev/ttyS0 and COM9 gives
    // /dev/ttyS8. The expected kind depends on whether that device exists on the machine running
    // the test.
    QTest::newRow("unmapped: ttyS of n-1") << "COM1:" << (QFile::exists("/dev/ttyS0") ? tty : none)
                                           << (QFile::exists("/dev/ttyS0") ? "/dev/ttyS0" : "");
    QTest::newRow("no ninth port") << "COM9:" << (QFile::exists("/dev/ttyS8") ? tty : none)
                                   << (QFile::exists("/dev/ttyS8") ? "/dev/ttyS8" : "");
    // Zero has no n-1 device, so it resolves to None.
    QTest::newRow("zero") << "COM0:" << none << "";
    QTest::newRow("empty port box") << "COM:" << none << "";
    QTest::newRow("anything else") << "COMfoo:" << none << "";
    // Without the COM prefix and the colon, even "sim" resolves to nothing.
    QTest::newRow("without COM") << "sim" << none << "";
}

void TestPortNames::resolve()
{
    QFETCH(QString, portName);
    QFETCH(int, kind);
    QFETCH(QString, where);
    QTemporaryDir home;
    const ProgramFolder folder(home.path(), QStringLiteral("dorvane"));
    writeSettings(folder);
    const PortTarget t = resolvePortName(portName, folder);
    QCOMPARE(int(t.kind), kind);
    // The device or host is compared only for kinds that carry one; for None and Simulated the
    // "where" column goes unchecked.
    if (t.kind == PortTarget::Kind::Tty)
        QCOMPARE(t.device, where);
    if (t.kind == PortTarget::Kind::Network)
        QCOMPARE(QStringLiteral("%1:%2").arg(t.host).arg(t.port), where);
}

void TestPortNames::extraChoicesEndWithSim()
{
    const QStringList choices = extraPortChoices();
    QVERIFY(!choices.isEmpty());
    QCOMPARE(choices.last(), QStringLiteral("sim"));
    // Every choice except the last must be a /dev path, and a failure prints the offending choice.
    for (qsizetype i = 0; i + 1 < choices.size(); ++i)
        QVERIFY2(choices[i].startsWith(QLatin1String("/dev/")), qPrintable(choices[i]));
}

void TestPortNames::portsCommand()
{
    QTemporaryDir home;
    const ProgramFolder folder(home.path(), QStringLiteral("dorvane"));
    writeSettings(folder);
    QProcess p;
    // --home points the program at the temporary folder, so it reads the [Ports] section written
    // above. The wait allows up to 20 seconds.
    p.start(DORVANE_BINARY, {"--home", home.path(), "ports"});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 0);
    const QByteArray out = p.readAllStandardOutput();
    // Mapped entries name their settings key in upper case, even though COM4 was written as com4.
    // The name is padded to a fixed column, and COMsim is listed without any settings source.
    QVERIFY2(out.contains("COM2:    /dev/null (settings [Ports] COM2)\n"), out.constData());
    QVERIFY2(out.contains("COM3:    device server 10.0.0.7 port 4001 (settings [Ports] COM3)\n"),
             out.constData());
    QVERIFY2(out.contains("COM4:    the simulated control (settings [Ports] COM4)\n"),
             out.constData());
    QVERIFY2(out.contains("COMsim:  the simulated control\n"), out.constData());
}

QTEST_GUILESS_MAIN(TestPortNames)
#include "tst_portnames.moc"
