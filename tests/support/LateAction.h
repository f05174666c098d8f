#pragma once

#include "support/ScopedThread.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// Something a test has happen late, unless the call under test has returned first: a call that
// must give up at once on a stop request is shown to have done so when the late action (which
// would have let it succeed) never had to run. The action runs on a thread of its own, at most
// once; finish() (also called at the end of the scope) cancels it if it has not run.
class LateAction
{
public:
    LateAction(std::chrono::milliseconds after, std::function<void()> action)
        : m_thread([this, after, action = std::move(action)] { run(after, action); },
                   [this] { finish(); })
    {
    }

    // The call under test has returned: the action is no longer due.
    void finish()
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_changed.notify_all();
    }

    // True when the action had to run (the call was still waiting at that time). Call after
    // finish().
    bool taken()
    {
        m_thread.join();
        std::lock_guard lock(m_mutex);
        return m_taken;
    }

private:
    void run(std::chrono::milliseconds after, const std::function<void()> &action)
    {
        std::unique_lock lock(m_mutex);
        if (m_changed.wait_for(lock, after, [this] { return m_finished; }))
            return;
        m_taken = true;
        lock.unlock();
        action();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_finished = false;
    bool m_taken = false;
    ScopedThread m_thread; // last: started once the members above exist, joined first
};
