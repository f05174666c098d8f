/*
 * Tests that a port that fails to open through the program's own device factory ends the transfer
 * with exactly one message. Each row writes a settings file mapping COM1 and COM2 to devices,
 * builds a serial port over a scripted operator, and runs a receive or a send on the row's port
 * text. Every row checks the same things: the result is Failed and the port stays closed. The
 * message's first line must match exactly, its second line must contain the row's reason, and its
 * last line must point to "dorvane ports".
 */
#include "core/ProgramFolder.h"
#include "serial/SerialPort.h"
#include "support/ScriptedOperator.h"
#include "support/TestFiles.h"
#include "transfer/DeviceFactory.h"
#include "transfer/MonitorModel.h"
#include "transfer/ReceiveFile.h"
#include "transfer/SendFile.h"
#include "transfer/LiveTransferValues.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

// A port that does not open says, after "COM open Error COMx:", which device was tried, why it
// did not open in plain words, and where the ports there are are listed; through the program's
// own factory, as the window and the command line open a port.
class TestPortFailures : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void saysWhyAndWhere_data();
    void saysWhyAndWhere();
};

namespace {

// A loopback port on which nothing listens: a device server that is switched off.
quint16 closedPort()
{
    // Listening on port 0 lets the system pick a free port; closing the server right after leaves
    // a port number where a connection is refused.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        qFatal("cannot listen on loopback");
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace

void TestPortFailures::saysWhyAndWhere_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("receive");
    QTest::addColumn<QString>("first"); // the message's first line, as operators know it
    QTest::addColumn<QString>("why");   // the second line holds this

    // The settings map COM1 to an adapter that is not plugged in, COM2 to /dev/null.
    QTest::newRow("device that is not there")
        << "/dev/ttyUSB97" << false << "COM open Error COM/dev/ttyUSB97:"
        << "/dev/ttyUSB97: no such device";
    // "1" resolves through the [Ports] section to /dev/ttyUSB97. The first line names COM1, while
    // the reason names the device.
    QTest::newRow("number mapped to an unplugged adapter") << "1" << true << "COM open Error COM1:"
                                                           << "/dev/ttyUSB97: no such device";
    QTest::newRow("COM and the number") << "COM1" << false << "COM open Error COM1:"
                                        << "/dev/ttyUSB97: no such device";
    // Lowercase letters and a trailing colon still resolve to COM1.
    QTest::newRow("com in small letters, with the colon")
        << "com1:" << true << "COM open Error COM1:"
        << "/dev/ttyUSB97: no such device";
    // The first line is always "COM open Error COM" followed by the port text and a colon, so a
    // path gives "COM/dev/null:".
    QTest::newRow("not a terminal") << "/dev/null" << false << "COM open Error COM/dev/null:"
                                    << "/dev/null: not a terminal device";
    QTest::newRow("number mapped to a device that is no terminal")
        << "COM2" << true << "COM open Error COM2:"
        << "/dev/null: not a terminal device";
    // A folder is reported the same way as /dev/null: not a terminal device.
    QTest::newRow("not a device") << "/dev/shm" << false << "COM open Error COM/dev/shm:"
                                  << "/dev/shm: not a terminal device";
    const QString refused = QStringLiteral("rfc2217://127.0.0.1:%1").arg(closedPort());
    QTest::newRow("device server refuses")
        << refused << false << "COM open Error COM" + refused + ":"
        << refused + ": connection refused";
    // The .invalid top-level domain never resolves, so the host lookup always fails.
    QTest::newRow("unknown host") << "rfc2217://no-such-host.invalid:4001" << true
                                  << "COM open Error COMrfc2217://no-such-host.invalid:4001:"
                                  << "rfc2217://no-such-host.invalid:4001: unknown host";
    // Without a port number, the address is rejected as not a device server's address.
    QTest::newRow("device server address without a port")
        << "rfc2217://127.0.0.1" << false << "COM open Error COMrfc2217://127.0.0.1:"
        << "rfc2217://127.0.0.1: not a device server's address";
    QTest::newRow("a name the box does not take") << "lathe" << false << "COM open Error COMlathe:"
                                                  << "\"lathe\" is not a port";
    // With an empty box the first line ends right after "COM", and the reason contains only "is
    // not a port".
    QTest::newRow("empty box") << "" << false << "COM open Error COM:"
                               << "is not a port";
}

void TestPortFailures::saysWhyAndWhere()
{
    QFETCH(QString, port);
    QFETCH(bool, receive);
    QFETCH(QString, first);
    QFETCH(QString, why);
    QTemporaryDir home;
    const ProgramFolder folder(home.path(), QStringLiteral("dorvane"));
    // Written before any port opens, so the rows that use 1, COM1, com1: and COM2 resolve through
    // this map.
    put(folder.settingsFile(), "[Ports]\nCOM1=/dev/ttyUSB97\nCOM2=/dev/null\n");
    const QString file = home.filePath("O1.NUM");
    put(file, "%\r\nO1\r\nM30\r\n%\r\n");

    ScriptedOperator op;
    SerialPort serial(op, defaultDeviceFactory(folder));
    MonitorModel monitor;
    LiveTransferValues snapshot;
    LiveTransferValues::Values v;
    v.port = port;
    v.settings = QStringLiteral("9600,8,E,1");
    v.folder = home.path();
    snapshot.setValues(v);
    StopSignal stop;
    TransferContext c{op, serial, monitor, snapshot, folder, &stop};
    const TransferResult result =
        receive ? ReceiveFile(c, home.filePath("In.NUM")) : SendFile(c, file, true);

    QCOMPARE(result, TransferResult::Failed);
    // Exactly one message box; a second box would mean the failure was reported twice.
    QCOMPARE(op.messages().size(), 1);
    const QStringList lines = op.messages().first().split(QLatin1Char('\n'));
    // Checked before indexing, so that a short message fails with its own text instead of reading
    // past the list.
    QVERIFY2(lines.size() >= 3, qPrintable(op.messages().first()));
    QCOMPARE(lines[0], first);
    QVERIFY2(lines[1].contains(why), qPrintable(lines[1]));
    QVERIFY2(lines.last().contains(QLatin1String("\"dorvane ports\" lists")),
             qPrintable(lines.last()));
    // A failed open must leave no port open behind it.
    QVERIFY(!serial.PortIsOpen());
}

QTEST_GUILESS_MAIN(TestPortFailures)
#include "tst_portfailures.moc"
