#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

// Runs the work given to it on a thread of its own, strictly in the order given. Once a piece
// of work has failed, none after it runs: it is dropped, which releases what it holds, and
// submit() is false from then on. The queue is bounded; a full queue is let run down to half
// before more goes in, so that the two sides do not wake each other for every piece. One thread
// at a time submits and drains.
template <typename Work> class WorkThread
{
public:
    using Runner = std::function<bool(Work &)>;

    WorkThread(std::size_t capacity, Runner runner)
        : m_capacity(capacity), m_runner(std::move(runner)), m_thread([this] { run(); })
    {
    }

    // What is still queued is dropped.
    ~WorkThread()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    WorkThread(const WorkThread &) = delete;
    WorkThread &operator=(const WorkThread &) = delete;

    // bytes: what the work holds, counted against the queue's bound.
    bool submit(Work &&work, std::size_t bytes = 0)
    {
        std::unique_lock lock(m_mutex);
        if (m_queue.size() >= m_capacity || m_queuedBytes >= kQueuedBytes)
            waitForThread(lock, [this] { return m_failed || isHalfEmpty(); });
        if (m_failed)
            return false;
        m_queuedBytes += bytes;
        m_queue.push_back(Entry{std::move(work), bytes});
        const bool wake = m_idle;
        lock.unlock();
        if (wake)
            m_wake.notify_one();
        return true;
    }

    // Waits until everything given has run or been dropped.
    void drain()
    {
        std::unique_lock lock(m_mutex);
        waitForThread(lock, [this] { return isDone(); });
    }

private:
    static constexpr std::size_t kQueuedBytes = std::size_t(8) << 20;

    struct Entry
    {
        Work work;
        std::size_t bytes = 0;
    };

    bool isHalfEmpty() const
    {
        return m_queue.size() <= m_capacity / 2 && m_queuedBytes <= kQueuedBytes / 2;
    }
    bool isDone() const { return m_queue.empty() && !m_busy; }

    template <typename Predicate>
    void waitForThread(std::unique_lock<std::mutex> &lock, const Predicate &ready)
    {
        m_waiting = true;
        m_room.wait(lock, ready);
        m_waiting = false;
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_queue.empty() && !m_quit) {
                m_idle = true;
                m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
                m_idle = false;
            }
            if (m_quit)
                break;
            bool ok = true;
            {
                Entry entry = std::move(m_queue.front());
                m_queue.pop_front();
                m_queuedBytes -= entry.bytes;
                const bool skip = m_failed;
                m_busy = true;
                lock.unlock();
                ok = skip || m_runner(entry.work);
            } // what the work holds is released here, outside the lock
            lock.lock();
            m_busy = false;
            if (!ok)
                m_failed = true;
            if (m_waiting && (m_failed || isHalfEmpty() || isDone()))
                m_room.notify_one();
        }
    }

    const std::size_t m_capacity;
    const Runner m_runner;

    std::mutex m_mutex;
    std::condition_variable m_wake; // work was queued, or the thread is to end
    std::condition_variable m_room; // work has run
    std::deque<Entry> m_queue;
    std::size_t m_queuedBytes = 0;
    bool m_busy = false;    // the thread runs a piece of work
    bool m_idle = false;    // the thread waits for work
    bool m_waiting = false; // the submitting side waits for room or for the end
    bool m_failed = false;
    bool m_quit = false;

    std::thread m_thread; // last: started once everything it uses exists
};
