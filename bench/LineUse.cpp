// Line use of a CTS-gated send: 200 KB to the simulated control at 115200 baud, one character
// per WritePort as a send does, CTS read before each. Prints the share of the time the line
// was busy and the CPU the send used.

#include "support/ScriptedOperator.h"
#include "serial/SerialPort.h"
#include "sim/SimulatedControl.h"

#include <QByteArray>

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

} // namespace

int main(int argc, char *argv[])
{
    const qsizetype size = argc > 1 ? qsizetype(std::atoll(argv[1])) : 200 * 1024;
    const QString dcb = argc > 2 ? QString::fromLatin1(argv[2]) : QStringLiteral("115200,E,8,1");
    auto control = std::make_shared<SimulatedControl>();
    ScriptedOperator op;
    SerialPort port(
        op, [control](const QString &) { return std::make_unique<SimulatedDevice>(control); });
    if (!port.OpenPort(QStringLiteral("COMsim:"), dcb)) {
        std::fprintf(stderr, "cannot open the simulated control with %s\n", qPrintable(dcb));
        return 1;
    }
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(32 + i % 95);

    const auto charTime = port.lineFormat().characterTime();
    const double cpuStart = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    qsizetype waits = 0;
    for (qsizetype i = 0; i < size; ++i) {
        while (!port.ReadModemStatus()) {
            ++waits;
            port.DelayMs(1);
        }
        if (port.WritePort(data.mid(i, 1)) != 1) {
            std::fprintf(stderr, "write failed at byte %lld\n", (long long)i);
            return 1;
        }
    }
    if (!port.FlushPort()) {
        std::fprintf(stderr, "the line did not take the last bytes\n");
        return 1;
    }
    // FlushPort returns when the last character has reached the transmitter; it is on the line
    // one character time later.
    const auto end = std::chrono::steady_clock::now() + charTime;
    const double cpu = cpuSeconds() - cpuStart;
    port.ClosePort();

    const double elapsed = std::chrono::duration<double>(end - start).count();
    const double busy = std::chrono::duration<double>(charTime * size).count();
    const bool intact = control->received() == data && control->overruns() == 0;
    std::printf("CTS-gated send of %lld bytes at %s to the simulated control\n", (long long)size,
                qPrintable(dcb));
    std::printf("  line time needed  %.3f s\n", busy);
    std::printf("  elapsed           %.3f s\n", elapsed);
    std::printf("  line use          %.2f %%\n", 100.0 * busy / elapsed);
    std::printf("  CPU used          %.3f s (%.1f %% of elapsed)\n", cpu, 100.0 * cpu / elapsed);
    std::printf("  CTS waits         %lld\n", (long long)waits);
    std::printf("  data intact       %s\n", intact ? "yes" : "NO");
    return intact ? 0 : 1;
}
