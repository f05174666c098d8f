/*
 * Runs posted jobs one at a time on one worker thread, in posting order; each job runs with the
 * mutex released, and waitIdle() waits on the same condition variable until none of an owner's
 * jobs is queued or running.
 */
#include "serve/StoreQueue.h"

#include <algorithm>

StoreQueue::StoreQueue() : m_thread([this] { run(); }) {}

StoreQueue::~StoreQueue()
{
    finish();
}

void StoreQueue::post(const void *owner, Job job)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_finishing) {
            m_jobs.emplace_back(owner, std::move(job));
            m_changed.notify_all();
            return;
        }
    }
    // After finish(), the job runs here on the caller's thread, outside the lock.
    job();
}

bool StoreQueue::ownerBusy(const void *owner) const
{
    return (m_running && m_runningOwner == owner) ||
           std::any_of(m_jobs.begin(), m_jobs.end(),
                       [owner](const auto &queued) { return queued.first == owner; });
}

void StoreQueue::waitIdle(const void *owner)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !ownerBusy(owner); });
}

void StoreQueue::runAndWait(Job job)
{
    // This local's address is unique while the call lasts, so waitIdle() matches only this job.
    const char owner = 0; // an owner of its own, for this one job
    post(&owner, std::move(job));
    waitIdle(&owner);
}

qsizetype StoreQueue::pending() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_jobs.size()) + (m_running ? 1 : 0);
}

void StoreQueue::finish()
{
    {
        std::lock_guard lock(m_mutex);
        m_finishing = true;
        m_changed.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
}

void StoreQueue::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_finishing || !m_jobs.empty(); });
        // An empty queue here means finishing; jobs still queued at finish() run first.
        if (m_jobs.empty())
            return; // finishing, and nothing is left
        auto [owner, job] = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_running = true;
        m_runningOwner = owner;
        // Unlocked so that others can post and wait while the job runs.
        lock.unlock();
        job();
        lock.lock();
        m_running = false;
        // Wakes waitIdle() callers to check their owner again.
        m_changed.notify_all();
    }
}
