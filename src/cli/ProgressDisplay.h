#pragma once

#include "transfer/Transfer.h"
#include "transfer/TransferMonitor.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdio>

// The command line's monitor: a one-line progress display on stderr (bytes sent or received,
// the rate, the CTS state) while stderr is a terminal, refreshed a few times a second. Its stop
// request is Ctrl+C, caught while a StopOnInterrupt is alive.
//
// Given a start line, it also tells what a transfer does, on a terminal or not: the start line
// once the port is open; after kWaitNoticeMs without progress what the transfer waits for (in
// place on a terminal, one line per wait otherwise); and from finish() the end line.
//
// Used on the command line's main thread, where the transfer runs.
class ProgressDisplay : public TransferMonitor
{
public:
    explicit ProgressDisplay(std::FILE *out = stderr);
    // How long a transfer makes no progress before the display says what it waits for.
    static constexpr qint64 kWaitNoticeMs = 2000;

    // Whether the display prints (stderr is a terminal, unless forced for tests).
    void setEnabled(bool enabled) { m_enabled = enabled; }
    // The line printed when the port has opened (the port, its device, the line settings and
    // the handshake); also switches on the wait and end lines. prefix starts each line.
    void setStartLine(const QString &prefix, const QString &line);
    // What a send held back by its gate waits for (the control holds CTS off, or sent XOFF).
    void setHeldText(const QString &text) { m_heldText = text; }
    // The end line: bytes, seconds and the result; after a stop, what was sent or received and
    // where a reception's data is (receptionData, Temp.bin). Nothing when no transfer began.
    void finish(TransferResult result, const QString &receptionData);

    void ClearLog() override {}
    void LogLine(const QByteArray &) override {}
    void ShowMonitor(const QString &caption) override;
    void SetTxCount(qint64 count) override;
    void SetRxCount(qint64 count) override;
    void SetCtsState(const QString &state) override;
    bool MonitorVisible() const override;
    void HideMonitor() override;
    // Goes into the end line.
    void NoteEnd(const QString &text) override
    {
        if (!text.isEmpty())
            m_notes << text;
    }
    // Until the wait line is due, or a change held back is to be printed.
    int lookAgainWithinMs() const override;

private:
    enum class Wait
    {
        None,
        Held,   // a send that its gate holds back
        NoData, // a reception that gets nothing
    };
    void print(bool force);
    // Looks whether the transfer has waited long enough to say so, and says it.
    void noticeWait();
    QString waitText() const;
    void printLine(const QString &line) const;
    qint64 bytes() const { return m_receiving ? m_rx : m_tx; }

    std::FILE *m_out;
    bool m_enabled;
    std::atomic<bool> m_shown{false};
    QString m_caption;
    QString m_cts;
    qint64 m_tx = 0;
    qint64 m_rx = 0;
    bool m_receiving = false;
    bool m_counting = false; // a counter has been set since ShowMonitor
    QElapsedTimer m_since;
    qint64 m_lastPrintMs = -1;
    int m_lastWidth = 0;
    bool m_pending = false; // a change not printed yet
    qint64 m_firstByteMs = -1;
    qint64 m_lastChangeMs = 0;
    qint64 m_lastBytes = 0;

    QString m_prefix;
    QString m_startLine;
    bool m_startPrinted = false;
    QString m_heldText;
    QStringList m_notes; // NoteEnd, for the end line
    Wait m_wait = Wait::None;
    qint64 m_progressMs = 0;  // when the count last changed, or the monitor was shown
    qint64 m_bytesBefore = 0; // of the files sent before the one shown now
    QElapsedTimer m_began;    // from the first ShowMonitor
};

// Catches Ctrl+C (SIGINT and SIGTERM) for its lifetime: the first one asks the running
// transfer to stop (as the monitor's Close button does); a second one ends the program.
class StopOnInterrupt
{
public:
    StopOnInterrupt();
    ~StopOnInterrupt();
    StopOnInterrupt(const StopOnInterrupt &) = delete;
    StopOnInterrupt &operator=(const StopOnInterrupt &) = delete;

    static bool requested();
    // The stop Ctrl+C requests, for the transfer's stop (TransferContext, SerialPort).
    static const StopSignal &flag();
};
