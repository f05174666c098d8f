// The paced sender end to end: what a control gets from a send, a job run and the server's
// sends, and when.

#include "core/ProgramFolder.h"
#include "ppr/JobQueue.h"
#include "ppr/JobRun.h"
#include "serial/SerialPort.h"
#include "sim/SimulatedControl.h"
#include "support/ScriptedOperator.h"
#include "support/TestFiles.h"
#include "transfer/SendFile.h"
#include "transfer/Transfer.h"
#include "transfer/TransferMonitor.h"
#include "transfer/TransferSnapshot.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>

using namespace std::chrono_literals;

namespace {

// Shows nothing; visible from ShowMonitor until HideMonitor.
class QuietMonitor : public TransferMonitor
{
public:
    void ClearLog() override {}
    void LogLine(const QByteArray &) override {}
    void ShowMonitor(const QString &) override { m_visible = true; }
    void SetTxCount(qint64) override {}
    void SetRxCount(qint64) override {}
    void SetCtsState(const QString &) override {}
    bool MonitorVisible() const override { return m_visible; }
    void HideMonitor() override { m_visible = false; }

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
struct Line
{
    explicit Line(SimulatedControlOptions options, const QString &settings)
        : control(std::make_shared<SimulatedControl>(options)),
          port(op, [this](const QString &) { return std::make_unique<SimulatedDevice>(control); }),
          folder(dir.path(), QStringLiteral("dorvane"))
    {
        TransferSnapshot::Values v;
        v.port = QStringLiteral("sim");
        v.settings = settings;
        v.folder = dir.path();
        v.ascii = true;
        snapshot.setValues(v);
        port.setStopFlag(&stop);
    }
    TransferContext context()
    {
        return TransferContext{op, port, monitor, snapshot, folder, &stop};
    }

    QTemporaryDir dir;
    ScriptedOperator op;
    std::shared_ptr<SimulatedControl> control;
    std::atomic<bool> stop{false};
    SerialPort port;
    ProgramFolder folder;
    TransferSnapshot snapshot;
    QuietMonitor monitor;
};

} // namespace

class TestPacedSender : public QObject
{
    Q_OBJECT
private slots:
    void fewCharactersAfterCtsDrops_data();
    void fewCharactersAfterCtsDrops();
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

QTEST_GUILESS_MAIN(TestPacedSender)
#include "tst_pacedsender.moc"
