#include "serve/MachineServer.h"

#include "core/Operator.h"
#include "serial/LineSettings.h"
#include "serial/SerialPort.h"
#include "serve/ProgramHistory.h"
#include "serve/ProgramName.h"
#include "serve/ReceivedPrograms.h"
#include "serve/ServeLog.h"
#include "serve/ServeOperator.h"
#include "serve/StoreQueue.h"
#include "transfer/BlockRestart.h"
#include "transfer/DeviceFactory.h"
#include "transfer/LineOpen.h"
#include "transfer/ReceiveFile.h"
#include "transfer/ReceptionTempFile.h"
#include "transfer/SendFile.h"
#include "transfer/StoreReceived.h"
#include "transfer/TransferMonitor.h"
#include "transfer/LiveTransferValues.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// The monitor of a machine: only the counts, for the log and the machine's status. While the
// machine waits for a reception (idleWait), a send queued for it ends the wait as a closed
// monitor would, as long as no byte has come.
class ServeMonitor : public TransferMonitor
{
public:
    explicit ServeMonitor(MachineStatusBoard &status) : m_status(status) {}

    void ClearLog() override {}
    void LogLine(const QByteArray &) override {}
    void ShowMonitor(const QString &) override
    {
        m_tx = 0;
        m_rx = 0;
        m_status.setBytes(0, false);
        m_visible = true;
    }
    void SetTxCount(qint64 count) override
    {
        m_tx = count;
        m_status.setBytes(count, false);
    }
    void SetRxCount(qint64 count) override
    {
        m_rx = count;
        m_status.setBytes(count, true);
    }
    void SetCtsState(const QString &) override {}
    bool MonitorVisible() const override
    {
        return m_visible && !(m_idleWait && m_rx == 0 && m_status.sendQueued());
    }
    void HideMonitor() override { m_visible = false; }

    qint64 tx() const { return m_tx; }
    void setIdleWait(bool on) { m_idleWait = on; }

private:
    MachineStatusBoard &m_status;
    std::atomic<qint64> m_tx{0};
    std::atomic<qint64> m_rx{0};
    std::atomic<bool> m_visible{false};
    bool m_idleWait = false;
};

// Removes a file of the server's own; what could not be removed is said on stdout.
void removeOwnFile(ServeLog &log, const QString &machine, const QString &path)
{
    if (!QFile::remove(path) && QFileInfo::exists(path))
        log.note(machine, QStringLiteral("%1 could not be removed").arg(path));
}

double seconds(qint64 ms)
{
    return double(ms) / 1000.0;
}

qint64 msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Why a reception did not end by the quiet rule.
QString cutReason(const Reception &got, bool recovered = false)
{
    if (recovered)
        return QStringLiteral("recovered after an unclean stop");
    if (got.writeFailed)
        return QStringLiteral("the reception file could not be written");
    return got.lost ? QStringLiteral("the port was lost during the reception")
                    : QStringLiteral("stopped during the reception");
}

// A block of a program as the log shows it: at most 80 characters, the rest left out.
QString shownBlock(const QByteArray &block)
{
    constexpr qsizetype kShown = 80;
    const QString text = QString::fromLatin1(block.left(kShown));
    return block.size() > kShown ? text + QStringLiteral("...") : text;
}

// Why a program that opened with a "%" line and has no closing one is not stored.
QString incompleteText(const ReceivedProgram &p)
{
    return QStringLiteral("incomplete: no closing % (%1%2 bytes, last block \"%3\"): not stored")
        .arg(p.number ? *p.number + QStringLiteral(", ") : QString())
        .arg(p.size())
        .arg(shownBlock(p.lastBlock));
}

QString timeTag()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

QString resultText(TransferResult result)
{
    switch (result) {
    case TransferResult::Done:
        return QStringLiteral("done");
    case TransferResult::Stopped:
        return QStringLiteral("stopped");
    case TransferResult::Failed:
        return QStringLiteral("failed");
    case TransferResult::Cancelled:
        break;
    }
    return QStringLiteral("cancelled");
}

// How long an idle machine's read waits before it looks again. A stop wakes it at once; what
// it looks for between reads is a send the web view queued, which goes out within this time.
constexpr int kMachineIdleReadMs = 2000;

} // namespace

struct MachineServer::Session
{
    ServeOperator op;
    ServeMonitor monitor;
    LiveTransferValues snapshot;
    SerialPort port;
    TransferContext context;
    QString portName;

    Session(const MachineConfig &m, const ProgramFolder &folder, const StopSignal &stop,
            MachineStatusBoard &status)
        : monitor(status),
          port(op, defaultDeviceFactory(folder)), context{op,       port,   monitor,
                                                          snapshot, folder, &stop}
    {
        LiveTransferValues::Values v;
        v.port = m.port;
        v.settings = m.settings;
        v.ascii = true;
        v.charDelay = m.charDelay;
        v.header = m.header;
        v.footer = m.footer;
        v.folder = m.folder;
        v.habits = m.habits;
        snapshot.setValues(v);
        port.setStopSignal(&stop);
    }
};

MachineServer::MachineServer(MachineConfig machine, ServeLog &log, ProgramFolder folder,
                             StoreQueue &store, const StopSignal &stop,
                             std::chrono::milliseconds retryInterval, AtomicFile::System &files)
    : m_machine(std::move(machine)), m_log(log), m_folder(std::move(folder)), m_store(store),
      m_stop(stop), m_retry(retryInterval), m_files(files)
{
}

MachineServer::~MachineServer()
{
    join();
}

void MachineServer::start()
{
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
}

void MachineServer::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

QString MachineServer::machineTag() const
{
    // The machine's name, readable, and a digest of it so that two names that read the same
    // here ("Lathe 1", "Lathe_1") never share a file.
    QString readable;
    for (const QChar ch : m_machine.name)
        readable += ch.isLetterOrNumber() && ch.unicode() < 128 ? ch : QLatin1Char('_');
    const QByteArray digest =
        QCryptographicHash::hash(m_machine.name.toUtf8(), QCryptographicHash::Sha1).toHex().left(8);
    return readable + QLatin1Char('-') + QString::fromLatin1(digest);
}

QString MachineServer::receptionPath() const
{
    return QDir(m_folder.home())
        .filePath(QStringLiteral("Serve/Receiving-") + machineTag() + QStringLiteral(".bin"));
}

void MachineServer::run()
{
    Session s(m_machine, m_folder, m_stop, m_status);
    auto logError = [&](const QString &text) {
        m_log.write({QDateTime::currentDateTime(), m_machine.name, ServeDirection::Error, QString(),
                     0, 0, text});
    };
    const std::optional<LineSettings> line =
        CheckLineSettings(s.op, m_machine.port, m_machine.settings);
    if (!line) {
        logError(s.op.take());
        return;
    }
    s.portName = line->PortName;

    // A port that will not open is told once, not at every try, until it has opened again.
    QString downTold;
    while (!s.context.stopRequested()) {
        if (!openLine(s.context, *line)) {
            const QString why = s.op.take();
            m_status.set(MachineState::Down,
                         QStringLiteral("%1 cannot be opened: %2").arg(m_machine.port, why));
            if (why != downTold) {
                logError(QStringLiteral("%1 cannot be opened: %2; trying again every %3 s")
                             .arg(m_machine.port, why)
                             .arg(m_retry.count() / 1000.0));
                downTold = why;
            }
            s.port.DelayMs(qint32(m_retry.count()));
            continue;
        }
        if (!downTold.isEmpty())
            m_log.note(m_machine.name, QStringLiteral("%1 is open again").arg(m_machine.port));
        else
            m_log.note(m_machine.name, QStringLiteral("listening on %1").arg(m_machine.port));
        downTold.clear();
        const bool stopped = serveOpenPort(s);
        s.port.LowerLines();
        s.port.ClosePort();
        if (stopped) {
            // The control may punch the rest of the program the stop cut after the next start.
            QFile mark(cutMarkPath());
            if (m_afterCut && !mark.open(QIODevice::WriteOnly)) {
                m_log.note(m_machine.name, QStringLiteral("%1 could not be made: %2")
                                               .arg(cutMarkPath(), mark.errorString()));
            }
            break;
        }
        const QString why = s.op.take();
        m_status.set(
            MachineState::Down,
            QStringLiteral("%1 was lost%2")
                .arg(m_machine.port, why.isEmpty() ? QString() : QStringLiteral(": ") + why));
        logError(QStringLiteral("%1 was lost%2; trying again every %3 s")
                     .arg(m_machine.port, why.isEmpty() ? QString() : QStringLiteral(": ") + why)
                     .arg(m_retry.count() / 1000.0));
        downTold = QStringLiteral("lost");
        s.port.DelayMs(qint32(m_retry.count()));
    }
}

bool MachineServer::serveOpenPort(Session &s)
{
    const QString tempPath = receptionPath();
    // The device's count of dropped bytes when the last reception ended: each reception
    // answers for the bytes dropped since, not for the connection's whole history.
    qint64 droppedBefore = 0;
    // DTR and RTS go up only once a reception file is had, and down while none can be: the
    // control does not send into a reception that is not there. Why not is logged once.
    bool linesUp = false;
    QString claimTold;
    for (;;) {
        if (s.context.stopRequested())
            return true;
        ReceptionTempFile temp(tempPath, m_files);
        QString problem;
        if (!QDir().mkpath(QFileInfo(tempPath).path()))
            problem =
                QStringLiteral("the folder %1 cannot be made").arg(QFileInfo(tempPath).path());
        else
            problem = temp.claim(ReceptionTempFile::Leftover::Refuse);
        if (!problem.isEmpty()) {
            if (linesUp) {
                s.port.LowerLines();
                linesUp = false;
            }
            m_status.set(MachineState::Down, problem);
            if (problem != claimTold) {
                m_log.write({QDateTime::currentDateTime(), m_machine.name, ServeDirection::Error,
                             tempPath, 0, 0,
                             problem + QStringLiteral("; DTR and RTS are off until it can be "
                                                      "used; trying again every %1 s")
                                           .arg(m_retry.count() / 1000.0)});
                claimTold = problem;
            }
            s.port.DelayMs(qint32(m_retry.count()));
            continue;
        }
        if (!claimTold.isEmpty()) {
            m_log.note(m_machine.name,
                       QStringLiteral("%1 can be used again; listening").arg(tempPath));
            claimTold.clear();
        }
        if (!linesUp) {
            s.port.RaiseLines();
            linesUp = true;
        }
        m_status.set(MachineState::Listening);
        s.monitor.ShowMonitor(QString());
        s.monitor.setIdleWait(true);
        // The control must not send into a file that takes nothing: DTR and RTS go low the
        // moment a write fails. One that sends on (a control without handshake, a device
        // server's buffer) is read on into memory until the reception ends, so that a program
        // on its way is kept whole rather than left in a line that may go away.
        bool holdTold = false;
        Reception got = CollectReception(
            s.context, temp, true, kMachineIdleReadMs, droppedBefore, false,
            [this, &s, &temp, &holdTold] {
                s.port.LowerLines();
                tellHold(temp, temp.errorString());
                holdTold = true;
            });
        s.monitor.setIdleWait(false);
        s.monitor.HideMonitor();
        droppedBefore = got.droppedTotal;
        bool stopped = false;
        if (got.writeFailed) {
            s.port.LowerLines();
            linesUp = false;
            if (!holdTold)
                tellHold(temp, got.writeError.isEmpty() ? temp.errorString() : got.writeError);
            stopped = holdUnwritten(s, temp, got);
        }
        if (got.dataCame || got.writeFailed)
            m_afterCut = handleReception(s, got, m_afterCut);
        else if (got.lost || s.context.stopRequested())
            removeOwnFile(m_log, m_machine.name, tempPath); // empty: nothing came
        else
            serveQueuedSend(s);
        if (got.lost)
            return false;
        if (stopped || s.context.stopRequested())
            return true;
        if (s.port.portIsGone())
            return false;
    }
}

void MachineServer::tellHold(const ReceptionTempFile &temp, const QString &why)
{
    m_status.set(MachineState::Down,
                 QStringLiteral("%1 cannot be written: %2").arg(temp.path(), why));
    m_log.write({QDateTime::currentDateTime(), m_machine.name, ServeDirection::Error, temp.path(),
                 QFileInfo(temp.path()).size(), 0,
                 QStringLiteral("the reception file cannot be written: %1; what came is kept, "
                                "DTR and RTS are off until it can be written; trying again "
                                "every %2 s")
                     .arg(why)
                     .arg(m_retry.count() / 1000.0)});
}

bool MachineServer::holdUnwritten(Session &s, ReceptionTempFile &temp, Reception &got)
{
    for (;;) {
        // At a stop what is held gets one more try, at once.
        const bool stopping = s.context.stopRequested();
        if (!stopping)
            s.port.DelayMs(qint32(m_retry.count()));
        if (temp.write(got.unwritten) == got.unwritten.size() && temp.flush()) {
            got.unwritten.clear();
            m_log.note(m_machine.name, QStringLiteral("%1 can be written again").arg(temp.path()));
            return stopping || s.context.stopRequested();
        }
        if (stopping || s.context.stopRequested())
            return true;
    }
}

bool MachineServer::handleReception(Session &s, const Reception &got, bool afterCut)
{
    const QString tempPath = receptionPath();
    // The reception moves out of the way of the next one, which may start while this one is
    // stored. Where it cannot move, it is stored before the port is read again.
    QString moveError;
    QString path =
        moveToFreeName(tempPath, QFileInfo(tempPath).path(),
                       QStringLiteral("Storing-") + machineTag() + QLatin1Char('-') + timeTag(),
                       QStringLiteral(".bin"), &moveError);
    const bool moved = !path.isEmpty();
    if (!moved)
        path = tempPath;

    StoreJob job{path, got, {}, false, afterCut};
    if (got.dropped <= 0)
        job.split = splitReception(path, got.programEnds);
    const ReceptionPrograms &split = job.split;
    // Its last program lost its end: a program that opened with a "%" line and was not closed,
    // or, where the reception was cut short, any that did not end (a request has none to lose).
    bool endsInside = got.dropped > 0 && !got.quiet;
    for (const ReceivedProgram &p : std::as_const(split.programs)) {
        if (p.content)
            endsInside = !p.request && !p.complete && (p.opened || !got.quiet);
    }
    m_store.post(this, [this, job] { storeReception(job); });

    // A request is answered once the programs received before it, this reception's among them,
    // are in place. One cut short is not answered: it may be incomplete.
    bool waited = false;
    for (const ReceivedProgram &p : std::as_const(split.programs)) {
        if (!p.content || !p.request)
            continue;
        if (!got.quiet) {
            m_log.write({QDateTime::currentDateTime(), m_machine.name, ServeDirection::Request,
                         p.request->name, p.size(), seconds(got.activeMs),
                         cutReason(got) + QStringLiteral(": not answered")});
            continue;
        }
        if (!waited) {
            m_store.waitIdle(this);
            waited = true;
        }
        answerRequest(s, p.request->name, p.request->fromBlock, p.size());
    }
    if (!moved && !waited)
        m_store.waitIdle(this);
    return endsInside;
}

void MachineServer::storeReception(const StoreJob &job)
{
    const QString &path = job.path;
    const Reception &got = job.got;
    const ReceptionPrograms &split = job.split;
    const double secs = seconds(got.activeMs);
    // A reception that a stop, a lost port, a write failure or an unclean stop cut short: the
    // programs it completed are stored, the rest is kept.
    const bool cut = !got.quiet;
    const QString cutWhy = cutReason(got, job.recovered);
    // Why the reception file is kept, and the log lines that name it, once it has its name.
    QStringList keepWhy;
    QList<ServeEvent> naming;
    if (got.dropped > 0) {
        keepWhy << QStringLiteral("%1 received bytes were lost; nothing stored").arg(got.dropped);
    } else if (!split.error.isEmpty()) {
        keepWhy << QStringLiteral("the reception could not be read back: %1; nothing stored")
                       .arg(split.error);
    }
    if (!got.unwritten.isEmpty()) {
        keepWhy << QStringLiteral("the reception file could not be written: %1; the last %2 "
                                  "bytes received are not in it")
                       .arg(got.writeError)
                       .arg(got.unwritten.size());
    }
    bool program = false;
    bool first = true;
    for (const ReceivedProgram &p : std::as_const(split.programs)) {
        if (!p.content)
            continue;
        program = true;
        const bool rest = job.afterCut && first && !p.opened;
        first = false;
        if (p.request) { // answered, or told, by the machine's thread; nothing to keep
            if (job.recovered) {
                m_log.write({QDateTime::currentDateTime(), m_machine.name, ServeDirection::Request,
                             p.request->name, p.size(), secs,
                             cutWhy + QStringLiteral(": not answered")});
            }
            continue;
        }
        if (rest) {
            keepWhy << QStringLiteral("%1 bytes that came after a program was cut, before any "
                                      "program opened with %: the rest of the cut one, not "
                                      "stored")
                           .arg(p.size());
        } else if (p.opened && !p.complete) {
            keepWhy << (cut ? cutWhy + QStringLiteral(": ") : QString()) + incompleteText(p);
        } else if (cut && !p.complete) {
            keepWhy
                << QStringLiteral("%1: %2 bytes of a program not stored").arg(cutWhy).arg(p.size());
        } else if (const QString why = storeProgram(path, p, secs, job.recovered); !why.isEmpty()) {
            naming << ServeEvent{{},
                                 m_machine.name,
                                 ServeDirection::Error,
                                 m_machine.receiveFolder + QLatin1Char('/') +
                                     receivedProgramName(p.number, m_machine.extension,
                                                         QDateTime::currentDateTime()),
                                 p.size(),
                                 secs,
                                 QStringLiteral("not stored: ") + why};
        }
    }
    if (!program && keepWhy.isEmpty() && naming.isEmpty()) {
        m_log.write(
            {QDateTime::currentDateTime(), m_machine.name, ServeDirection::Error, QString(),
             got.bytes, secs,
             (job.recovered ? cutWhy + QStringLiteral(": ") : QString()) +
                 QStringLiteral("no program in the reception, only noise: nothing stored")});
    }
    if (keepWhy.isEmpty() && naming.isEmpty()) {
        removeOwnFile(m_log, m_machine.name, path);
        return;
    }
    if (job.recovered) {
        for (QString &why : keepWhy) {
            if (!why.startsWith(cutWhy))
                why = cutWhy + QStringLiteral(": ") + why;
        }
    }
    // Kept under a name of its own, which no later reception takes; a file that holds nothing
    // is not worth one.
    QString error;
    QString where;
    QString kept;
    if (QFileInfo(path).size() == 0) {
        removeOwnFile(m_log, m_machine.name, path);
        where = QStringLiteral("; nothing of it is in the reception file");
    } else {
        kept =
            moveToFreeName(path, QFileInfo(path).path(),
                           QStringLiteral("Failed-") + machineTag() + QLatin1Char('-') + timeTag(),
                           QStringLiteral(".bin"), &error);
        where = kept.isEmpty()
                    ? QStringLiteral("; it could not be kept (%1) and stays in %2").arg(error, path)
                    : QStringLiteral("; the reception (%1 bytes) is kept in %2")
                          .arg(QFileInfo(kept).size())
                          .arg(kept);
    }
    for (ServeEvent event : std::as_const(naming)) {
        event.result += where;
        m_log.write(event);
    }
    for (const QString &why : std::as_const(keepWhy)) {
        m_log.write({QDateTime::currentDateTime(), m_machine.name, ServeDirection::Error,
                     kept.isEmpty() ? path : kept, got.bytes, secs, why + where});
    }
}

QString MachineServer::storeProgram(const QString &path, const ReceivedProgram &p, double secs,
                                    bool recovered)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString name = receivedProgramName(p.number, m_machine.extension, now);
    // Only the store queue's thread stores: two programs of one name never cross between the
    // backup and the rename into place, even where machines share a receive folder.
    const PunchedStore punched =
        storePunchedProgram(ReceivedBytes(path, p.begin, p.end), m_machine, name, now);
    const StoreResult &stored = punched.stored;
    for (const QString &problem : punched.problems)
        m_log.note(m_machine.name, QStringLiteral("history: ") + problem);
    if (!stored.error.isEmpty())
        return stored.error;
    QString result = stored.backup.isEmpty()
                         ? QStringLiteral("stored")
                         : QStringLiteral("stored; the old one is %1").arg(stored.backup);
    if (recovered)
        result += QStringLiteral("; recovered after an unclean stop");
    if (punched.change) {
        m_status.addChange(*punched.change);
        result += QStringLiteral("; ") + machineChangeText(*punched.change);
    }
    m_log.write({QDateTime::currentDateTime(), m_machine.name, ServeDirection::Received,
                 stored.target, p.size(), secs, result});
    return {};
}

QString MachineServer::cutMarkPath() const
{
    return receptionPath() + QStringLiteral(".cut");
}

void MachineServer::recoverLeftovers()
{
    const QString tempPath = receptionPath();
    // A stop that cut a program said so for this start.
    if (QFileInfo::exists(cutMarkPath())) {
        m_afterCut = true;
        removeOwnFile(m_log, m_machine.name, cutMarkPath());
    }
    const QDir serve(QFileInfo(tempPath).path());
    const QString tag = machineTag();
    const QStringList names =
        serve.entryList({QFileInfo(tempPath).fileName(),
                         QStringLiteral("Storing-") + tag + QStringLiteral("-*.bin")},
                        QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
        const QString path = serve.filePath(name);
        // The reception file is taken first, so that one a reception holds (a server of the
        // same folder that runs on) is left alone; then it moves out of the way of this run's
        // receptions, as a reception that ends does.
        ReceptionTempFile held(path, m_files);
        if (path == tempPath && (!held.claim(ReceptionTempFile::Leftover::Keep).isEmpty() ||
                                 QFileInfo(path).size() == 0)) {
            continue; // in use, or nothing in it: this run's claim tells or empties it
        }
        if (QFileInfo(path).size() == 0) {
            removeOwnFile(m_log, m_machine.name, path);
            continue;
        }
        QString error;
        QString from = path;
        if (path == tempPath) {
            from = moveToFreeName(path, serve.path(),
                                  QStringLiteral("Storing-") + tag + QLatin1Char('-') + timeTag(),
                                  QStringLiteral(".bin"), &error);
            if (from.isEmpty()) {
                m_log.write({QDateTime::currentDateTime(), m_machine.name, ServeDirection::Error,
                             path, QFileInfo(path).size(), 0,
                             QStringLiteral("recovered after an unclean stop: %1; it stays as "
                                            "it is")
                                 .arg(error)});
                continue;
            }
        }
        StoreJob job;
        job.path = from;
        job.got.bytes = QFileInfo(from).size();
        job.got.dataCame = true;
        job.recovered = true;
        job.split = splitReception(from, {});
        if (path == tempPath) {
            // The control may punch the rest of the program the stop cut once the port is open.
            bool endsInside = false;
            for (const ReceivedProgram &p : std::as_const(job.split.programs)) {
                if (p.content)
                    endsInside = !p.complete;
            }
            m_afterCut = m_afterCut || endsInside;
        }
        m_store.runAndWait([this, &job] { storeReception(job); });
    }
}

void MachineServer::serveQueuedSend(Session &s)
{
    if (const std::optional<QueuedSend> send = m_status.takeSend())
        answerRequest(s, send->file, send->fromBlock, 0, send->askedBy);
}

void MachineServer::answerRequest(Session &s, const QString &name, std::optional<qint64> fromBlock,
                                  qint64 requestBytes, const QString &askedBy)
{
    const QString asked = fromBlock ? QStringLiteral("%1 N%2").arg(name).arg(*fromBlock) : name;
    const RequestedProgram found =
        findRequestedProgram(m_machine.folder, name, m_machine.extension);
    if (found.path.isEmpty()) {
        answerNotFound(s, asked, requestBytes, found.problem);
        return;
    }

    std::function<bool(qsizetype)> keepLine;
    if (fromBlock) {
        QString error;
        const std::optional<BlockRestart> restart =
            planBlockRestart(found.path, *fromBlock, &error);
        if (!restart) {
            // The control waits for an answer: it gets one it can show.
            answerNotFound(s, asked, requestBytes, error);
            return;
        }
        keepLine = [r = *restart](qsizetype index) { return r.keeps(index); };
    }
    QString sending = QStringLiteral("sending %1").arg(found.path);
    if (!askedBy.isEmpty())
        sending += QStringLiteral(", asked for by ") + askedBy;
    m_log.write({QDateTime::currentDateTime(), m_machine.name, ServeDirection::Request, asked,
                 requestBytes, 0, sending});
    // The journal's line of the send: the bytes as they go out, written once they are out, on
    // the store queue (after any store posted before it, before any posted after).
    QString why;
    std::optional<JournalEntry> journal =
        sendEntry(m_machine.folder, found.path, m_machine.name, fromBlock, &why);
    if (!journal)
        m_log.note(m_machine.name, QStringLiteral("history: ") + why);
    TransferResult result = TransferResult::Failed;
    sendProgram(s, found.path, found.path, keepLine, &result);
    if (result != TransferResult::Done || !journal)
        return;
    journal->time = QDateTime::currentDateTime();
    m_store.post(this, [this, entry = *journal] {
        if (const QString why = appendJournal(m_machine.folder, entry); !why.isEmpty())
            m_log.note(m_machine.name, QStringLiteral("history: ") + why);
    });
}

void MachineServer::answerNotFound(Session &s, const QString &asked, qint64 requestBytes,
                                   const QString &problem)
{
    m_log.write({QDateTime::currentDateTime(), m_machine.name, ServeDirection::Request, asked,
                 requestBytes, 0, problem});
    // The answer is a short program of its own, sent as any program is.
    const QString answerPath = receptionPath() + QStringLiteral(".answer");
    QFile answer(answerPath);
    const QByteArray text = notFoundProgram(asked);
    if (!answer.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        answer.write(text) != text.size() || !answer.flush()) {
        m_log.write(
            {QDateTime::currentDateTime(), m_machine.name, ServeDirection::Error, answerPath, 0, 0,
             QStringLiteral("the answer could not be written: %1").arg(answer.errorString())});
        answer.close();
        removeOwnFile(m_log, m_machine.name, answerPath);
        return;
    }
    answer.close();
    sendProgram(s, answerPath, QStringLiteral("(%1 NOT FOUND)").arg(asked), {});
    removeOwnFile(m_log, m_machine.name, answerPath);
}

bool MachineServer::sendProgram(Session &s, const QString &path, const QString &shownName,
                                const std::function<bool(qsizetype)> &keepLine,
                                TransferResult *outcome)
{
    m_status.set(MachineState::Sending, shownName == path ? QFileInfo(path).fileName() : shownName);
    const Clock::time_point start = Clock::now();
    // A control that punches a program while the answer waits for its XON has gone on to
    // something else: the answer gives way and the program is received (its bytes stay on the
    // port for the next reception), where waiting on would throw them away.
    const auto programComes = [](const QByteArray &beforeXon) {
        return std::any_of(beforeXon.begin(), beforeXon.end(), isPrintable);
    };
    const TransferResult result =
        SendOnOpenPort(s.context, path, s.portName, true, keepLine, programComes);
    if (outcome)
        *outcome = result;
    const QString told = s.op.take();
    QString text = resultText(result);
    if (!told.isEmpty())
        text += QStringLiteral(": ") + told;
    m_log.write({QDateTime::currentDateTime(), m_machine.name, ServeDirection::Sent, shownName,
                 s.monitor.tx(), seconds(msSince(start)), text});
    return !s.port.portIsGone();
}
