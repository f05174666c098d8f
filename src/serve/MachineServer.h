#pragma once

#include "core/ProgramFolder.h"
#include "serve/ServeConfig.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class ServeLog;

// Serves one machine of the DNC server on a thread of its own: keeps the machine's port open
// with DTR and RTS raised, receives what the control punches out with the reception rules of
// the window, stores a program under its own name (the old file of that name moved to Backup/
// first), answers a request "(LOAD NAME)" by sending the program with the send rules of the
// window (from a block when asked), and logs every transfer. A port that cannot be opened, or
// that vanishes, is tried again every retry interval; a stop (Ctrl+C) ends the thread within
// about 100 ms of the current step, leaving no half file.
//
// The thread is never detached: the destructor asks nothing, it joins; stop must be set first
// (or be set by a signal) for the join to end.
class MachineServer
{
public:
    static constexpr std::chrono::milliseconds kRetryInterval{3000};

    MachineServer(MachineConfig machine, ServeLog &log, ProgramFolder folder,
                  const std::atomic<bool> &stop,
                  std::chrono::milliseconds retryInterval = kRetryInterval);
    ~MachineServer();
    MachineServer(const MachineServer &) = delete;
    MachineServer &operator=(const MachineServer &) = delete;

    void start();
    void join();

    const MachineConfig &machine() const { return m_machine; }
    // The file a reception of this machine collects in: in the folder Serve of the program's
    // folder, so that the machines' folders hold programs only.
    QString receptionPath() const;

private:
    struct Session;

    void run();
    // Serves the open port until it is lost (false) or a stop (true).
    bool serveOpenPort(Session &s);
    void handleProgram(Session &s, qint64 bytes, qint64 activeMs);
    void answerRequest(Session &s, const QString &name, std::optional<qint64> fromBlock,
                       qint64 requestBytes);
    // Sends path over the open port; false when the port was lost.
    bool sendProgram(Session &s, const QString &path, const QString &shownName,
                     const std::function<bool(qsizetype)> &keepLine);

    MachineConfig m_machine;
    ServeLog &m_log;
    ProgramFolder m_folder;
    const std::atomic<bool> &m_stop;
    std::chrono::milliseconds m_retry;
    std::thread m_thread;
};
