// Line use of a CTS-gated send: about 200 KB of program lines sent by SendFile (the paced sender,
// CTS read before every character) to the simulated control at 115200 baud. Then the same for a
// PPR job run: one job of many lines, queued and drip-fed by the job run itself (RunJobs) to the
// control. Prints for each the share of the time the line was busy (from the monitor's showing
// until the last character arrived) and the CPU used. Last, the send to a control that drops CTS
// every 100 ms for 20 ms: how many characters reached the control after it had dropped CTS, at
// most, over all drops (goal: at most 16, what a UART's FIFO would still send).
//
// With "resume" as its first argument: the send to a control that holds CTS off for a random
// 0.3 to 0.7 s after every 2 KB, once over RFC 2217 to the simulated device server (whose UART
// gates on CTS and sends at the line's rate) and once to the simulated control as a local
// device. For each: the line use against the ideal (the data at the line's rate plus the holds;
// goal: at least 99 %), and how long after CTS came back the sender wrote again (median and
// most; goal for the median: under 5 ms).

#include "core/ProgramFolder.h"
#include "ppr/JobQueue.h"
#include "ppr/JobRun.h"
#include "serial/NetDevice.h"
#include "serial/SerialPort.h"
#include "sim/SimServer.h"
#include "sim/SimulatedControl.h"
#include "support/ScriptedOperator.h"
#include "transfer/SendFile.h"
#include "transfer/Transfer.h"
#include "transfer/TransferMonitor.h"
#include "transfer/LiveTransferValues.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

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
    LiveTransferValues snapshot;
    LiveTransferValues::Values values;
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
    LiveTransferValues::Values values;
    values.port = QStringLiteral("sim");
    values.settings = settingsText(dcb);
    values.folder = dir.path();
    LiveTransferValues snapshot(values);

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

// A device that notes when each write was handed to it, and passes everything on.
class WriteTimes : public SerialDevice
{
public:
    WriteTimes(std::unique_ptr<SerialDevice> device, std::vector<Clock::time_point> &times)
        : m_d(std::move(device)), m_times(times)
    {
    }
    DeviceError open() override { return m_d->open(); }
    DeviceError setTimeouts(const CommTimeouts &t) override { return m_d->setTimeouts(t); }
    DeviceError configure(const LineFormat &f) override { return m_d->configure(f); }
    void close() override { m_d->close(); }
    bool drain() override { return m_d->drain(); }
    bool drainTo(int characters) override { return m_d->drainTo(characters); }
    bool remote() const override { return m_d->remote(); }
    void discardOutput() override { m_d->discardOutput(); }
    Clock::time_point lineIdleAt() const override { return m_d->lineIdleAt(); }
    bool setDtr(bool on) override { return m_d->setDtr(on); }
    bool setRts(bool on) override { return m_d->setRts(on); }
    std::optional<ModemStatus> modemStatus() override { return m_d->modemStatus(); }
    ModemWait waitModemChange(const std::optional<ModemStatus> &seen, int timeoutMs) override
    {
        return m_d->waitModemChange(seen, timeoutMs);
    }
    QByteArray read(int maxBytes) override { return m_d->read(maxBytes); }
    qint64 write(const QByteArray &data) override
    {
        m_times.push_back(Clock::now());
        return m_d->write(data);
    }
    qint64 overrunBytes() const override { return m_d->overrunBytes(); }
    bool gone() const override { return m_d->gone(); }
    QString lastErrorText() const override { return m_d->lastErrorText(); }

private:
    std::unique_ptr<SerialDevice> m_d;
    std::vector<Clock::time_point> &m_times;
};

// SendFile of about size bytes of program lines to a control that holds CTS off for a random
// 0.3 to 0.7 s after every 2 KB, over RFC 2217 (remote) or as a local device. Prints the line
// use against the ideal and the resumes; true when the control got every byte.
bool runResumeCase(qsizetype size, const QString &dcb, bool remote)
{
    using namespace std::chrono_literals;
    SimulatedControlOptions options;
    options.ctsHoldEvery = 2048;
    options.ctsHoldMin = 300ms;
    options.ctsHoldMax = 700ms;
    auto control = std::make_shared<SimulatedControl>(options);
    std::unique_ptr<SimServer> server;
    std::atomic_bool serverStop{false};
    std::thread serverThread;
    if (remote) {
        server = std::make_unique<SimServer>(control);
        QString error;
        if (!server->listen(QStringLiteral("127.0.0.1"), 0, &error)) {
            std::fprintf(stderr, "cannot listen: %s\n", qPrintable(error));
            return false;
        }
        serverThread = std::thread([&] { server->run(serverStop); });
    }
    const quint16 serverPort = server ? server->port() : 0;
    ScriptedOperator op;
    StopSignal stop;
    std::vector<Clock::time_point> writes;
    SerialPort port(op, [&](const QString &) -> std::unique_ptr<SerialDevice> {
        std::unique_ptr<SerialDevice> device;
        if (remote)
            device = std::make_unique<NetDevice>(QStringLiteral("127.0.0.1"), serverPort);
        else
            device = std::make_unique<SimulatedDevice>(control);
        device->setStopSignal(&stop);
        return std::make_unique<WriteTimes>(std::move(device), writes);
    });
    port.setStopSignal(&stop);
    QTemporaryDir dir;
    const ProgramFolder folder(dir.path(), QStringLiteral("dorvane"));
    LiveTransferValues::Values values;
    values.port = QStringLiteral("sim");
    values.settings = settingsText(dcb);
    values.folder = dir.path();
    LiveTransferValues snapshot(values);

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
    // What the device server still held has reached the control once its line is idle.
    for (int i = 0; i < 200 && control->received().size() < wire.size(); ++i)
        std::this_thread::sleep_for(10ms);
    if (server) {
        serverStop = true;
        serverThread.join();
    }
    if (result != TransferResult::Done) {
        std::fprintf(stderr, "the send did not end done: %s\n",
                     qPrintable(op.messages().join(QStringLiteral("; "))));
        return false;
    }
    const std::optional<LineFormat> format = ModeText::parse(dcb);
    const auto charTime = format ? format->characterTime() : std::chrono::nanoseconds{};
    const Clock::time_point end = control->lineIdleAt();
    // The line's ideal: the data at its rate plus the holds, less the characters that arrived
    // during a hold (those already on the line when CTS went off).
    double held = 0;
    double during = 0;
    std::vector<double> resumes;
    for (const SimulatedControl::CtsHold &hold : control->ctsHolds()) {
        if (hold.from >= end)
            continue;
        held += std::chrono::duration<double>(std::min(hold.until, end) - hold.from).count();
        during += std::chrono::duration<double>(charTime * hold.charactersDuring).count();
        const auto next = std::lower_bound(writes.begin(), writes.end(), hold.until);
        if (next != writes.end())
            resumes.push_back(
                std::chrono::duration<double, std::milli>(*next - hold.until).count());
    }
    std::sort(resumes.begin(), resumes.end());
    const double busy = std::chrono::duration<double>(charTime * wire.size()).count();
    const double elapsed = std::chrono::duration<double>(end - monitor.start).count();
    std::printf("CTS-gated send (SendFile) of %lld bytes at %s %s, CTS held for 0.3 to 0.7 s "
                "after every 2 KB\n",
                qlonglong(wire.size()), qPrintable(dcb),
                remote ? "over RFC 2217 to the simulated device server"
                       : "to the simulated control as a local device");
    std::printf("  holds             %zu, %.3f s in all\n", resumes.size(), held);
    const double ideal = busy + held - during;
    std::printf("  ideal             %.3f s (data %.3f s + holds - data during holds %.3f s)\n",
                ideal, busy, during);
    std::printf("  elapsed           %.3f s\n", elapsed);
    std::printf("  line use          %.2f %% of the ideal (goal: at least 99 %%)\n",
                100.0 * ideal / elapsed);
    if (!resumes.empty()) {
        std::printf("  resume            median %.2f ms, most %.2f ms (goal: median under 5 ms)\n",
                    resumes[resumes.size() / 2], resumes.back());
    }
    std::printf("  CPU used          %.3f s\n", cpu);
    const bool intact = control->received() == wire && control->overruns() == 0;
    std::printf("  data intact       %s\n", intact ? "yes" : "NO");
    return intact;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "resume") == 0) {
        const qsizetype size = argc > 2 ? qsizetype(std::atoll(argv[2])) : 100 * 1024;
        const QString dcb =
            argc > 3 ? QString::fromLatin1(argv[3]) : QStringLiteral("115200,E,8,1");
        const bool remoteIntact = runResumeCase(size, dcb, true);
        std::fflush(stdout);
        const bool localIntact = runResumeCase(size, dcb, false);
        return remoteIntact && localIntact ? 0 : 1;
    }
    const qsizetype size = argc > 1 ? qsizetype(std::atoll(argv[1])) : 200 * 1024;
    const QString dcb = argc > 2 ? QString::fromLatin1(argv[2]) : QStringLiteral("115200,E,8,1");
    const bool intact = runSendCase(size, dcb, false);
    std::fflush(stdout);
    const bool pprIntact = runPprCase(size, dcb);
    std::fflush(stdout);
    const bool dropIntact = runSendCase(size, dcb, true);
    return intact && pprIntact && dropIntact ? 0 : 1;
}
