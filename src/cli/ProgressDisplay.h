#pragma once

#include "transfer/TransferMonitor.h"

#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <cstdio>

// The command line's monitor: a one-line progress display on stderr (bytes sent or received,
// the rate, the CTS state) while stderr is a terminal, refreshed a few times a second; silent
// otherwise. Its stop request is Ctrl+C, caught while a StopOnInterrupt is alive.
//
// Used on the command line's main thread, where the transfer runs.
class ProgressDisplay : public TransferMonitor
{
public:
    explicit ProgressDisplay(std::FILE *out = stderr);
    // Whether the display prints (stderr is a terminal, unless forced for tests).
    void setEnabled(bool enabled) { m_enabled = enabled; }

    void ClearLog() override {}
    void LogLine(const QByteArray &) override {}
    void ShowMonitor(const QString &caption) override;
    void SetTxCount(qint64 count) override;
    void SetRxCount(qint64 count) override;
    void SetCtsState(const QString &state) override;
    bool MonitorVisible() const override;
    void HideMonitor() override;

private:
    void print(bool force);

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
    // The flag Ctrl+C sets, for the transfer's stop (TransferContext, SerialPort).
    static const std::atomic<bool> &flag();
};
