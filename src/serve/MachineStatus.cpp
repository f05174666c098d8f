/*
 * Holds one machine's status behind a mutex so the machine's thread can write it while other
 * threads copy it. set records a state and restarts the byte count. setBytes updates an atomic
 * count that status() adds to the copy only while receiving or sending, and the first positive
 * count of a reception turns Listening into Receiving. queueSend holds at most one waiting send,
 * and only while listening; takeSend empties it.
 */
#include "serve/MachineStatus.h"

#include <QMutexLocker>

// Down, and any value the switch does not name, falls through to "down".
QString machineStateText(MachineState state)
{
    switch (state) {
    case MachineState::Listening:
        return QStringLiteral("listening");
    case MachineState::Receiving:
        return QStringLiteral("receiving");
    case MachineState::Sending:
        return QStringLiteral("sending");
    case MachineState::Down:
        break;
    }
    return QStringLiteral("down");
}

MachineStatusBoard::MachineStatusBoard()
{
    // The state stays at MachineStatus's default, Down, and m_listening starts false, so no byte
    // count can start a reception until set(Listening) has run.
    m_status.since = QDateTime::currentDateTime();
    m_status.detail = QStringLiteral("not opened yet");
}

MachineStatus MachineStatusBoard::status() const
{
    MachineStatus copy;
    {
        QMutexLocker lock(&m_mutex);
        copy = m_status;
    }
    // The copy's bytes come from the atomic and only while receiving or sending; in any other
    // state it reads 0, even if setBytes left a count behind.
    copy.bytes = copy.state == MachineState::Receiving || copy.state == MachineState::Sending
                     ? m_bytes.load(std::memory_order_relaxed)
                     : 0;
    return copy;
}

QString MachineStatusBoard::queueSend(const QueuedSend &send)
{
    QMutexLocker lock(&m_mutex);
    // Only one send may wait: a second is refused with the name of the one already waiting.
    if (m_queued)
        return QStringLiteral("%1 waits to be sent already").arg(m_queued->file);
    // Refused unless listening; the reason names the state and its detail, e.g. "the machine is
    // down (not opened yet)".
    if (m_status.state != MachineState::Listening) {
        QString why = QStringLiteral("the machine is %1").arg(machineStateText(m_status.state));
        if (!m_status.detail.isEmpty())
            why += QStringLiteral(" (%1)").arg(m_status.detail);
        return why;
    }
    m_queued = send;
    // The release store pairs with the acquire load in sendQueued.
    m_sendQueued.store(true, std::memory_order_release);
    // An empty answer means the send was queued.
    return {};
}

void MachineStatusBoard::set(MachineState state, const QString &detail)
{
    QMutexLocker lock(&m_mutex);
    // Every call restarts the count and refreshes m_listening, even when the state and detail are
    // unchanged.
    m_bytes.store(0, std::memory_order_relaxed);
    m_listening.store(state == MachineState::Listening, std::memory_order_relaxed);
    // since moves only on a real change, so a repeated set(Listening) keeps the time listening
    // began.
    if (state == m_status.state && detail == m_status.detail)
        return;
    m_status.state = state;
    m_status.detail = detail;
    m_status.since = QDateTime::currentDateTime();
}

void MachineStatusBoard::setBytes(qint64 bytes, bool receiving)
{
    m_bytes.store(bytes, std::memory_order_relaxed);
    // Once per reception: the mutex is taken only when the first byte turns listening into
    // receiving.
    if (receiving && bytes > 0 && m_listening.load(std::memory_order_relaxed)) {
        set(MachineState::Receiving);
        // set zeroed m_bytes, so the count is stored again; m_listening is now false, so later
        // calls skip the mutex.
        m_bytes.store(bytes, std::memory_order_relaxed);
    }
}

void MachineStatusBoard::noteEvent(const ServeEvent &event)
{
    // A port that will not open is the state's business, not a transfer; an error about data
    // that came (not stored, only noise) is the end of one.
    if (event.direction == ServeDirection::Error && event.bytes == 0)
        return;
    QMutexLocker lock(&m_mutex);
    m_status.last =
        LastTransfer{event.time, event.direction, event.file, event.bytes, event.result};
}

std::optional<QueuedSend> MachineStatusBoard::takeSend()
{
    QMutexLocker lock(&m_mutex);
    std::optional<QueuedSend> send;
    // swap leaves m_queued empty, and clearing the flag lets queueSend accept a new send.
    send.swap(m_queued);
    m_sendQueued.store(false, std::memory_order_release);
    return send;
}

void MachineStatusBoard::addChange(const MachineChange &change)
{
    QMutexLocker lock(&m_mutex);
    // Removing any earlier change of that name and then appending keeps one change per name, in
    // the order each was last added.
    m_status.changes.removeIf([&](const MachineChange &c) { return c.name == change.name; });
    m_status.changes << change;
}

std::optional<MachineChange> MachineStatusBoard::takeChange(const QString &name)
{
    QMutexLocker lock(&m_mutex);
    for (qsizetype i = 0; i < m_status.changes.size(); ++i) {
        // addChange keeps names unique, so the first match is the only one.
        if (m_status.changes[i].name == name)
            return m_status.changes.takeAt(i);
    }
    return std::nullopt;
}
