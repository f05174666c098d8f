#include "ppr/JobQueue.h"

namespace {

constexpr qsizetype kMarkerLength = 12;
constexpr char kMarkerChar = '@';

} // namespace

QByteArray JobMarker(qint32 jobNumber)
{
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
    if (entry.size() <= kMarkerLength)
        return {};
    return entry.sliced(kMarkerLength).trimmed().toByteArray();
}

QList<QByteArray> SentLines::requeueEntries(RestartChoice choice, qsizetype headerCount) const
{
    if (m_entries.isEmpty())
        return {};
    if (choice == RestartChoice::Yes)
        return m_entries;
    QList<QByteArray> entries{m_entries.first()};
    for (qsizetype i = qMax<qsizetype>(headerCount, 1); i < m_entries.size(); ++i)
        entries.append(m_entries.at(i));
    return entries;
}

void JobQueue::appendJob(const QList<QByteArray> &entries)
{
    {
        std::lock_guard lock(m_mutex);
        m_entries.append(entries);
    }
    m_changed.notify_all();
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

void JobQueue::requeueAfterDrop(const SentLines &sent, RestartChoice choice, qsizetype headerCount)
{
    insertAtHead(sent.requeueEntries(choice, headerCount));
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
    m_changed.wait(lock, [this] { return m_stop || m_closeWhenDrained || !m_entries.isEmpty(); });
    if (m_stop)
        return WaitResult::Stopped;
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
    m_stop = false;
    m_closeWhenDrained = false;
}
