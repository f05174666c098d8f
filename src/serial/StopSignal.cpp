#include "serial/StopSignal.h"

#include "serial/PreciseSleep.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The slice a wait uses when no descriptor could be made for the stop: the flag is then
// looked at this often, as before the descriptor existed.
constexpr int kFallbackSliceMs = 100;

int msUntil(Clock::time_point until)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    return int(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
}

} // namespace

StopSignal::StopSignal() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void StopSignal::request() noexcept
{
    m_flag.store(true, std::memory_order_release);
    if (m_fd < 0)
        return;
    const std::uint64_t one = 1;
    // A full counter (never reached) or an interrupted write leaves the descriptor readable or
    // is tried again; errno is kept for the signal handler's caller.
    const int saved = errno;
    while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    errno = saved;
}

void StopSignal::rearm() noexcept
{
    if (m_fd >= 0) {
        std::uint64_t count = 0;
        while (::read(m_fd, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }
    m_flag.store(false, std::memory_order_release);
}

int StopSignal::poll(pollfd &p, int timeoutMs) const
{
    p.revents = 0;
    if (requested())
        return 0;
    if (m_fd < 0) {
        const int slice = timeoutMs < 0 ? kFallbackSliceMs : std::min(timeoutMs, kFallbackSliceMs);
        const int ready = ::poll(&p, 1, slice);
        return ready < 0 && errno == EINTR ? 0 : ready;
    }
    std::array<pollfd, 2> both{p, pollfd{m_fd, POLLIN, 0}};
    const int ready = ::poll(both.data(), both.size(), timeoutMs);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    p.revents = both[0].revents;
    return p.revents != 0 ? 1 : 0;
}

bool StopSignal::sleepUntil(Clock::time_point until) const
{
    // Cuts this thread's timer slack (once), so that the poll below wakes on time as well.
    ::sleepUntil(Clock::time_point{});
    for (;;) {
        if (requested())
            return false;
        if (Clock::now() >= until)
            return true;
        if (m_fd < 0) {
            ::sleepUntil(
                std::min(until, Clock::now() + std::chrono::milliseconds(kFallbackSliceMs)));
            continue;
        }
        // The poll's millisecond time-out ends the wait up to a millisecond late: it sleeps
        // to the last whole millisecond before the moment, the precise sleep does the rest.
        const int ms = msUntil(until) - 1;
        if (ms > 0) {
            pollfd stop{m_fd, POLLIN, 0};
            static_cast<void>(::poll(&stop, 1, ms));
            continue;
        }
        ::sleepUntil(until);
    }
}

bool sleepUnlessStopped(const StopSignal *stop, Clock::time_point until)
{
    if (stop)
        return stop->sleepUntil(until);
    sleepUntil(until);
    return true;
}

int pollUnlessStopped(const StopSignal *stop, pollfd &p, int timeoutMs)
{
    if (stop)
        return stop->poll(p, timeoutMs);
    p.revents = 0;
    const int ready = ::poll(&p, 1, timeoutMs);
    return ready < 0 && errno == EINTR ? 0 : ready;
}
