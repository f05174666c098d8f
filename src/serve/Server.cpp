#include "serve/Server.h"

#include "serve/MachineServer.h"

Server::Server(const ServeConfig &config, ServeLog &log, ProgramFolder folder,
               const std::atomic<bool> &stop, std::chrono::milliseconds retryInterval)
{
    for (const MachineConfig &machine : config.machines)
        m_machines.push_back(
            std::make_unique<MachineServer>(machine, log, folder, stop, retryInterval));
}

// Each machine joins its thread when destroyed.
Server::~Server() = default;

void Server::run()
{
    for (const std::unique_ptr<MachineServer> &machine : m_machines)
        machine->start();
    for (const std::unique_ptr<MachineServer> &machine : m_machines)
        machine->join();
}
