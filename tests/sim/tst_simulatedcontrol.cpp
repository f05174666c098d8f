#include "core/ProgramFolder.h"
#include "support/ScriptedOperator.h"
#include "serial/PortNames.h"
#include "transfer/DeviceFactory.h"
#include "serial/SerialPort.h"
#include "sim/SimulatedControl.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

// The simulated control in process, through the driver: its program, its CTS gating and
// pacing, its receptions and its lines.
class TestSimulatedControl : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void programWhenBothLinesRaised();
    void ctsGatesASlowControl_data();
    void ctsGatesASlowControl();
    void writeWaitsForTheLine();
    void hardwareHandshakeHoldsTheLine();
    void oneFilePerReception();
    void linesFromTheTestSide();
    void secondOpenerFails();
};

namespace {

using namespace std::chrono_literals;

DeviceFactory factoryFor(std::shared_ptr<SimulatedControl> control)
{
    return [control](const QString &) { return std::make_unique<SimulatedDevice>(control); };
}

QByteArray readAll(SerialPort &port)
{
    QByteArray got;
    for (QByteArray piece = port.ReadPort(); !piece.isEmpty(); piece = port.ReadPort())
        got += piece;
    return got;
}

} // namespace

void TestSimulatedControl::programWhenBothLinesRaised()
{
    SimulatedControlOptions options;
    options.paceBaud = 115200;
    options.program = "%\r\nO0001\r\nM30\r\n%\r\n";
    auto control = std::make_shared<SimulatedControl>(options);
    ScriptedOperator op;
    SerialPort port(op, factoryFor(control));
    QVERIFY(port.OpenPort("COMsim:", "9600,E,8,1"));
    control->setDtr(true); // DTR alone starts nothing
    QCOMPARE(port.ReadPort(), QByteArray());
    port.RaiseLines();
    QVERIFY(control->dtr() && control->rts());
    QCOMPARE(readAll(port), options.program);
    port.LowerLines();
    QVERIFY(!control->dtr() && !control->rts());
    port.RaiseLines(); // raised again: sent again
    QCOMPARE(readAll(port), options.program);
}

void TestSimulatedControl::ctsGatesASlowControl_data()
{
    QTest::addColumn<bool>("gated");
    QTest::newRow("sender waits for CTS") << true;
    QTest::newRow("sender ignores CTS") << false;
}

void TestSimulatedControl::ctsGatesASlowControl()
{
    QFETCH(bool, gated);
    SimulatedControlOptions options;
    options.paceBaud = 115200; // the line is fast
    options.takeBaud = 1200;   // the control is slow: about 9 ms a character
    options.bufferSize = 4;
    auto control = std::make_shared<SimulatedControl>(options);
    ScriptedOperator op;
    SerialPort port(op, factoryFor(control));
    QVERIFY(port.OpenPort("COMsim:", "115200,E,8,1"));
    const QByteArray text = "N10 G01 X10.5 Y-3.2 F200\r\n";
    bool sawCtsOff = false;
    for (const char c : text) {
        if (gated) {
            while (!port.ReadModemStatus()) {
                sawCtsOff = true;
                port.DelayMs(1);
            }
        }
        QCOMPARE(port.WritePort(QByteArray(1, c)), quint16(1));
    }
    if (gated) {
        QVERIFY(sawCtsOff);
        QCOMPARE(control->overruns(), 0);
        QCOMPARE(control->received(), text);
    } else {
        QVERIFY(control->overruns() > 0);
        QCOMPARE(control->received().size() + control->overruns(), text.size());
    }
}

void TestSimulatedControl::writeWaitsForTheLine()
{
    auto control = std::make_shared<SimulatedControl>();
    ScriptedOperator op;
    SerialPort port(op, factoryFor(control));
    QVERIFY(port.OpenPort("COMsim:", "9600,E,8,1"));
    // 100 characters of 11 bits at 9600 baud take 114.6 ms on the line; WritePort returns when
    // no more than the transmitter's lead is still to go.
    const auto start = std::chrono::steady_clock::now();
    QCOMPARE(port.WritePort(QByteArray(100, 'X')), quint16(100));
    QVERIFY(std::chrono::steady_clock::now() - start >= 100 * 1145us - transmitterLead(1145us));
    // A delay after it is a pause on the line: it starts when the last character is out.
    port.DelayMs(10);
    QVERIFY(std::chrono::steady_clock::now() - start >= 100 * 1145us + 10ms);
}

void TestSimulatedControl::hardwareHandshakeHoldsTheLine()
{
    auto control = std::make_shared<SimulatedControl>();
    ScriptedOperator op;
    SerialPort port(op, factoryFor(control));
    QVERIFY(port.OpenPort("COMsim:", "9600,E,8,1,P"));
    control->holdCtsOff(true);
    // The line's own flow control holds the character; the write gives up after its bound.
    QCOMPARE(port.WritePort("G"), quint16(0));
    QCOMPARE(control->received(), QByteArray());
    control->holdCtsOff(false);
    QCOMPARE(port.WritePort("G"), quint16(1));
    QCOMPARE(control->received(), QByteArray("G"));
}

void TestSimulatedControl::oneFilePerReception()
{
    QTemporaryDir home;
    const ProgramFolder folder(home.path(), QStringLiteral("dorvane"),
                               {QStringLiteral(DORVANE_SOURCE_SHARE_DIR)});
    const DeviceFactory factory = DefaultDeviceFactory(folder);
    ScriptedOperator op;
    SerialPort port(op, factory);
    const QList<QByteArray> receptions{"%\r\nO0001\r\n%\r\n", QByteArray("\0\xff\r\n", 4)};
    for (const QByteArray &r : receptions) {
        QVERIFY(port.OpenPort("COMsim:", "115200,N,8,1"));
        port.WritePort(r);
        port.ClosePort();
    }
    QDir dir(folder.path(QStringLiteral("SimReceived")));
    const QStringList names = dir.entryList(QDir::Files, QDir::Name);
    QCOMPARE(names, (QStringList{"Received-0001.num", "Received-0002.num"}));
    for (int i = 0; i < names.size(); ++i) {
        QFile f(dir.filePath(names[i]));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), receptions[i]);
    }
    // The shipped sample program goes out when the lines are raised.
    QVERIFY(port.OpenPort("COMsim:", "115200,N,8,1"));
    port.RaiseLines();
    const QByteArray program = readAll(port);
    QVERIFY(program.startsWith("%\r\nO1000"));
    QVERIFY(program.endsWith("M30\r\n%\r\n"));
    QVERIFY(!program.contains("\n\n"));
}

void TestSimulatedControl::linesFromTheTestSide()
{
    auto control = std::make_shared<SimulatedControl>();
    ScriptedOperator op;
    SerialPort port(op, factoryFor(control));
    QVERIFY(port.OpenPort("COMsim:", "9600,E,8,1"));
    QVERIFY(port.ReadModemStatus());
    QVERIFY(port.DsrOn() && port.DcdOn());
    control->holdCtsOff(true);
    control->setDsr(false);
    QVERIFY(!port.ReadModemStatus());
    QVERIFY(!port.DsrOn());
    QVERIFY(port.DcdOn());
    control->holdCtsOff(false);
    control->setDcd(false);
    QVERIFY(port.ReadModemStatus());
    QVERIFY(!port.DcdOn());
}

void TestSimulatedControl::secondOpenerFails()
{
    QTemporaryDir home;
    const DeviceFactory factory =
        DefaultDeviceFactory(ProgramFolder(home.path(), QStringLiteral("dorvane")));
    ScriptedOperator op;
    SerialPort first(op, factory);
    SerialPort second(op, factory);
    QVERIFY(first.OpenPort("COMsim:", "9600,E,8,1"));
    QVERIFY(!second.OpenPort("COMsim:", "9600,E,8,1"));
    first.ClosePort();
    QVERIFY(second.OpenPort("COMsim:", "9600,E,8,1"));
    QVERIFY(op.messages().isEmpty());
}

QTEST_GUILESS_MAIN(TestSimulatedControl)
#include "tst_simulatedcontrol.moc"
