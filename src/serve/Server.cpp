#include "serve/Server.h"

#include "serve/MachineServer.h"
#include "serve/ProgramHistory.h"
#include "serve/ServeLog.h"
#include "transfer/StoreReceived.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

Server::Server(const ServeConfig &config, ServeLog &log, ProgramFolder folder,
               const StopSignal &stop, std::chrono::milliseconds retryInterval)
    : m_log(log), m_serveFolder(QDir(folder.home()).filePath(QStringLiteral("Serve")))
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
    // What a run that did not end cleanly left is looked after before any port opens.
    recoverLeftovers();
    for (const std::unique_ptr<MachineServer> &machine : m_machines)
        machine->recoverLeftovers();
    for (const std::unique_ptr<MachineServer> &machine : m_machines)
        machine->start();
}

void Server::recoverLeftovers()
{
    // The hidden temporary files of the server's own (".dorvane-..."), which belong to no
    // machine: kept under a name of their own when they hold anything.
    const QDir serve(m_serveFolder);
    const QStringList hidden =
        serve.entryList({QStringLiteral(".dorvane-*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : hidden) {
        const QString path = serve.filePath(name);
        const qint64 size = QFileInfo(path).size();
        if (size == 0)
            continue;
        QString error;
        const QString kept =
            moveToFreeName(path, serve.path(),
                           QStringLiteral("Failed-") + QDateTime::currentDateTime().toString(
                                                           QStringLiteral("yyyyMMdd-HHmmss")),
                           QStringLiteral(".bin"), &error);
        m_log.write(
            {QDateTime::currentDateTime(), QString(), ServeDirection::Error,
             kept.isEmpty() ? path : kept, size, 0,
             kept.isEmpty()
                 ? QStringLiteral("recovered after an unclean stop: %1").arg(error)
                 : QStringLiteral("recovered after an unclean stop: kept in %1").arg(kept)});
    }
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
