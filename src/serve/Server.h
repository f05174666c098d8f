#pragma once

#include "core/ProgramFolder.h"
#include "serve/ServeConfig.h"

#include <QMutex>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

class MachineServer;
class ServeLog;

// The DNC server: one MachineServer per machine of the configuration, all at the same time.
// run() starts them and returns once stop is set and every machine's thread has ended; start()
// and join() do the same in two steps, for a caller that has its own work meanwhile (the web
// view's event loop).
class Server
{
public:
    Server(const ServeConfig &config, ServeLog &log, ProgramFolder folder,
           const std::atomic<bool> &stop,
           std::chrono::milliseconds retryInterval = std::chrono::milliseconds(3000));
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    void run();
    void start();
    void join();

    const std::vector<std::unique_ptr<MachineServer>> &machines() const { return m_machines; }
    // The machine of that name (in any case); nullptr when there is none.
    MachineServer *machine(const QString &name) const;
    // Held by whoever stores a program into a machine's folder: machines may share one.
    QMutex &storing() { return m_storing; }

private:
    ServeLog &m_log;
    QMutex m_storing;
    std::vector<std::unique_ptr<MachineServer>> m_machines;
};
