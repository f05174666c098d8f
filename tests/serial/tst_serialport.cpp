/*
 * Tests SerialPort against a FakeDevice made by a factory. The FakeDevice records every call into
 * a shared FakeState and returns the results scripted there, while a ScriptedOperator collects the
 * messages the driver shows. The tests cover the order of calls and the messages when OpenPort
 * fails, writes split into 255-byte pieces with a drain after each, when close discards output,
 * how modem status is read, reads, the no-op behaviour of a closed port, the single message for a
 * lost device, and DelayMs sleeping or ending early at a stop. One test uses SimulatedDevice
 * instead, to measure how long a real read waits.
 */
#include "serial/SerialPort.h"
#include "sim/SimulatedControl.h"
#include "support/ScriptedOperator.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <ctime>
#include <deque>

// The serial driver's operations against a scripted device: the steps and messages of
// OpenPort, the split of long writes, the modem status, reads, a closed port, a vanished device
// and the delay.
class TestSerialPort : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void openFailures_data();
    void openFailures();
    void openTwiceReleasesEarlierDevice();
    void writeSplitsLongText();
    void writeStopsAtTheFirstPieceNotWrittenWhole_data();
    void writeStopsAtTheFirstPieceNotWrittenWhole();
    void writeTimeoutGivesZero();
    void closeDiscardsOnlyAfterAStop_data();
    void closeDiscardsOnlyAfterAStop();
    void modemStatus_data();
    void modemStatus();
    void readPort();
    void readWaitsForFirstByte();
    void closedPort();
    void lostDeviceToldOnce();
    void delaySleeps();
    void delayEndsAtAStop();
};

namespace {

// Everything the driver did to the device, and scripted results.
struct FakeState
{
    // The fields down to goneAfterWrite are results scripted by the test; the fields from calls
    // onward record what the driver did.
    DeviceError openResult = DeviceError::None;
    DeviceError timeoutsResult = DeviceError::None;
    DeviceError configureResult = DeviceError::None;
    std::optional<ModemStatus> status;
    std::deque<QByteArray> reads;
    qint64 writeLimit = -1;   // bytes a write takes at most (-1: all)
    // One entry is used per write; once the queue is empty, writeLimit applies again.
    std::deque<qint64> takes; // bytes the next writes take, in turn, before writeLimit applies
    bool drainResult = true;
    bool goneAfterWrite = false;

    QStringList calls;
    QList<QByteArray> writes;
    std::optional<LineFormat> configured;
    // Holds the maxBytes of the most recent read call.
    int readMax = 0;
    // Tracks whether the driver left the device open, so the failure tests can check it was closed
    // again.
    bool open = false;
    bool gone = false;
};

// FakeDevice holds a reference to the state, so the FakeState must outlive the device and the
// SerialPort that owns it. Each test declares its FakeState first for this reason.
class FakeDevice : public SerialDevice
{
public:
    explicit FakeDevice(FakeState &s) : m_s(s) {}
    DeviceError open() override
    {
        m_s.calls << "open";
        m_s.open = m_s.openResult == DeviceError::None;
        return m_s.openResult;
    }
    DeviceError setTimeouts(const CommTimeouts &t) override
    {
        // The timeouts are logged as readFirstByteMs/writePerByteMs/writeConstantMs, so "timeouts
        // 200/1/1000" pins all three values.
        m_s.calls << QStringLiteral("timeouts %1/%2/%3")
                         .arg(t.readFirstByteMs)
                         .arg(t.writePerByteMs)
                         .arg(t.writeConstantMs);
        return m_s.timeoutsResult;
    }
    DeviceError configure(const LineFormat &f) override
    {
        m_s.calls << "configure";
        m_s.configured = f;
        return m_s.configureResult;
    }
    void close() override
    {
        m_s.calls << "close";
        m_s.open = false;
    }
    bool drain() override
    {
        m_s.calls << "drain";
        return m_s.drainResult;
    }
    void discardOutput() override { m_s.calls << "discard"; }
    bool setDtr(bool on) override
    {
        m_s.calls << (on ? "dtr on" : "dtr off");
        return true;
    }
    bool setRts(bool on) override
    {
        m_s.calls << (on ? "rts on" : "rts off");
        return true;
    }
    // An empty optional stands for a failed status read.
    std::optional<ModemStatus> modemStatus() override { return m_s.status; }
    QByteArray read(int maxBytes) override
    {
        m_s.readMax = maxBytes;
        // An empty queue gives an empty array, the same as no byte arriving.
        if (m_s.reads.empty())
            return {};
        QByteArray b = m_s.reads.front();
        m_s.reads.pop_front();
        return b;
    }
    qint64 write(const QByteArray &data) override
    {
        m_s.calls << QStringLiteral("write %1").arg(data.size());
        qint64 limit = m_s.writeLimit;
        if (!m_s.takes.empty()) {
            limit = m_s.takes.front();
            m_s.takes.pop_front();
        }
        // A negative limit takes the whole buffer, and a limit of 0 stands for a write that timed
        // out with nothing sent. Only the bytes taken are recorded, so joining the writes shows
        // exactly what went out.
        const QByteArray taken = limit < 0 ? data : data.left(limit);
        m_s.writes << taken;
        if (m_s.goneAfterWrite)
            m_s.gone = true;
        return taken.size();
    }
    bool gone() const override { return m_s.gone; }
    QString lastErrorText() const override { return QStringLiteral("adapter pulled"); }

private:
    FakeState &m_s;
};

// "COM9:" gets no device, which stands for a port that does not exist. Every other name gets a
// FakeDevice sharing the same state, captured by reference.
DeviceFactory fakeFactory(FakeState &s)
{
    return [&s](const QString &name) -> std::unique_ptr<SerialDevice> {
        if (name == QLatin1String("COM9:"))
            return nullptr; // no ninth port
        return std::make_unique<FakeDevice>(s);
    };
}

// Measures CPU time used by this thread only, so time spent sleeping does not count.
std::chrono::nanoseconds threadCpuTime()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

} // namespace

void TestSerialPort::openFailures_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("dcb");
    QTest::addColumn<int>("openResult");
    QTest::addColumn<int>("timeoutsResult");
    QTest::addColumn<int>("configureResult");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("calls");
    const int ok = int(DeviceError::None);
    // When no device can be made, nothing is called on a device and no message is shown.
    QTest::newRow("no such port") << "COM9:"
                                  << "9600,E,8,1" << ok << ok << ok << QStringList()
                                  << QStringList();
    // A failed open shows no message and calls no close.
    QTest::newRow("in use") << "COM1:"
                            << "9600,E,8,1" << int(DeviceError::AccessDenied) << ok << ok
                            << QStringList() << QStringList{"open"};
    // Once open has succeeded, any later failure closes the device and shows one message. The
    // message names the port without its colon, and its text and number are checked exactly.
    QTest::newRow("time-outs refused")
        << "COM1:"
        << "9600,E,8,1" << ok << int(DeviceError::GenFailure) << ok
        << QStringList{"Unable to set timeouts for port COM1: Error: 31"}
        << QStringList{"open", "timeouts 200/1/1000", "close"};
    // A mode text that cannot be parsed fails before configure is ever called.
    QTest::newRow("mode text refused")
        << "COM2:"
        << "9600,X,8,1" << ok << ok << ok
        << QStringList{"Unable to build Comm DCB 9600,X,8,1 Error: 87"}
        << QStringList{"open", "timeouts 200/1/1000", "close"};
    QTest::newRow("format refused by device")
        << "COM1:"
        << "250000,E,8,1.5" << ok << ok << int(DeviceError::InvalidParameter)
        << QStringList{"Unable to set Comm DCB 250000,E,8,1.5 Error: 87"}
        << QStringList{"open", "timeouts 200/1/1000", "configure", "close"};
}

void TestSerialPort::openFailures()
{
    QFETCH(QString, port);
    QFETCH(QString, dcb);
    QFETCH(int, openResult);
    QFETCH(int, timeoutsResult);
    QFETCH(int, configureResult);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, calls);
    FakeState s;
    s.openResult = DeviceError(openResult);
    s.timeoutsResult = DeviceError(timeoutsResult);
    s.configureResult = DeviceError(configureResult);
    ScriptedOperator op;
    SerialPort sp(op, fakeFactory(s));
    QVERIFY(!sp.OpenPort(port, dcb));
    QVERIFY(!sp.PortIsOpen());
    QCOMPARE(op.messages(), messages);
    // Every message is shown with no title and no icon.
    for (const ScriptedOperator::Shown &shown : op.shown()) {
        QCOMPARE(shown.title, QString());
        QCOMPARE(shown.icon, Operator::Icon::None);
    }
    QCOMPARE(s.calls, calls);
    QVERIFY(!s.open);
}

void TestSerialPort::openTwiceReleasesEarlierDevice()
{
    FakeState s;
    ScriptedOperator op;
    SerialPort sp(op, fakeFactory(s));
    // The fifth field "P" selects hardware handshake. The reopen without it gives NotGiven, and
    // the reopen closes the earlier device exactly once.
    QVERIFY(sp.OpenPort("COM1:", "9600,E,8,1,P"));
    QCOMPARE(sp.handshake(), Handshake::Hardware);
    QCOMPARE(s.configured->baud, 9600);
    QVERIFY(sp.OpenPort("COM1:", "4800,N,7,2"));
    QCOMPARE(s.calls.count("close"), 1);
    QCOMPARE(sp.handshake(), Handshake::NotGiven);
    sp.ClosePort();
    // The second ClosePort finds the port already closed, so the total stays at two: one from the
    // reopen and one from the first close.
    sp.ClosePort();
    QCOMPARE(s.calls.count("close"), 2);
}

void TestSerialPort::writeSplitsLongText()
{
    FakeState s;
    ScriptedOperator op;
    SerialPort sp(op, fakeFactory(s));
    QVERIFY(sp.OpenPort("COM1:", "9600,E,8,1"));
    // The repeating 0-255 pattern makes the joined comparison catch lost, repeated or reordered
    // bytes.
    QByteArray text(600, '\0');
    for (int i = 0; i < text.size(); ++i)
        text[i] = char(i % 256);
    s.calls.clear();
    // 255, 255 and 90 bytes, in order; the result is the total.
    QCOMPARE(sp.WritePort(text), qint64(600));
    QCOMPARE(s.calls,
             (QStringList{"write 255", "drain", "write 255", "drain", "write 90", "drain"}));
    QCOMPARE(s.writes.join(), text);
    QVERIFY(sp.allSent());
    // Exactly 255 bytes go out as one piece, and a single byte also goes out whole.
    QCOMPARE(sp.WritePort(text.left(255)), qint64(255));
    QCOMPARE(sp.WritePort(QByteArray(1, '\0')), qint64(1));
}

void TestSerialPort::writeStopsAtTheFirstPieceNotWrittenWhole_data()
{
    QTest::addColumn<QList<qint64>>("takes"); // bytes each write takes (-1: all)
    QTest::addColumn<bool>("drains");
    QTest::addColumn<qint64>("result");
    QTest::addColumn<QStringList>("calls");
    using Takes = QList<qint64>;
    // A write that takes only 100 of 255 bytes is still drained, but no further piece is sent.
    QTest::newRow("first piece short")
        << Takes{100} << true << qint64(100) << QStringList{"write 255", "drain"};
    // A piece that takes 0 bytes is not drained, and the result counts only the first piece.
    QTest::newRow("second piece timed out")
        << Takes{-1, 0} << true << qint64(255) << QStringList{"write 255", "drain", "write 255"};
    // 255 + 255 + 89 = 599; the short last piece is still drained.
    QTest::newRow("last piece short")
        << Takes{-1, -1, 89} << true << qint64(599)
        << QStringList{"write 255", "drain", "write 255", "drain", "write 90", "drain"};
    // The line held the first piece back: nothing more is written, and the caller is told.
    QTest::newRow("drain gave up")
        << Takes{} << false << qint64(255) << QStringList{"write 255", "drain"};
}

void TestSerialPort::writeStopsAtTheFirstPieceNotWrittenWhole()
{
    QFETCH(QList<qint64>, takes);
    QFETCH(bool, drains);
    QFETCH(qint64, result);
    QFETCH(QStringList, calls);
    FakeState s;
    s.takes.assign(takes.begin(), takes.end());
    s.drainResult = drains;
    ScriptedOperator op;
    SerialPort sp(op, fakeFactory(s));
    QVERIFY(sp.OpenPort("COM1:", "9600,E,8,1"));
    QByteArray text(600, 'x');
    for (int i = 0; i < text.size(); ++i)
        text[i] = char('A' + i % 26);
    s.calls.clear();
    QCOMPARE(sp.WritePort(text), result);
    QCOMPARE(s.calls, calls);
    // What went out is exactly the first result bytes: none skipped in the middle.
    QCOMPARE(s.writes.join(), text.left(result));
    // allSent and FlushPort follow the drain result, not whether every byte was taken: with 100 of
    // 600 bytes written, both are still true.
    QCOMPARE(sp.allSent(), drains);
    QCOMPARE(sp.FlushPort(), drains);
}

void TestSerialPort::writeTimeoutGivesZero()
{
    FakeState s;
    s.writeLimit = 0;
    ScriptedOperator op;
    SerialPort sp(op, fakeFactory(s));
    QVERIFY(sp.OpenPort("COM1:", "9600,E,8,1"));
    // With writeLimit 0, every write returns 0; with 3, only three of the four bytes are taken.
    QCOMPARE(sp.WritePort("G"), qint64(0));
    s.writeLimit = 3;
    QCOMPARE(sp.WritePort("G01X"), qint64(3));
}

void TestSerialPort::closeDiscardsOnlyAfterAStop_data()
{
    QTest::addColumn<bool>("stop");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("complete send: what is queued is left to go out")
        << false << QStringList{"write 3", "drain", "close"};
    // Only after a stop request does ClosePort discard queued output before closing.
    QTest::newRow("stopped: what is queued is thrown away")
        << true << QStringList{"write 3", "drain", "discard", "close"};
}

void TestSerialPort::closeDiscardsOnlyAfterAStop()
{
    QFETCH(bool, stop);
    QFETCH(QStringList, calls);
    FakeState s;
    ScriptedOperator op;
    SerialPort sp(op, fakeFactory(s));
    StopSignal stopFlag;
    sp.setStopSignal(&stopFlag);
    QVERIFY(sp.OpenPort("COM1:", "9600,E,8,1"));
    s.calls.clear();
    QCOMPARE(sp.WritePort("G01"), qint64(3));
    if (stop)
        stopFlag.request();
    sp.ClosePort();
    QCOMPARE(s.calls, calls);
}

void TestSerialPort::modemStatus_data()
{
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("cts");
    QTest::addColumn<bool>("dsr");
    QTest::addColumn<bool>("dcd");
    QTest::newRow("all on") << true << true << true << true;
    QTest::newRow("DSR off") << true << true << false << true;
    QTest::newRow("CTS off, DCD off") << true << false << true << false;
    QTest::newRow("failed read") << false << true << true << true;
}

void TestSerialPort::modemStatus()
{
    QFETCH(bool, readable);
    QFETCH(bool, cts);
    QFETCH(bool, dsr);
    QFETCH(bool, dcd);
    FakeState s;
    // Start from the opposite so that a stale value shows.
    s.status = ModemStatus{!cts, !dsr, !dcd, false};
    ScriptedOperator op;
    SerialPort sp(op, fakeFactory(s));
    QVERIFY(sp.OpenPort("COM1:", "9600,E,8,1"));
    // This first read caches the opposite values, which the second read must replace.
    sp.ReadModemStatus();
    if (readable)
        s.status = ModemStatus{cts, dsr, dcd, false};
    else
        s.status.reset();
    // ReadModemStatus returns CTS, and DsrOn and DcdOn report the latest read. A failed read makes
    // all three false instead of keeping the earlier values.
    QCOMPARE(sp.ReadModemStatus(), readable && cts);
    QCOMPARE(sp.DsrOn(), readable && dsr);
    QCOMPARE(sp.DcdOn(), readable && dcd);
}

void TestSerialPort::readPort()
{
    FakeState s;
    ScriptedOperator op;
    SerialPort sp(op, fakeFactory(s));
    QVERIFY(sp.OpenPort("COM1:", "9600,E,8,1"));
    // The embedded zero byte must come back as it is, with the length of 7 kept.
    s.reads.push_back(QByteArray("N10\0G01", 7));
    s.calls.clear();
    QCOMPARE(sp.ReadPort(), QByteArray("N10\0G01", 7));
    // ReadPort asks the device for at most 255 bytes.
    QCOMPARE(s.readMax, 255);
    QVERIFY(!s.calls.contains("drain"));
    QCOMPARE(sp.ReadPort(), QByteArray());
    QCOMPARE(s.calls, QStringList{"drain"}); // nothing came: the port is flushed
}

void TestSerialPort::readWaitsForFirstByte()
{
    // Against the simulated control, which sends nothing until DTR and RTS are raised.
    auto control = std::make_shared<SimulatedControl>();
    ScriptedOperator op;
    SerialPort sp(
        op, [control](const QString &) { return std::make_unique<SimulatedDevice>(control); });
    QVERIFY(sp.OpenPort("COMsim:", "9600,E,8,1"));
    const auto start = std::chrono::steady_clock::now();
    QCOMPARE(sp.ReadPort(), QByteArray());
    const auto waited = std::chrono::steady_clock::now() - start;
    // With no byte arriving, ReadPort waits at least 200 ms before returning empty.
    QVERIFY(waited >= std::chrono::milliseconds(200));
    // A byte that comes during the wait ends it with that byte.
    control->send("%");
    QCOMPARE(sp.ReadPort(), QByteArray("%"));
}

void TestSerialPort::closedPort()
{
    FakeState s;
    s.status = ModemStatus{true, true, true, false};
    s.reads.push_back("data");
    ScriptedOperator op;
    SerialPort sp(op, fakeFactory(s));
    // The first round runs before any open and the second after an open and ClosePort. In both,
    // every operation returns its empty result without touching the device or showing a message.
    for (int round = 0; round < 2; ++round) {
        sp.ClosePort();
        QVERIFY(!sp.PortIsOpen());
        s.calls.clear();
        QVERIFY(!sp.ReadModemStatus());
        QVERIFY(!sp.DsrOn());
        QVERIFY(!sp.DcdOn());
        QCOMPARE(sp.ReadPort(), QByteArray());
        QCOMPARE(sp.WritePort("G01"), qint64(0));
        QCOMPARE(sp.WritePort(QByteArray(300, 'x')), qint64(0));
        sp.RaiseLines();
        sp.LowerLines();
        QVERIFY(!sp.FlushPort());
        QCOMPARE(s.calls, QStringList());
        QVERIFY(sp.OpenPort("COM1:", "9600,E,8,1")); // then closed again in the next round
    }
    QVERIFY(op.messages().isEmpty());
}

void TestSerialPort::lostDeviceToldOnce()
{
    FakeState s;
    // Every write marks the device gone. The loss message must appear only once, even after the
    // status read and the second write, and its text ends with lastErrorText.
    s.goneAfterWrite = true;
    ScriptedOperator op;
    SerialPort sp(op, fakeFactory(s));
    QVERIFY(sp.OpenPort("COM4:", "9600,E,8,1"));
    sp.WritePort("G");
    QVERIFY(sp.portIsGone());
    sp.ReadModemStatus();
    sp.WritePort("G");
    QCOMPARE(op.messages(), QStringList{"Connection to COM4: lost: adapter pulled"});
}

void TestSerialPort::delaySleeps()
{
    const auto cpuBefore = threadCpuTime();
    const auto start = std::chrono::steady_clock::now();
    FakeState s;
    ScriptedOperator op;
    // DelayMs works on a const SerialPort and does not need an open port.
    const SerialPort sp(op, fakeFactory(s));
    sp.DelayMs(300);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto cpu = threadCpuTime() - cpuBefore;
    QVERIFY(elapsed >= std::chrono::milliseconds(300));
    // A spinning wait would burn about the whole 300 ms.
    QVERIFY2(cpu < std::chrono::milliseconds(30), qPrintable(QString::number(cpu.count())));
}

void TestSerialPort::delayEndsAtAStop()
{
    // The one-second pause before a port closes, and every character delay, end at a stop:
    // a delay of a minute is cut short, not waited out.
    FakeState s;
    ScriptedOperator op;
    SerialPort sp(op, fakeFactory(s));
    StopSignal stop;
    // The stop is requested before the port opens; OpenPort still succeeds, and the pause before
    // closing is also cut short by the stop.
    stop.request();
    sp.setStopSignal(&stop);
    QVERIFY(sp.OpenPort("COM1:", "9600,E,8,1"));
    constexpr std::chrono::milliseconds kMinute{60000};
    const auto start = std::chrono::steady_clock::now();
    sp.DelayMs(qint32(kMinute.count()));
    // Half a minute is a loose bound: it shows the minute was cut short without depending on exact
    // timing.
    QVERIFY(std::chrono::steady_clock::now() - start < kMinute / 2);
}

QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
