#include "serve/Server.h"

#include "serve/MachineServer.h"
#include "serve/ProgramHistory.h"
#include "serve/ServeLog.h"
#include "transfer/StoreReceived.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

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

void Server::recover()
{
    if (std::exchange(m_recovered, true))
        return;
    recoverLeftovers();
    for (const std::unique_ptr<MachineServer> &machine : m_machines)
        machine->recoverLeftovers();
}

void Server::start()
{
    // What a run that did not end cleanly left is looked after before any port opens.
    recover();
    for (const std::unique_ptr<MachineServer> &machine : m_machines)
        machine->start();
}

void Server::recoverLeftovers()
{
    // The hidden temporary files of the server's own (".dorvane-...") and the web view's
    // uploads staged before they are stored (".Upload-..."), which belong to no machine: kept
    // under a name of their own when they hold anything. An upload is answered only once it is
    // stored, so one left here was never told a success.
    const QDir serve(m_serveFolder);
    const QStringList hidden =
        serve.entryList({QStringLiteral(".dorvane-*"), QStringLiteral(".Upload-*")},
                        QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : hidden) {
        const QString path = serve.filePath(name);
        const qint64 size = QFileInfo(path).size();
        if (size == 0) {
            // An upload that brought no byte leaves nothing to keep; one that cannot be removed
            // holds nothing either, and is tried again at the next start.
            if (name.startsWith(QLatin1String(".Upload-")))
                static_cast<void>(QFile::remove(path));
            continue;
        }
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
