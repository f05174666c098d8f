#pragma once

#include <QByteArray>
#include <QList>

#include <condition_variable>
#include <mutex>
#include <optional>

// `JobMarker`: the queue entry that opens job jobNumber: twelve "@" and the number in decimal.
// Markers are never sent; they tell the job run that a new job begins.
QByteArray JobMarker(qint32 jobNumber);

// True when entry starts with twelve "@" (a template line that does is taken for a marker too).
bool isJobMarker(QByteArrayView entry);

// The job number a marker carries: the entry from its 13th character, blanks trimmed.
QByteArray jobNumberOfMarker(QByteArrayView entry);

// The restart choice after a dropped line: Yes sends the whole job again from its marker; No
// leaves out the first `HeaderCount` - 1 lines of the job that were already sent.
enum class RestartChoice
{
    Yes,
    No
};

// `SentLines`: the job being sent: its `JobMarker`, then the lines sent completely so far.
// Owned by the job run (one thread).
class SentLines
{
public:
    // A marker was taken: a new job begins.
    void beginJob(const QByteArray &marker) { m_entries = {marker}; }
    // line went out completely.
    void lineSent(const QByteArray &line) { m_entries.append(line); }
    const QList<QByteArray> &entries() const { return m_entries; }

    // The entries that go back to the head of the queue for choice, in queue order: Yes: all of
    // them; No: the marker, then the sent lines from position headerCount on.
    QList<QByteArray> requeueEntries(RestartChoice choice, qsizetype headerCount) const;

private:
    QList<QByteArray> m_entries;
};

// `JobQueue`: the lines waiting to be sent, in order, head first; the value form's submit (or
// the command line's job table) appends whole jobs at the tail, the job run takes them from the
// head. The system's placeholder entry 0 has no counterpart here: the head is the entry the
// run sends next.
//
// Thread-safe: a mutex guards every operation (it takes the place of the `QueueFree` flag), and
// the run waits on a condition variable for an entry or for a stop, never polling.
class JobQueue
{
public:
    // Appends the entries of one job in one step, so the run never sees half a job.
    void appendJob(const QList<QByteArray> &entries);

    // The entry the run sends next; nothing when the queue is empty.
    std::optional<QByteArray> head() const;
    // Removes the head; false when the queue was empty.
    bool removeHead();
    // Puts entries before the head, in their order: entries.first() becomes the head.
    void insertAtHead(const QList<QByteArray> &entries);
    // After a dropped line (the head is still the interrupted line): puts back the job's marker
    // and the lines that choice sends again, before it.
    void requeueAfterDrop(const SentLines &sent, RestartChoice choice, qsizetype headerCount);

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    QList<QByteArray> entries() const;

    enum class WaitResult
    {
        Entry,
        Stopped,
        Drained
    };
    // Blocks until the queue holds an entry (Entry), a stop was requested (Stopped; a stop wins
    // when both hold), or, once closeWhenDrained() was called, the queue is empty (Drained).
    WaitResult waitForEntry();
    // Wakes waitForEntry for good: every later wait returns Stopped until reset().
    void requestStop();
    bool stopRequested() const;
    // No job comes after those queued (the command line's job table): the run ends once every
    // entry went out, instead of waiting for more as PPR mode in the window does. A job put
    // back after a dropped line still goes out first.
    void closeWhenDrained();

    // The switch-on of PPR mode: the queue emptied (what an earlier run left is discarded), a
    // stop request and closeWhenDrained() cleared.
    void reset();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<QByteArray> m_entries;
    bool m_stop = false;
    bool m_closeWhenDrained = false;
};
