#include "support/LateAction.h"
#include "support/Loopback.h"

#include "core/ProgramFolder.h"
#include "serial/PortNames.h"
#include "serial/Rfc2217.h"
#include "serial/SerialPort.h"
#include "sim/SimServer.h"
#include "sim/SimulatedControl.h"
#include "support/ScopedThread.h"
#include "support/ScriptedOperator.h"
#include "transfer/DeviceFactory.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// The simulated control in process, through the driver: its program, its CTS gating and
// pacing, its receptions and its lines.
class TestSimulatedControl : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void programWhenBothLinesRaised();
    void programAfterTheDelay();
    void ctsGatesASlowControl_data();
    void ctsGatesASlowControl();
    void writeWaitsForTheLine();
    void hardwareHandshakeHoldsTheLine();
    void oneFilePerReception();
    void linesFromTheTestSide();
    void droppedLinesComeBack();
    void periodicCtsDrops();
    void secondOpenerFails();
    void stopEndsLongWaits_data();
    void stopEndsLongWaits();
    void heldWriteSleepsWhileOutputWaits();
    void serverSeesStopWhileIdle();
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

// When a test asks for a stop during a call that would wait for seconds, and how long after
// that a call still waiting is taken to have missed it (the driver promises
// kStopCheckInterval).
constexpr auto kStopAfter = 50ms;
constexpr auto kMissedStop = 2s;

std::chrono::nanoseconds threadCpuTime()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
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

// A client that empties its input right after raising the lines (pyserial's open) loses nothing
// when the program starts a while later.
void TestSimulatedControl::programAfterTheDelay()
{
    SimulatedControlOptions options;
    options.paceBaud = 115200;
    options.program = "%\r\nO0001\r\nM30\r\n%\r\n";
    options.sendDelay = std::chrono::milliseconds(2000);
    auto control = std::make_shared<SimulatedControl>(options);
    ScriptedOperator op;
    SerialPort port(op, factoryFor(control));
    QVERIFY(port.OpenPort("COMsim:", "115200,E,8,1"));
    port.RaiseLines();
    // What the client would throw away: nothing has come within the first read's 200 ms.
    QCOMPARE(port.ReadPort(), QByteArray());
    QByteArray got;
    QVERIFY(QTest::qWaitFor([&] { return !(got = port.ReadPort()).isEmpty(); }, 10000));
    QCOMPARE(got + readAll(port), options.program);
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
    const DeviceFactory factory = defaultDeviceFactory(folder);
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

void TestSimulatedControl::droppedLinesComeBack()
{
    // CTS and DSR drop at the third character and come back once, a second later.
    SimulatedControlOptions options;
    options.ctsOffAfter = 3;
    options.dsrOffAfter = 3;
    options.linesBackAfter = 1000ms;
    auto control = std::make_shared<SimulatedControl>(options);
    ScriptedOperator op;
    SerialPort port(op, factoryFor(control));
    QVERIFY(port.OpenPort("COMsim:", "115200,N,8,1"));
    QCOMPARE(port.WritePort("ABC"), 3);
    QVERIFY(QTest::qWaitFor([&] { return !port.ReadModemStatus(); }, 1000));
    QVERIFY(!port.DsrOn());
    QVERIFY(port.DcdOn());
    QVERIFY(QTest::qWaitFor([&] { return port.ReadModemStatus() && port.DsrOn(); }, 5000));
    // Back for good: more characters do not drop them again.
    QCOMPARE(port.WritePort("DEF"), 3);
    QVERIFY(port.FlushPort());
    QVERIFY(port.ReadModemStatus());
    QVERIFY(port.DsrOn());
    QCOMPARE(control->received(), QByteArray("ABCDEF"));
}

// CTS dropped every 200 ms for 50 ms from the opening of the line: it goes off and comes back
// again and again, and what arrives during a drop is counted, drop by drop. A line kept busy
// for a second (the write is not gated) brings a full drop's worth of characters into several
// of them.
void TestSimulatedControl::periodicCtsDrops()
{
    SimulatedControlOptions options;
    options.paceBaud = 9600;
    options.ctsDropEvery = 200ms;
    options.ctsDropFor = 50ms;
    options.bufferSize = 4096; // CTS drops for no other reason
    auto control = std::make_shared<SimulatedControl>(options);
    SimulatedDevice device(control);
    QCOMPARE(device.open(), DeviceError::None);
    LineFormat format;
    format.parity = Parity::None;
    QCOMPARE(device.configure(format), DeviceError::None);
    const std::chrono::nanoseconds charTime = format.characterTime(); // 1.04 ms
    const QByteArray data(1000, 'X');
    QCOMPARE(device.write(data), data.size());
    QVERIFY(QTest::qWaitFor([&] { return !device.modemStatus()->cts; }, 1000));
    QVERIFY(QTest::qWaitFor([&] { return device.modemStatus()->cts; }, 1000));
    QVERIFY(QTest::qWaitFor([&] { return !device.modemStatus()->cts; }, 1000));
    QVERIFY(QTest::qWaitFor([&] { return device.lineIdleAt() <= std::chrono::steady_clock::now(); },
                            5000));
    QCOMPARE(control->received(), data);
    const SimulatedControl::CtsDrops drops = control->ctsDrops();
    QVERIFY2(drops.drops >= 5, qPrintable(QString::number(drops.drops)));
    const qint64 perDrop = 50ms / charTime;
    QVERIFY2(drops.mostCharactersAfterDrop == perDrop ||
                 drops.mostCharactersAfterDrop == perDrop + 1,
             qPrintable(QString::number(drops.mostCharactersAfterDrop)));
    // Closed, the line has no more drops; the figures stay.
    device.close();
    QCOMPARE(control->ctsDrops().mostCharactersAfterDrop, drops.mostCharactersAfterDrop);
    QVERIFY(control->ctsDrops().drops >= drops.drops);
}

void TestSimulatedControl::secondOpenerFails()
{
    QTemporaryDir home;
    const DeviceFactory factory =
        defaultDeviceFactory(ProgramFolder(home.path(), QStringLiteral("dorvane")));
    ScriptedOperator op;
    SerialPort first(op, factory);
    SerialPort second(op, factory);
    QVERIFY(first.OpenPort("COMsim:", "9600,E,8,1"));
    QVERIFY(!second.OpenPort("COMsim:", "9600,E,8,1"));
    first.ClosePort();
    QVERIFY(second.OpenPort("COMsim:", "9600,E,8,1"));
    QVERIFY(op.messages().isEmpty());
}

void TestSimulatedControl::stopEndsLongWaits_data()
{
    QTest::addColumn<QString>("call");
    QTest::newRow("drain of a slow line") << "drain";
    QTest::newRow("write held off by the line's own handshake") << "write";
    QTest::newRow("read with nothing coming") << "read";
}

// Each call would wait far longer than a stop may take to be seen; the stop comes while it
// waits, and a late action that would let the call succeed must never have to run.
void TestSimulatedControl::stopEndsLongWaits()
{
    QFETCH(QString, call);
    SimulatedControlOptions options;
    options.paceBaud = 300; // 36.7 ms a character
    auto control = std::make_shared<SimulatedControl>(options);
    SimulatedDevice device(control);
    StopSignal stop;
    device.setStopSignal(&stop);
    QCOMPARE(device.open(), DeviceError::None);
    CommTimeouts longWaits;
    longWaits.readFirstByteMs = 60000;
    longWaits.writeConstantMs = 60000;
    QCOMPARE(device.setTimeouts(longWaits), DeviceError::None);
    LineFormat format;
    format.handshake = Handshake::Hardware;
    QCOMPARE(device.configure(format), DeviceError::None);

    if (call == QLatin1String("drain")) {
        QCOMPARE(device.write(QByteArray(100, 'X')), 100); // 3.7 s on the line
        LateAction stopper(kStopAfter, [&] { stop.request(); });
        LateAction probe(kMissedStop, [] {});
        QVERIFY(!device.drain());
        probe.finish();
        QVERIFY(!probe.taken());
    } else if (call == QLatin1String("write")) {
        control->holdCtsOff(true);
        LateAction stopper(kStopAfter, [&] { stop.request(); });
        LateAction release(kMissedStop, [&] { control->holdCtsOff(false); });
        QCOMPARE(device.write("G"), 0);
        release.finish();
        QVERIFY(!release.taken());
        QCOMPARE(control->received(), QByteArray());
    } else {
        LateAction stopper(kStopAfter, [&] { stop.request(); });
        LateAction answer(kMissedStop, [&] { control->send("X"); });
        QCOMPARE(device.read(1), QByteArray());
        answer.finish();
        QVERIFY(!answer.taken());
    }
}

// CTS held off while the control has bytes for the PC that nobody reads: the write held by the
// line's own handshake waits out its time-out sleeping, not woken again and again by output
// that is no concern of it.
void TestSimulatedControl::heldWriteSleepsWhileOutputWaits()
{
    auto control = std::make_shared<SimulatedControl>();
    SimulatedDevice device(control);
    QCOMPARE(device.open(), DeviceError::None);
    QCOMPARE(device.setTimeouts(CommTimeouts{}), DeviceError::None);
    LineFormat format;
    format.handshake = Handshake::Hardware;
    QCOMPARE(device.configure(format), DeviceError::None);
    control->holdCtsOff(true);
    control->send("%\r\nO0001\r\nM30\r\n%\r\n");
    const auto wallStart = std::chrono::steady_clock::now();
    const auto cpuStart = threadCpuTime();
    QCOMPARE(device.write("G"), 0);
    const auto cpu = threadCpuTime() - cpuStart;
    const auto wall = std::chrono::steady_clock::now() - wallStart;
    QVERIFY2(cpu < wall / 10,
             qPrintable(QStringLiteral("%1 ms of CPU in %2 ms").arg(cpu / 1ms).arg(wall / 1ms)));
}

// The server in a thread of its own, idle with a client: a stop set by another thread (no
// signal to wake it) ends it.
void TestSimulatedControl::serverSeesStopWhileIdle()
{
    SimServer server(std::make_shared<SimulatedControl>());
    QString error;
    QVERIFY2(server.listen(QStringLiteral("127.0.0.1"), 0, &error), qPrintable(error));
    const Socket socket{connectLoopback(server.port())};
    const int client = socket.fd;
    QVERIFY(client >= 0);
    std::atomic_bool stop{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    ScopedThread thread(
        [&] {
            server.run(stop);
            std::lock_guard lock(mutex);
            returned = true;
            changed.notify_all();
        },
        [&] {
            stop = true;
            ::shutdown(client, SHUT_RDWR); // wakes a server that missed the stop
        });
    // The server's answer shows it runs; then it waits for the client.
    const QByteArray offer = Rfc2217::option(Rfc2217::kWill, Rfc2217::kOptionComPort);
    QCOMPARE(::send(client, offer.constData(), size_t(offer.size()), MSG_NOSIGNAL),
             ssize_t(offer.size()));
    pollfd p{client, POLLIN, 0};
    QCOMPARE(::poll(&p, 1, 5000), 1);
    char answer[64];
    QVERIFY(::recv(client, answer, sizeof answer, 0) >= 3);
    QCOMPARE(QByteArray(answer, 3), Rfc2217::option(Rfc2217::kDo, Rfc2217::kOptionComPort));

    stop = true;
    std::unique_lock lock(mutex);
    QVERIFY(changed.wait_for(lock, kMissedStop, [&] { return returned; }));
    lock.unlock();
}

QTEST_GUILESS_MAIN(TestSimulatedControl)
#include "tst_simulatedcontrol.moc"
