// The paced sender end to end: what a control gets from a send, a job run and the server's
// sends, and when.

#include "core/ProgramFolder.h"
#include "ppr/JobQueue.h"
#include "ppr/JobRun.h"
#include "serial/SerialPort.h"
#include "sim/SimServer.h"
#include "sim/SimulatedControl.h"
#include "support/ScopedThread.h"
#include "support/ScriptedOperator.h"
#include "support/TestFiles.h"
#include "support/TransferBench.h"
#include "transfer/DeviceFactory.h"
#include "transfer/LiveTransferValues.h"
#include "transfer/SendFile.h"
#include "transfer/Transfer.h"
#include "transfer/TransferMonitor.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Shows nothing; keeps the transmitted count and whether the gate was found closed. Visible
// from ShowMonitor until HideMonitor.
class QuietMonitor : public TransferMonitor
{
public:
    void ClearLog() override {}
    void LogLine(const QByteArray &) override {}
    void ShowMonitor(const QString &) override { m_visible = true; }
    void SetTxCount(qint64 count) override
    {
        if (count > 0 && tx.load() == 0)
            firstTxAt = std::chrono::steady_clock::now().time_since_epoch().count();
        tx = count;
    }
    void SetRxCount(qint64) override {}
    void SetCtsState(const QString &state) override
    {
        if (state == QLatin1String("KO"))
            held = true;
    }
    bool MonitorVisible() const override { return m_visible; }
    void HideMonitor() override { m_visible = false; }

    std::atomic<qint64> tx{0};
    std::atomic<bool> held{false};
    // When the first character was counted (the steady clock's count); 0 before.
    std::atomic<std::chrono::steady_clock::rep> firstTxAt{0};

private:
    std::atomic<bool> m_visible{false};
};

// Program lines of about size bytes (without their line ends).
QList<QByteArray> programLines(qsizetype size)
{
    QList<QByteArray> lines;
    qsizetype total = 0;
    for (int n = 10; total < size; n += 10) {
        lines << "N" + QByteArray::number(n) + " G01 X" + QByteArray::number(n % 997) + ".5 Y" +
                     QByteArray::number(n % 613) + " F1200";
        total += lines.last().size() + 2;
    }
    return lines;
}

// The simulated control behind the serial driver, in a temporary program folder.
// Over the network: the simulated control behind its RFC 2217 server, which serves on a
// thread of its own.
struct Line : TransferBench<QuietMonitor>
{
    enum class Reached
    {
        InProcess,
        OverTheNetwork,
    };
    explicit Line(SimulatedControlOptions options, const QString &settings,
                  Reached reached = Reached::InProcess)
        : TransferBench(
              [this, reached](const QString &name) -> std::unique_ptr<SerialDevice> {
                  if (reached == Reached::OverTheNetwork)
                      return defaultDeviceFactory(folder)(name);
                  return std::make_unique<SimulatedDevice>(control);
              },
              QStringLiteral("sim"), settings),
          control(std::make_shared<SimulatedControl>(options))
    {
        QString portText = QStringLiteral("sim");
        if (reached == Reached::OverTheNetwork) {
            server = std::make_unique<SimServer>(control);
            QString error;
            if (!server->listen(QStringLiteral("127.0.0.1"), 0, &error))
                qFatal("the simulated control does not listen: %s", qPrintable(error));
            portText = server->url();
            serving = std::make_unique<ScopedThread>([this] { server->run(serverStop); },
                                                     [this] { serverStop = true; });
        }
        snapshot.setPort(portText);
    }

    std::shared_ptr<SimulatedControl> control;
    std::unique_ptr<SimServer> server;
    std::atomic_bool serverStop{false};
    std::unique_ptr<ScopedThread> serving; // last: joined before the rest goes
};

} // namespace

class TestPacedSender : public QObject
{
    Q_OBJECT
private slots:
    void fewCharactersAfterCtsDrops_data();
    void fewCharactersAfterCtsDrops();
    void networkDeviceIsHandedLittleAhead();
    void resumesAsSoonAsCtsComesBack_data();
    void resumesAsSoonAsCtsComesBack();
};

enum class Sender
{
    AsciiFile,
    BinaryFile,
    JobRun,
};
Q_DECLARE_METATYPE(Sender)

void TestPacedSender::fewCharactersAfterCtsDrops_data()
{
    QTest::addColumn<Sender>("sender");
    QTest::addColumn<QString>("settings");
    QTest::newRow("send, ASCII, 115200 8E1") << Sender::AsciiFile << "115200,8,E,1";
    QTest::newRow("send, binary, 115200 8N1") << Sender::BinaryFile << "115200,8,N,1";
    QTest::newRow("job run, 115200 8E1") << Sender::JobRun << "115200,8,E,1";
    QTest::newRow("send, ASCII, 38400 8N1") << Sender::AsciiFile << "38400,8,N,1";
}

// A control that drops CTS again and again gets every byte, and after each drop no more
// characters than a UART's FIFO of 16 would still send, however the sender keeps the line busy.
void TestPacedSender::fewCharactersAfterCtsDrops()
{
    QFETCH(Sender, sender);
    QFETCH(QString, settings);
    SimulatedControlOptions options;
    options.ctsDropEvery = 40ms;
    options.ctsDropFor = 8ms;
    Line line(options, settings);
    const QList<QByteArray> lines = programLines(6000);
    QByteArray wire;
    for (const QByteArray &l : lines)
        wire += l + "\r\n";

    TransferContext c = line.context();
    TransferResult result = TransferResult::Failed;
    if (sender == Sender::JobRun) {
        JobQueue queue;
        queue.appendJob(QList<QByteArray>{JobMarker(1)} + lines);
        queue.closeWhenDrained();
        result = RunJobs(c, queue);
    } else {
        line.snapshot.setAscii(sender == Sender::AsciiFile);
        const QString path = line.dir.filePath(QStringLiteral("P.NUM"));
        put(path, wire);
        result = SendFile(c, path, false);
    }

    QCOMPARE(result, TransferResult::Done);
    QCOMPARE(line.control->received(), wire);
    QCOMPARE(line.control->overruns(), 0);
    const SimulatedControl::CtsDrops drops = line.control->ctsDrops();
    QVERIFY2(drops.drops >= 5, QByteArray::number(drops.drops).constData());
    QVERIFY2(drops.mostCharactersAfterDrop <= 16,
             QByteArray::number(drops.mostCharactersAfterDrop).constData());
}

void TestPacedSender::resumesAsSoonAsCtsComesBack_data()
{
    QTest::addColumn<bool>("overTheNetwork");
    QTest::newRow("in process") << false;
    QTest::newRow("over RFC 2217") << true;
}

// A send held at CTS off sleeps until the port tells that the line changed (over RFC 2217: the
// device server's notification), and its first character follows CTS at once. CTS comes back at
// a moment that is no multiple of any look's period, after long enough for a sender that looks
// less and less often to be asleep; the bound is one a loaded machine keeps.
void TestPacedSender::resumesAsSoonAsCtsComesBack()
{
    using Clock = std::chrono::steady_clock;
    QFETCH(bool, overTheNetwork);
    SimulatedControlOptions options;
    options.holdCtsOff = true;
    Line line(options, QStringLiteral("115200,8,N,1"),
              overTheNetwork ? Line::Reached::OverTheNetwork : Line::Reached::InProcess);
    const QByteArray wire("O1\r\nM30\r\n");
    const QString path = line.dir.filePath(QStringLiteral("P.NUM"));
    put(path, wire);
    std::atomic<bool> ended{false};
    std::atomic<TransferResult> result{TransferResult::Failed};
    ScopedThread worker(
        [&] {
            TransferContext c = line.context();
            result = SendFile(c, path, false);
            ended = true;
        },
        [&] { line.stop.request(); });
    for (int i = 0; i < 2000 && !line.monitor.held.load(); ++i)
        QTest::qSleep(10);
    QVERIFY(line.monitor.held.load());
    std::this_thread::sleep_for(777ms);
    const Clock::time_point raisedAt = Clock::now();
    line.control->holdCtsOff(false);
    for (int i = 0; i < 2000 && !ended.load(); ++i)
        QTest::qSleep(10);
    QVERIFY(ended.load());
    QCOMPARE(result.load(), TransferResult::Done);
    QCOMPARE(line.control->received(), wire);
    const auto resumedAfter =
        Clock::time_point(Clock::duration(line.monitor.firstTxAt.load())) - raisedAt;
    QVERIFY2(resumedAfter < 100ms,
             qPrintable(QStringLiteral("the first character went out %1 ms after CTS came back")
                            .arg(std::chrono::duration<double, std::milli>(resumedAfter).count())));
}

// Over the network the send hands the device server its pieces whole, but no more than the
// line will carry soon: once the control holds CTS off, the server holds at most a piece and a
// half, and a stop leaves the rest of the file with the PC.
void TestPacedSender::networkDeviceIsHandedLittleAhead()
{
    SimulatedControlOptions options;
    options.ctsOffAfter = 300;
    Line line(options, QStringLiteral("115200,8,N,1"), Line::Reached::OverTheNetwork);
    QByteArray wire;
    for (const QByteArray &l : programLines(64 * 1024))
        wire += l + "\r\n";
    const QString path = line.dir.filePath(QStringLiteral("P.NUM"));
    put(path, wire);

    std::atomic<TransferResult> result{TransferResult::Failed};
    std::atomic<bool> ended{false};
    qint64 handed = 0;
    {
        ScopedThread send(
            [&] {
                TransferContext c = line.context();
                result = SendFile(c, path, false);
                ended = true;
            },
            [&] { line.stop.request(); });
        // CTS goes off for good once 300 characters have arrived (before that it may go off
        // for a moment while the control's buffer is full); the send is held from the next
        // look at the gate on.
        QTRY_VERIFY_WITH_TIMEOUT(line.control->received().size() >= 300 || ended, 10000);
        line.monitor.held = false;
        QTRY_VERIFY_WITH_TIMEOUT(line.monitor.held || ended, 10000);
        QVERIFY(!ended);
        handed = line.monitor.tx;
        QVERIFY2(handed >= 300 && handed <= 300 + 255 + 128,
                 QByteArray::number(handed).constData());
    }
    QCOMPARE(result.load(), TransferResult::Stopped);
    const QByteArray received = line.control->received();
    QVERIFY(received.size() >= 300 && received.size() <= handed && wire.startsWith(received));
}

QTEST_GUILESS_MAIN(TestPacedSender)
#include "tst_pacedsender.moc"
