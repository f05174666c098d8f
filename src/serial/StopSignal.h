#pragma once

#include <atomic>
#include <chrono>

struct pollfd;

// The stop of a transfer or of the shop server: a flag that, once set, stays set, and a file
// descriptor that becomes readable at that moment, so that a wait (a read for data, a line held
// back, a pause) sleeps in the kernel until it is over or the stop comes, instead of waking
// now and then to look at the flag. A stop requested before a wait starts is seen by it: the
// descriptor stays readable.
//
// request() may be called from any thread and from a signal handler (it only stores the flag
// and writes to an eventfd).
class StopSignal
{
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal &) = delete;
    StopSignal &operator=(const StopSignal &) = delete;

    void request() noexcept;
    bool requested() const noexcept { return m_flag.load(std::memory_order_acquire); }

    // Clears the stop for the next job. Only while nothing waits on it (the job has ended):
    // a stop that was requested is never taken back from a running job.
    void rearm() noexcept;

    // Sleeps until the moment given on the monotonic clock, precisely (see PreciseSleep.h);
    // false at once when the stop is or becomes requested meanwhile.
    bool sleepUntil(std::chrono::steady_clock::time_point until) const;

    // Polls p (one descriptor) together with the stop for at most timeoutMs (negative: no
    // limit). Greater than 0 when p has events, 0 after the time-out or once the stop is
    // requested, -1 on failure (errno). An interrupted poll counts as a time-out.
    int poll(pollfd &p, int timeoutMs) const;

private:
    std::atomic<bool> m_flag{false};
    int m_fd = -1; // eventfd, readable once requested; -1 when none could be made
};

// sleepUntil and poll for a stop that may be absent (nullptr: nothing stops the wait).
bool sleepUnlessStopped(const StopSignal *stop, std::chrono::steady_clock::time_point until);
int pollUnlessStopped(const StopSignal *stop, pollfd &p, int timeoutMs);
