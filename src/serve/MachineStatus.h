#pragma once

#include "serve/ProgramHistory.h"
#include "serve/ServeLog.h"

#include <QDateTime>
#include <QMutex>
#include <QString>

#include <atomic>
#include <optional>

// What one machine of the DNC server is doing, for whoever looks from another thread (the web
// view), and the one send that may wait for the machine to be idle. The machine's thread sets it
// at the few points where its state changes; a look copies it under a mutex that is held for a
// copy only, so a slow reader never holds the machine up. The byte count of a transfer under way
// is an atomic that the machine's monitor sets as bytes go.

enum class MachineState
{
    Listening, // the port is open, DTR and RTS up, nothing coming
    Receiving,
    Sending,
    Down, // the port cannot be opened or was lost, or the reception file cannot be used
};

// "listening", "receiving", "sending", "down".
QString machineStateText(MachineState state);

struct LastTransfer
{
    QDateTime time;
    ServeDirection direction = ServeDirection::Error;
    QString file;
    qint64 bytes = 0;
    QString result;
};

struct MachineStatus
{
    MachineState state = MachineState::Down;
    QString detail;   // the file being sent, why the port is down
    qint64 bytes = 0; // of the transfer under way
    QDateTime since;  // when the state (or its detail) began
    std::optional<LastTransfer> last;
    // Programs the machine punched back changed from what it was sent, that nobody has looked
    // at yet; oldest first, one per program.
    QList<MachineChange> changes;
};

// A program the web view asked to send to the machine once it is idle.
struct QueuedSend
{
    QString file;
    std::optional<qint64> fromBlock;
    QString askedBy; // who asked: "the web view (ADDRESS)"
};

class MachineStatusBoard
{
public:
    MachineStatusBoard();

    // Any thread.
    MachineStatus status() const;
    // Queues send when the machine is listening and no send waits; else why not.
    QString queueSend(const QueuedSend &send);
    // Whether a send waits for the machine.
    bool sendQueued() const { return m_sendQueued.load(std::memory_order_acquire); }

    // The machine's thread.
    // A new state; since changes when state or detail does. The byte count starts again.
    void set(MachineState state, const QString &detail = {});
    // The count of the transfer under way; the first byte of a reception makes it one.
    void setBytes(qint64 bytes, bool receiving);
    // The event of a transfer just logged becomes the last transfer; others are left out.
    void noteEvent(const ServeEvent &event);
    // The send that waits, taken out; none when none waits.
    std::optional<QueuedSend> takeSend();

    // Any thread (the store queue's, the web view's).
    // A program punched back changed; it takes the place of an earlier change of that name.
    void addChange(const MachineChange &change);
    // The change of the program name, taken out; none when there is none.
    std::optional<MachineChange> takeChange(const QString &name);

private:
    mutable QMutex m_mutex;
    MachineStatus m_status; // bytes unused here: m_bytes holds it
    std::optional<QueuedSend> m_queued;
    std::atomic<qint64> m_bytes{0};
    std::atomic<bool> m_listening{false}; // m_status.state is Listening, read without the mutex
    std::atomic<bool> m_sendQueued{false};
};
