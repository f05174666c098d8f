#pragma once

#include "core/ProgramFolder.h"
#include "serve/ServeConfig.h"
#include "serve/StoreQueue.h"

#include <atomic>

class StopSignal;
#include <chrono>
#include <memory>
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

private:
    // Declared first, so that it outlives the machines that post to it.
    StoreQueue m_store;
    std::vector<std::unique_ptr<MachineServer>> m_machines;
};
