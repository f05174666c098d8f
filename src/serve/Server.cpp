#include "serve/Server.h"

#include "serve/MachineServer.h"
#include "serve/ProgramHistory.h"
#include "serve/ServeLog.h"

Server::Server(const ServeConfig &config, ServeLog &log, ProgramFolder folder,
               const StopSignal &stop, std::chrono::milliseconds retryInterval)
    : m_log(log)
{
    for (const MachineConfig &machine : config.machines)
        m_machines.push_back(
            std::make_unique<MachineServer>(machine, log, folder, m_store, stop, retryInterval));
    // The changes at the machines that nobody has looked at yet, from the journals.
    for (const std::unique_ptr<MachineServer> &m : m_machines) {
        for (const MachineChange &change :
             unseenChanges(m->machine().receiveFolder, m->machine().name))
            m->status().addChange(change);
    }
    // Each machine's last transfer, from the events it logs. Set before any machine runs.
    log.setObserver([this](const ServeEvent &event) {
        if (MachineServer *m = machine(event.machine))
            m->status().noteEvent(event);
    });
}

// The machines' threads end before their last stores run (the stores use the machines), and
// those run before the machines go; the log outlives the server.
Server::~Server()
{
    join();
    m_log.setObserver({});
}

void Server::run()
{
    start();
    join();
}

void Server::start()
{
    for (const std::unique_ptr<MachineServer> &machine : m_machines)
        machine->start();
}

void Server::join()
{
    for (const std::unique_ptr<MachineServer> &machine : m_machines)
        machine->join();
    // The machines have ended: nothing more is posted.
    m_store.finish();
}

MachineServer *Server::machine(const QString &name) const
{
    for (const std::unique_ptr<MachineServer> &m : m_machines) {
        if (m->machine().name.compare(name, Qt::CaseInsensitive) == 0)
            return m.get();
    }
    return nullptr;
}

std::optional<MachineChange> Server::openChange(const QString &machineName, const QString &name,
                                                QString *error)
{
    MachineServer *m = machine(machineName);
    if (!m)
        return std::nullopt;
    std::optional<MachineChange> change = m->status().takeChange(name);
    if (change) {
        if (const QString why = markChangeSeen(*change); !why.isEmpty() && error)
            *error = why;
    }
    return change;
}
