#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Where the DNC server stores what its machines received: one thread that runs the stores one
// at a time, in the order they were posted. A machine's thread posts a reception's store and
// goes straight back to reading its port, so that a control that punches the next program
// while the last one is written to disk loses nothing; and as only this thread stores, two
// stores into a shared folder never cross between the backup and the rename into place.
//
// Never detached: finish() (and the destructor) runs what is still queued, then joins, so that
// a program received before a stop is stored before the server ends.
class StoreQueue
{
public:
    using Job = std::function<void()>;

    StoreQueue();
    ~StoreQueue();
    StoreQueue(const StoreQueue &) = delete;
    StoreQueue &operator=(const StoreQueue &) = delete;

    // Queues job for owner (the machine posting it). After finish() the job runs at once on
    // the calling thread: nothing posted is ever dropped.
    void post(const void *owner, Job job);
    // Waits until every job owner posted has run: a machine answers a request only once the
    // programs it received before are in place.
    void waitIdle(const void *owner);
    // Runs job on the queue, after what is queued, and returns once it has run: a store from
    // elsewhere (the web view's upload) in turn with the machines'.
    void runAndWait(Job job);
    // Jobs queued or running.
    qsizetype pending() const;
    // Runs what is queued, then ends the thread. Any thread but the queue's own; once.
    void finish();

private:
    void run();
    bool ownerBusy(const void *owner) const; // under m_mutex

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<const void *, Job>> m_jobs;
    bool m_running = false;               // a job runs now
    const void *m_runningOwner = nullptr; // whose
    bool m_finishing = false;
    std::thread m_thread;
};
