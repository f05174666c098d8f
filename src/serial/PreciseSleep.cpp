#include "serial/PreciseSleep.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Whether this thread's timer slack has been cut already: a system call per sleep is costly on
// virtual machines, and the setting lasts for the thread's life.
thread_local bool t_slackCut = false;

// The time slice this thread asks the scheduler for: a pacing thread runs for microseconds at
// each wake-up, and with a short slice its wake-up takes the processor from a busy neighbour
// at once instead of after the neighbour's slice (kernels with EEVDF, 6.12 on; older kernels
// ignore the request). Its nice value and policy stay as they are.
constexpr unsigned long long kShortSliceNs = 100'000;

// The kernel's struct sched_attr, first version (the C library may not declare it).
struct SchedAttr
{
    std::uint32_t size;
    std::uint32_t sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime;
    std::uint64_t sched_deadline;
    std::uint64_t sched_period;
};

void askForShortSlices()
{
    SchedAttr attr{};
    if (::syscall(SYS_sched_getattr, 0, &attr, unsigned(sizeof attr), 0u) != 0)
        return;
    if (attr.sched_policy != SCHED_OTHER && attr.sched_policy != SCHED_BATCH)
        return;
    attr.size = sizeof attr;
    attr.sched_runtime = kShortSliceNs;
    static_cast<void>(::syscall(SYS_sched_setattr, 0, &attr, 0u));
}

} // namespace

void sleepUntil(std::chrono::steady_clock::time_point when)
{
    // Once per thread, also when this call does not sleep: the thread's other timed waits
    // (a read waiting for its first byte) then wake on time as well.
    if (!t_slackCut) {
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        askForShortSlices();
        t_slackCut = true;
    }
    if (when <= std::chrono::steady_clock::now())
        return;
    // steady_clock is CLOCK_MONOTONIC on Linux.
    const auto since = when.time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(secs.count());
    ts.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}
