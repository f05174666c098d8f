/*
 * Queue entries are either job markers (twelve '@' and a number) or lines to send. JobQueue holds
 * them under one mutex: appendJob adds whole jobs at the tail, and the job run reads head() and
 * then calls removeHead() once the entry is handled. After a dropped line, SentLines works out
 * which of the job's entries go back, and requeueAfterDrop puts them before the interrupted head.
 * Every change that can end a wait notifies the condition variable after releasing the lock, so
 * the woken thread can take the mutex at once.
 */
#include "ppr/JobQueue.h"

namespace {

constexpr qsizetype kMarkerLength = 12;
constexpr char kMarkerChar = '@';

} // namespace

QByteArray JobMarker(qint32 jobNumber)
{
    // JobMarker(7) gives "@@@@@@@@@@@@7".
    return QByteArray(kMarkerLength, kMarkerChar) + QByteArray::number(jobNumber);
}

bool isJobMarker(QByteArrayView entry)
{
    if (entry.size() < kMarkerLength)
        return false;
    for (qsizetype i = 0; i < kMarkerLength; ++i) {
        if (entry[i] != kMarkerChar)
            return false;
    }
    return true;
}

QByteArray jobNumberOfMarker(QByteArrayView entry)
{
    // A bare twelve-character marker carries no number and yields an empty result.
    if (entry.size() <= kMarkerLength)
        return {};
    return entry.sliced(kMarkerLength).trimmed().toByteArray();
}

// Caps the header count at the lines actually sent (entries minus the marker). With 5 header lines
// and the marker plus 3 sent lines, this gives 3.
qsizetype SentLines::sentHeaderLines() const
{
    // Entry 0 is the marker.
    return qBound<qsizetype>(0, m_headerLines, m_entries.size() - 1);
}

QList<QByteArray> SentLines::requeueEntries(RestartChoice choice) const
{
    if (m_entries.isEmpty())
        return {};
    if (choice == RestartChoice::Yes)
        return m_entries;
    // With entries [M, h1, h2, l1] and 2 header lines, No gives [M, l1].
    QList<QByteArray> entries{m_entries.first()};
    entries.append(m_entries.mid(1 + sentHeaderLines()));
    return entries;
}

qsizetype SentLines::headerLinesAfter(RestartChoice choice) const
{
    // With the same job, No leaves 2 − 2 = 0 header lines, so when the marker comes back the job
    // begins with l1.
    return choice == RestartChoice::Yes ? m_headerLines : m_headerLines - sentHeaderLines();
}

void JobQueue::appendJob(const QList<QByteArray> &entries, qsizetype headerLines)
{
    {
        std::lock_guard lock(m_mutex);
        // Only a job with header lines replaces the recorded header job. A later job appended with
        // 0 leaves the earlier record in place.
        if (headerLines > 0 && !entries.isEmpty()) {
            m_headerJob = entries.first();
            m_headerLines = headerLines;
        }
        m_entries.append(entries);
    }
    m_changed.notify_all();
}

qsizetype JobQueue::headerLinesOf(QByteArrayView marker) const
{
    std::lock_guard lock(m_mutex);
    // An empty header job never matches, so every marker gives 0 until a job with a header has
    // been appended.
    return !m_headerJob.isEmpty() && marker == m_headerJob ? m_headerLines : 0;
}

std::optional<QByteArray> JobQueue::head() const
{
    std::lock_guard lock(m_mutex);
    if (m_entries.isEmpty())
        return std::nullopt;
    return m_entries.first();
}

bool JobQueue::removeHead()
{
    std::lock_guard lock(m_mutex);
    if (m_entries.isEmpty())
        return false;
    m_entries.removeFirst();
    return true;
}

void JobQueue::insertAtHead(const QList<QByteArray> &entries)
{
    {
        std::lock_guard lock(m_mutex);
        m_entries = entries + m_entries;
    }
    m_changed.notify_all();
}

void JobQueue::requeueAfterDrop(const SentLines &sent, RestartChoice choice)
{
    const QList<QByteArray> entries = sent.requeueEntries(choice);
    {
        std::lock_guard lock(m_mutex);
        // The count is updated only when the job put back is the header job, so headerLinesOf
        // returns the reduced count when the run takes that marker again.
        if (!entries.isEmpty() && !m_headerJob.isEmpty() && entries.first() == m_headerJob)
            m_headerLines = sent.headerLinesAfter(choice);
        m_entries = entries + m_entries;
    }
    m_changed.notify_all();
}

qsizetype JobQueue::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

QList<QByteArray> JobQueue::entries() const
{
    std::lock_guard lock(m_mutex);
    return m_entries;
}

JobQueue::WaitResult JobQueue::waitForEntry()
{
    std::unique_lock lock(m_mutex);
    // The predicate is checked under the lock and guards against spurious wake-ups.
    m_changed.wait(lock, [this] { return m_stop || m_closeWhenDrained || !m_entries.isEmpty(); });
    if (m_stop)
        return WaitResult::Stopped;
    // After closeWhenDrained, queued entries still give Entry until the queue is empty.
    return m_entries.isEmpty() ? WaitResult::Drained : WaitResult::Entry;
}

void JobQueue::closeWhenDrained()
{
    {
        std::lock_guard lock(m_mutex);
        m_closeWhenDrained = true;
    }
    m_changed.notify_all();
}

void JobQueue::requestStop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
}

bool JobQueue::stopRequested() const
{
    std::lock_guard lock(m_mutex);
    return m_stop;
}

void JobQueue::reset()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_headerJob.clear();
    m_headerLines = 0;
    m_stop = false;
    m_closeWhenDrained = false;
}
