#pragma once

#include "core/ProgramFolder.h"
#include "serve/ProgramHistory.h"
#include "serve/ServeConfig.h"
#include "serve/StoreQueue.h"

#include <atomic>

class StopSignal;
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class MachineServer;
class ServeLog;

// The DNC server: one MachineServer per machine of the configuration, all at the same time.
// run() starts them and returns once stop is set, every machine's thread has ended and what
// they received is stored.
class Server
{
public:
    Server(const ServeConfig &config, ServeLog &log, ProgramFolder folder, const StopSignal &stop,
           std::chrono::milliseconds retryInterval = std::chrono::milliseconds(3000));
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    void run();
    // Looks after what a run that did not end cleanly left in Serve/ (see
    // MachineServer::recoverLeftovers): the machines' receptions, the web view's staged uploads,
    // the server's own temporary files. Once per run, before anything else writes there (the
    // web view included); start() calls it when nobody has.
    void recover();
    // recover(), then starts every machine.
    void start();
    void join();

    const std::vector<std::unique_ptr<MachineServer>> &machines() const { return m_machines; }
    // The machine of that name (in any case); nullptr when there is none.
    MachineServer *machine(const QString &name) const;
    // Where every program is stored, the machines' and the web view's uploads alike: one at a
    // time, as machines may share a folder.
    StoreQueue &store() { return m_store; }
    // Someone opened the comparison of the change at machineName to the program name: the mark
    // goes, and the journal says so. The change, none when there was none; *error: the journal
    // could not be written. Any thread.
    std::optional<MachineChange> openChange(const QString &machineName, const QString &name,
                                            QString *error = nullptr);

private:
    void recoverLeftovers();

    ServeLog &m_log;
    bool m_recovered = false;
    QString m_serveFolder; // the server's own files
    // Declared before the machines, so that it outlives them: they post to it.
    StoreQueue m_store;
    std::vector<std::unique_ptr<MachineServer>> m_machines;
};
