#pragma once

#include "transfer/TransferRunner.h"
#include "transfer/LiveTransferValues.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

struct AppContext;
class MonitorWindow;
class QAction;

// The send and receive commands of the main window's File menu (MnuFile_Manda,
// MnuFile_Ricevi) and of the file list's context menu (mnuFileSend, mnuFileReceive). Each runs
// its transfer on the TransferRunner's worker, with the monitor window Trasmissione showing it;
// the monitor's Close asks the runner to stop. The four items are disabled for the whole run and
// enabled again however it ends; the line under the main window then says how it ended, until
// the next transfer. The main window's boxes reach the worker through a
// LiveTransferValues kept up to date on every change.
//
// Window thread only (the worker touches only the snapshot, the monitor's model and the
// thread-safe operator).
class TransferCommands : public QObject
{
    Q_OBJECT
public:
    // How long the end of the program waits for a stopped transfer before it joins it.
    static constexpr std::chrono::milliseconds kStopWait{5000};

    // Wires the four menu items of ctx's windows to the commands.
    explicit TransferCommands(AppContext &ctx);
    // Stops a running transfer and joins its worker; questions it asks are refused.
    ~TransferCommands() override;

    MonitorWindow *monitor() const { return m_monitor; }
    TransferRunner &runner() const { return *m_runner; }
    bool running() const { return m_runner->running(); }

    // The four commands.
    void sendFromFileMenu();
    void receiveFromFileMenu();
    void sendSelected();
    void receiveAtCursor();

    // The end of the program: questions of the worker are refused from now on, the running
    // transfer is asked to stop and waited for (at most kStopWait, events are handled
    // meanwhile), then its worker is joined.
    void quit();

    // Runs job (the run of PPR mode) on the same runner as the sends and receives, shown by the
    // same monitor: one transfer holds the port at a time. onStop is called, on the window
    // thread, with every stop asked of the job besides the runner's own flag (the monitor's
    // Close, stopJob(), the end of the program), so that a job that also waits on something
    // other than the line is woken. While it runs, the Port and Settings boxes reach it on every
    // change (it opens the port when it needs it, not at its start). The send and receive items
    // and PortUse are the caller's business; jobFinished() tells the end. False, and nothing
    // done, while a transfer runs.
    bool startJob(TransferJob job, std::function<void()> onStop = {});
    // Asks the job started by startJob to stop: onStop, then the runner's stop flag.
    void stopJob();

Q_SIGNALS:
    // A transfer has ended and the items are enabled again.
    void finished();
    // A job started by startJob has ended and its worker has been joined.
    void jobFinished(TransferResult result);

private:
    void start(TransferJob job, bool refreshFiles);
    void onFinished(TransferResult result);
    // The main window's line says how the run ended: bytes, seconds, done, stopped or failed.
    void showEnd(TransferResult result);
    void setItemsEnabled(bool enabled);
    // Sets the send and receive items of both menus by who holds the port.
    void showPortUse();
    void takeStartValues();

    AppContext &m_ctx;
    MonitorWindow *m_monitor = nullptr;
    const std::shared_ptr<LiveTransferValues> m_snapshot;
    QList<QAction *> m_items;
    std::unique_ptr<TransferRunner> m_runner;
    // Whether the running transfer re-reads the file list when it has run (a reception).
    bool m_refreshFiles = false;
    quint64 m_showingsAtStart = 0;
    // The job started by startJob runs; what also wakes it at a stop.
    bool m_jobRunning = false;
    std::function<void()> m_onStop;
};

// Makes the commands, wired to their menu items; they live as long as the main window.
TransferCommands *installTransferCommands(AppContext &ctx);
