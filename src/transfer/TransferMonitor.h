#pragma once

#include <QByteArray>
#include <QString>

// What a running transfer shows to the operator, and its only way to learn that the operator
// wants it to stop: the monitor window `Trasmissione` in the window program, the progress line
// in the command line. The transfers call these from their own thread (a worker in the window
// program, the main thread in the command line); implementations must be thread-safe and must
// never block the caller on the window thread.
class TransferMonitor
{
public:
    virtual ~TransferMonitor() = default;

    // Empties the log area; the next line starts at the top.
    virtual void ClearLog() = 0;
    // One line of the traffic, as bytes of the line (shown in the locale's encoding).
    virtual void LogLine(const QByteArray &line) = 0;
    // Both counters to "0", the caption set, the monitor shown.
    virtual void ShowMonitor(const QString &caption) = 0;
    virtual void SetTxCount(qint64 count) = 0;
    virtual void SetRxCount(qint64 count) = 0;
    // "OK", "KO" or empty.
    virtual void SetCtsState(const QString &state) = 0;
    // False once the operator has asked to stop (Close), or after HideMonitor.
    virtual bool MonitorVisible() const = 0;
    virtual void HideMonitor() = 0;
    // How long a transfer that waits for the line (a reception before its first byte) may sleep
    // before the monitor wants to be called again, in milliseconds: a display that says after a
    // while what the transfer waits for needs a call by then. -1: nothing changes on its own
    // while the transfer waits (a stop request wakes the waits anyway).
    virtual int lookAgainWithinMs() const { return -1; }
    // A sentence on how the transfer ended that the counters do not tell (where the data is
    // after a stopped reception, where a replaced file went), for the line that stays when
    // the monitor has gone. Called at the end of a transfer; nothing by default.
    virtual void NoteEnd(const QString &text) { Q_UNUSED(text); }
};
