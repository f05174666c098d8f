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
// leaves out only the header lines of the job that were already sent, so in a job that carries
// no header it sends the whole job again, as Yes does.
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
    // A marker was taken: a new job begins, whose first headerLines lines are header lines
    // (JobQueue::headerLinesOf).
    void beginJob(const QByteArray &marker, qsizetype headerLines = 0)
    {
        m_entries = {marker};
        m_headerLines = headerLines;
    }
    // line went out completely.
    void lineSent(const QByteArray &line) { m_entries.append(line); }
    const QList<QByteArray> &entries() const { return m_entries; }

    // The entries that go back to the head of the queue for choice, in queue order: Yes: all of
    // them; No: the marker, then the sent lines that follow the header lines.
    QList<QByteArray> requeueEntries(RestartChoice choice) const;
    // How many header lines the job begins with once it is back in the queue for choice: No
    // leaves out those already sent.
    qsizetype headerLinesAfter(RestartChoice choice) const;

private:
    qsizetype sentHeaderLines() const;

    QList<QByteArray> m_entries;
    qsizetype m_headerLines = 0;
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
    // Appends the entries of one job in one step, so the run never sees half a job. entries
    // begins with the job's marker; headerLines of the lines after it are header lines (only
    // the first job after the switch-on carries the header).
    void appendJob(const QList<QByteArray> &entries, qsizetype headerLines = 0);
    // The header lines that the job of marker begins with, as it stands in the queue now.
    qsizetype headerLinesOf(QByteArrayView marker) const;

    // The entry the run sends next; nothing when the queue is empty.
    std::optional<QByteArray> head() const;
    // Removes the head; false when the queue was empty.
    bool removeHead();
    // Puts entries before the head, in their order: entries.first() becomes the head.
    void insertAtHead(const QList<QByteArray> &entries);
    // After a dropped line (the head is still the interrupted line): puts back the job's marker
    // and the lines that choice sends again, before it, and notes the header lines the job now
    // begins with.
    void requeueAfterDrop(const SentLines &sent, RestartChoice choice);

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
    // stop request, closeWhenDrained() and the header's job cleared.
    void reset();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<QByteArray> m_entries;
    // The job that carries the header, and how many header lines it begins with.
    QByteArray m_headerJob;
    qsizetype m_headerLines = 0;
    bool m_stop = false;
    bool m_closeWhenDrained = false;
};
