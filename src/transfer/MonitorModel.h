#pragma once

#include "transfer/TransferMonitor.h"

#include <QList>
#include <QMutex>

#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>

// The state of the monitor window `Trasmissione`, kept apart from its widgets so that a
// transfer on a worker thread can update it at any rate while the window shows it at a human
// rate. Holds the caption, the counters, the CTS label and the log page: the log never scrolls;
// when a printed line moves the print position below the log area, the page is cleared and
// printing starts again near the top, so the page holds at most one screen of recent lines.
//
// Every member may be called from any thread. The window calls snapshot() from a timer and
// close() from its Close button.
class MonitorModel : public TransferMonitor
{
public:
    // Sizes in twips (1440 to the inch), as the log area measures them.
    static constexpr int kLogHeight = 4215;
    static constexpr int kFontSize = 10;
    static constexpr int kTopAfterPageClear = 10;
    static constexpr int kDefaultLineHeight = 225; // a 10 point line at 96 dpi

    struct State
    {
        QString caption;
        qint64 txCount = 0;
        qint64 rxCount = 0;
        QString cts;
        QList<QByteArray> page; // the lines on the log area, top to bottom
        QList<int> lineTops;    // print position of each line, in twips
        bool visible = false;
        quint64 generation = 0; // changes with every update
    };

    MonitorModel();

    // Height of one printed line of the log's font, in twips (the window measures its font).
    void setLineHeight(int twips);

    State snapshot() const;
    quint64 generation() const { return m_generation.load(); }

    // The Close button: hides the monitor and asks the running transfer to stop, through the
    // stop request set (the runner's stop flag).
    void close();
    // What close() calls to stop the running transfer. Set on the window thread before any
    // transfer starts.
    void setStopRequest(std::function<void()> request) { m_stopRequest = std::move(request); }
    // How many times ShowMonitor was called: a transfer that got as far as showing itself ran.
    quint64 showings() const { return m_showings.load(); }

    // What a run of transfers (one command: a send of several files counts once) brought, for
    // the line that says how it ended.
    struct RunFigures
    {
        bool shown = false; // the monitor was shown: the transfer got as far as the line
        qint64 bytes = 0;   // sent and received, over every file of the run
        qint64 ms = 0;      // from the first ShowMonitor to the last HideMonitor or Close
        QStringList notes;  // NoteEnd, in order
    };
    // A new run starts: figures and notes from zero.
    void startRun();
    RunFigures runFigures() const;

    void ClearLog() override;
    void LogLine(const QByteArray &line) override;
    void ShowMonitor(const QString &caption) override;
    void SetTxCount(qint64 count) override;
    void SetRxCount(qint64 count) override;
    void SetCtsState(const QString &state) override;
    bool MonitorVisible() const override;
    void HideMonitor() override;
    void NoteEnd(const QString &text) override;

private:
    using Clock = std::chrono::steady_clock;
    // The end of the run's time: now.
    void markEnd();

    void touch() { m_generation.fetch_add(1, std::memory_order_relaxed); }

    mutable QMutex m_mutex;
    QString m_caption;
    QString m_cts;
    QList<QByteArray> m_page;
    QList<int> m_lineTops;
    int m_printPos = 0;
    int m_lineHeight = kDefaultLineHeight;
    std::atomic<qint64> m_tx{0};
    std::atomic<qint64> m_rx{0};
    std::atomic<bool> m_visible{false};
    std::atomic<quint64> m_generation{0};
    std::atomic<quint64> m_showings{0};
    std::function<void()> m_stopRequest;
    // The run, under m_mutex.
    bool m_runShown = false;
    qint64 m_runBytesBefore = 0; // of the files of the run before the current one
    Clock::time_point m_runStart;
    Clock::time_point m_runEnd;
    QStringList m_runNotes;
};
