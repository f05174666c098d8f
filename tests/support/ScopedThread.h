#pragma once

#include <functional>
#include <thread>
#include <utility>

// A test's helper thread that is always stopped and joined when the scope ends, also when a
// failed check returns early from the test function: the stop function is called first (it
// must make the thread's work end soon), then the thread is joined. Never detached.
class ScopedThread
{
public:
    ScopedThread(std::function<void()> body, std::function<void()> stop = {})
        : m_stop(std::move(stop)), m_thread(std::move(body))
    {
    }
    ~ScopedThread() { join(); }
    ScopedThread(const ScopedThread &) = delete;
    ScopedThread &operator=(const ScopedThread &) = delete;

    // Stops and joins now; later calls do nothing.
    void join()
    {
        if (!m_thread.joinable())
            return;
        if (m_stop)
            m_stop();
        m_thread.join();
    }

private:
    std::function<void()> m_stop;
    std::thread m_thread;
};
