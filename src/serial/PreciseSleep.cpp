#include "serial/PreciseSleep.h"

#include <cerrno>
#include <ctime>
#include <sys/prctl.h>

namespace {

// Whether this thread's timer slack has been cut already: a system call per sleep is costly on
// virtual machines, and the setting lasts for the thread's life.
thread_local bool t_slackCut = false;

} // namespace

void sleepUntil(std::chrono::steady_clock::time_point when)
{
    // Once per thread, also when this call does not sleep: the thread's other timed waits
    // (a read waiting for its first byte) then wake on time as well.
    if (!t_slackCut) {
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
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
