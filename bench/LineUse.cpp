// Line use of a CTS-gated send: about 200 KB of program lines sent by SendFile (the paced sender,
// CTS read before every character) to the simulated control at 115200 baud. Then the same for a
// PPR job run: one job of many lines, queued and drip-fed by the job run itself (RunJobs) to the
// control. Prints for each the share of the time the line was busy (from the monitor's showing
// until the last character arrived) and the CPU used. Last, the send to a control that drops CTS
// every 100 ms for 20 ms: how many characters reached the control after it had dropped CTS, at
// most, over all drops (goal: at most 16, what a UART's FIFO would still send).

#include "core/ProgramFolder.h"
#include "ppr/JobQueue.h"
#include "ppr/JobRun.h"
#include "serial/SerialPort.h"
#include "sim/SimulatedControl.h"
#include "support/ScriptedOperator.h"
#include "transfer/SendFile.h"
#include "transfer/Transfer.h"
#include "transfer/TransferMonitor.h"
#include "transfer/TransferSnapshot.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

using Clock = std::chrono::steady_clock;

// The job run's monitor: shows nothing, notes when the run began sending and when the last
// character was handed to the line.
class TimingMonitor : public TransferMonitor
{
public:
    explicit TimingMonitor(qint64 total) : m_total(total) {}
    void ClearLog() override {}
    void LogLine(const QByteArray &) override {}
    void ShowMonitor(const QString &) override
    {
        if (!m_shown)
            start = Clock::now();
        m_shown = true;
    }
    void SetTxCount(qint64 count) override
    {
        if (count == m_total && lastByte == Clock::time_point{})
            lastByte = Clock::now();
    }
    void SetRxCount(qint64) override {}
    void SetCtsState(const QString &) override {}
    bool MonitorVisible() const override { return m_shown; }
    void HideMonitor() override { m_shown = false; }

    Clock::time_point start{};
    Clock::time_point lastByte{};

private:
    qint64 m_total;
    bool m_shown = false;
};

struct Figures
{
    double busy = 0;
    double elapsed = 0;
    double cpu = 0;
};

void printFigures(const Figures &f)
{
    std::printf("  line time needed  %.3f s\n", f.busy);
    std::printf("  elapsed           %.3f s\n", f.elapsed);
    std::printf("  line use          %.2f %%\n", 100.0 * f.busy / f.elapsed);
    std::printf("  CPU used          %.3f s (%.1f %% of elapsed)\n", f.cpu,
                100.0 * f.cpu / f.elapsed);
}

// Program lines of about size bytes, each ended by CR LF.
QByteArray programLines(qsizetype size)
{
    QByteArray text;
    for (int n = 1; text.size() < size; ++n)
        text += "N" + QByteArray::number(n) + " G01 X" + QByteArray::number(n % 997) + ".125 Y" +
                QByteArray::number(n % 613) + ".5 F1200\r\n";
    return text;
}

// The settings box's order of a mode text's fields: baud, data bits, parity, stop bits.
QString settingsText(const QString &dcb)
{
    QStringList fields = dcb.split(QLatin1Char(','));
    if (fields.size() >= 3)
        fields.swapItemsAt(1, 2);
    return fields.join(QLatin1Char(','));
}

// One PPR job of about size bytes (lines of about 40 characters) run by RunJobs to a control
// paced at the line's rate; true when the control got every byte.
bool runPprCase(qsizetype size, const QString &dcb)
{
    auto control = std::make_shared<SimulatedControl>();
    ScriptedOperator op;
    SerialPort port(
        op, [control](const QString &) { return std::make_unique<SimulatedDevice>(control); });
    StopSignal stop;
    port.setStopSignal(&stop);
    QTemporaryDir dir;
    const ProgramFolder folder(dir.path(), QStringLiteral("dorvane"));
    TransferSnapshot snapshot;
    TransferSnapshot::Values values;
    values.port = QStringLiteral("sim");
    values.settings = settingsText(dcb);
    values.folder = dir.path();
    snapshot.setValues(values);

    QList<QByteArray> job{JobMarker(1)};
    QByteArray wire;
    for (int n = 1; wire.size() < size; ++n) {
        const QByteArray line = "N" + QByteArray::number(n) + " G01 X" +
                                QByteArray::number(n % 997) + ".125 Y" +
                                QByteArray::number(n % 613) + ".5 F1200";
        job << line;
        wire += line + "\r\n";
    }
    JobQueue queue;
    queue.appendJob(job);
    queue.closeWhenDrained();

    TimingMonitor monitor(wire.size());
    TransferContext c{op, port, monitor, snapshot, folder, &stop};
    const double cpuStart = cpuSeconds();
    const TransferResult result = RunJobs(c, queue);
    const double cpu = cpuSeconds() - cpuStart;
    if (result != TransferResult::Done || monitor.lastByte == Clock::time_point{}) {
        std::fprintf(stderr, "the job run did not end done: %s\n",
                     qPrintable(op.messages().join(QStringLiteral("; "))));
        return false;
    }
    // The port is closed by now: the character time comes from the same mode text.
    const std::optional<LineFormat> format = ModeText::parse(dcb);
    const auto charTime = format ? format->characterTime() : std::chrono::nanoseconds{};
    Figures f;
    // Until the last character arrived: characters may still be queued ahead of the line when
    // the count reaches the end.
    f.elapsed = std::chrono::duration<double>(control->lineIdleAt() - monitor.start).count();
    f.busy = std::chrono::duration<double>(charTime * wire.size()).count();
    // The pause before the port closes sleeps: the CPU figure covers the whole run.
    f.cpu = cpu;
    const bool intact = control->received() == wire && control->overruns() == 0;
    std::printf("PPR job run of %lld lines, %lld bytes at %s to the simulated control\n",
                qlonglong(job.size() - 1), qlonglong(wire.size()), qPrintable(dcb));
    printFigures(f);
    std::printf("  data intact       %s\n", intact ? "yes" : "NO");
    return intact;
}

// SendFile of about size bytes of program lines, in ASCII mode and without a handshake letter
// (CTS read before every character), to a control that takes everything (CTS always on), or,
// with drops, to one that drops CTS every kDropEvery for kDropFor. Prints the line use (or the
// characters that arrived during a drop) and the CPU used; true when the control got every
// byte.
bool runSendCase(qsizetype size, const QString &dcb, bool drops)
{
    using namespace std::chrono_literals;
    constexpr auto kDropEvery = 100ms;
    constexpr auto kDropFor = 20ms;
    SimulatedControlOptions options;
    if (drops) {
        options.ctsDropEvery = kDropEvery;
        options.ctsDropFor = kDropFor;
    }
    auto control = std::make_shared<SimulatedControl>(options);
    ScriptedOperator op;
    SerialPort port(
        op, [control](const QString &) { return std::make_unique<SimulatedDevice>(control); });
    StopSignal stop;
    port.setStopSignal(&stop);
    QTemporaryDir dir;
    const ProgramFolder folder(dir.path(), QStringLiteral("dorvane"));
    TransferSnapshot::Values values;
    values.port = QStringLiteral("sim");
    values.settings = settingsText(dcb);
    values.folder = dir.path();
    TransferSnapshot snapshot(values);

    const QByteArray wire = programLines(size);
    const QString path = dir.filePath(QStringLiteral("P.NUM"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(wire) != wire.size() || !file.flush()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    file.close();

    TimingMonitor monitor(wire.size());
    TransferContext c{op, port, monitor, snapshot, folder, &stop};
    const double cpuStart = cpuSeconds();
    const TransferResult result = SendFile(c, path, false);
    const double cpu = cpuSeconds() - cpuStart;
    if (result != TransferResult::Done) {
        std::fprintf(stderr, "the send did not end done: %s\n",
                     qPrintable(op.messages().join(QStringLiteral("; "))));
        return false;
    }
    const bool intact = control->received() == wire && control->overruns() == 0;
    if (drops) {
        const SimulatedControl::CtsDrops dropped = control->ctsDrops();
        std::printf("CTS-gated send (SendFile) of %lld bytes at %s, CTS dropped every %lld ms for "
                    "%lld ms\n",
                    qlonglong(wire.size()), qPrintable(dcb), qlonglong(kDropEvery.count()),
                    qlonglong(kDropFor.count()));
        std::printf("  CTS drops         %lld\n", qlonglong(dropped.drops));
        std::printf("  after a CTS drop  %lld characters at most (goal: at most 16)\n",
                    qlonglong(dropped.mostCharactersAfterDrop));
        std::printf("  CPU used          %.3f s\n", cpu);
    } else {
        // The sending took from the monitor's showing until the last character arrived (the
        // one-second pause before the port closes is not part of it).
        const std::optional<LineFormat> format = ModeText::parse(dcb);
        const auto charTime = format ? format->characterTime() : std::chrono::nanoseconds{};
        Figures f;
        f.elapsed = std::chrono::duration<double>(control->lineIdleAt() - monitor.start).count();
        f.busy = std::chrono::duration<double>(charTime * wire.size()).count();
        f.cpu = cpu;
        std::printf("CTS-gated send (SendFile) of %lld bytes at %s to the simulated control\n",
                    qlonglong(wire.size()), qPrintable(dcb));
        printFigures(f);
    }
    std::printf("  data intact       %s\n", intact ? "yes" : "NO");
    return intact;
}

} // namespace

int main(int argc, char *argv[])
{
    const qsizetype size = argc > 1 ? qsizetype(std::atoll(argv[1])) : 200 * 1024;
    const QString dcb = argc > 2 ? QString::fromLatin1(argv[2]) : QStringLiteral("115200,E,8,1");
    const bool intact = runSendCase(size, dcb, false);
    std::fflush(stdout);
    const bool pprIntact = runPprCase(size, dcb);
    std::fflush(stdout);
    const bool dropIntact = runSendCase(size, dcb, true);
    return intact && pprIntact && dropIntact ? 0 : 1;
}
