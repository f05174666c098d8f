#include "serve/Server.h"

#include "serve/MachineServer.h"

Server::Server(const ServeConfig &config, ServeLog &log, ProgramFolder folder,
               const StopSignal &stop, std::chrono::milliseconds retryInterval)
{
    for (const MachineConfig &machine : config.machines)
        m_machines.push_back(
            std::make_unique<MachineServer>(machine, log, folder, m_store, stop, retryInterval));
}

Server::~Server()
{
    // The machines' threads end before their last stores run (the stores use the machines),
    // and those run before the machines go.
    for (const std::unique_ptr<MachineServer> &machine : m_machines)
        machine->join();
    m_store.finish();
}

void Server::run()
{
    for (const std::unique_ptr<MachineServer> &machine : m_machines)
        machine->start();
    for (const std::unique_ptr<MachineServer> &machine : m_machines)
        machine->join();
    // The machines have ended: nothing more is posted.
    m_store.finish();
}
