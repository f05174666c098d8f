#pragma once

#include "transfer/TransferSnapshot.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <functional>
#include <thread>

struct AppContext;
class MonitorWindow;
class QAction;
struct TransferContext;

// The send and receive commands of the main window's File menu (MnuFile_Manda,
// MnuFile_Ricevi) and of the file list's context menu (mnuFileSend, mnuFileReceive). Each runs
// its transfer on a worker thread, with the monitor window Trasmissione showing it; the four
// items are disabled for the whole run and enabled again however it ends. The main window's
// boxes reach the worker through a TransferSnapshot kept up to date on every change.
//
// Window thread only (the worker it starts touches only the snapshot, the monitor's model and
// the thread-safe operator).
class TransferCommands : public QObject
{
    Q_OBJECT
public:
    // Wires the four menu items of ctx's windows to the commands.
    explicit TransferCommands(AppContext &ctx);
    ~TransferCommands() override;

    MonitorWindow *monitor() const { return m_monitor; }
    bool running() const { return m_thread.joinable(); }

    // The four commands.
    void sendFromFileMenu();
    void receiveFromFileMenu();
    void sendSelected();
    void receiveAtCursor();

    // Asks the running transfer to stop and waits for it (at most a few seconds).
    void stopAndWait();

Q_SIGNALS:
    // A transfer has ended and the items are enabled again.
    void finished();

private:
    using Job = std::function<void(TransferContext &)>;
    void start(Job job, bool refreshFiles);
    void onWorkerDone(bool refreshFiles);
    void setItemsEnabled(bool enabled);
    void takeStartValues();

    AppContext &m_ctx;
    MonitorWindow *m_monitor = nullptr;
    TransferSnapshot m_snapshot;
    QList<QAction *> m_items;
    std::thread m_thread;
    std::atomic<bool> m_workerDone{false};
};

// Makes the commands, wired to their menu items; they live as long as the main window.
TransferCommands *installTransferCommands(AppContext &ctx);
