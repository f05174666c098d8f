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
#include "transfer/TransferSnapshot.h"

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
QString cutReason(const Reception &got)
{
    return got.lost ? QStringLiteral("the port was lost during the reception")
                    : QStringLiteral("stopped during the reception");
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
    TransferSnapshot snapshot;
    SerialPort port;
    TransferContext context;
    QString portName;

    Session(const MachineConfig &m, const ProgramFolder &folder, const StopSignal &stop,
            MachineStatusBoard &status)
        : monitor(status),
          port(op, defaultDeviceFactory(folder)), context{op,       port,   monitor,
                                                          snapshot, folder, &stop}
    {
        TransferSnapshot::Values v;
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
                             std::chrono::milliseconds retryInterval)
    : m_machine(std::move(machine)), m_log(log), m_folder(std::move(folder)), m_store(store),
      m_stop(stop), m_retry(retryInterval)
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
        if (stopped)
            break;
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
        ReceptionTempFile temp(tempPath);
        QString problem;
        if (!QDir().mkpath(QFileInfo(tempPath).path()))
            problem =
                QStringLiteral("the folder %1 cannot be made").arg(QFileInfo(tempPath).path());
        else
            problem = temp.claim();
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
        const Reception got =
            CollectReception(s.context, temp, true, kMachineIdleReadMs, droppedBefore);
        s.monitor.setIdleWait(false);
        s.monitor.HideMonitor();
        droppedBefore = got.droppedTotal;
        if (got.dataCame || got.writeFailed)
            handleReception(s, temp, got);
        else if (got.lost || s.context.stopRequested())
            removeOwnFile(m_log, m_machine.name, tempPath); // empty: nothing came
        else
            serveQueuedSend(s);
        if (got.lost)
            return false;
        if (s.context.stopRequested())
            return true;
        if (s.port.portIsGone())
            return false;
    }
}

void MachineServer::handleReception(Session &s, ReceptionTempFile &temp, const Reception &got)
{
    const QString tempPath = receptionPath();
    const QString writeError = got.writeFailed ? temp.errorString() : QString();
    // The reception moves out of the way of the next one, which may start while this one is
    // stored. Where it cannot move, it is stored before the port is read again.
    QString moveError;
    QString path =
        moveToFreeName(tempPath, QFileInfo(tempPath).path(),
                       QStringLiteral("Storing-") + machineTag() + QLatin1Char('-') +
                           QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")),
                       QStringLiteral(".bin"), &moveError);
    const bool moved = !path.isEmpty();
    if (!moved)
        path = tempPath;

    ReceptionPrograms split;
    if (!got.writeFailed && got.dropped <= 0)
        split = splitReception(path, got.programEnds);
    m_store.post(this, [this, path, got, split, writeError] {
        storeReception(path, got, split, writeError);
    });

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
}

void MachineServer::storeReception(const QString &path, const Reception &got,
                                   const ReceptionPrograms &split, const QString &writeError)
{
    const double secs = seconds(got.activeMs);
    // A reception that a stop or a lost port cut short: the programs it completed are stored,
    // the rest is kept.
    const bool cut = !got.quiet;
    // Why the reception file is kept, and the log lines that name it, once it has its name.
    QStringList keepWhy;
    QList<ServeEvent> naming;
    if (got.writeFailed) {
        keepWhy << QStringLiteral("the reception could not be written: %1; nothing stored")
                       .arg(writeError);
    } else if (got.dropped > 0) {
        keepWhy << QStringLiteral("%1 received bytes were lost; nothing stored").arg(got.dropped);
    } else if (!split.error.isEmpty()) {
        keepWhy << QStringLiteral("the reception could not be read back: %1; nothing stored")
                       .arg(split.error);
    }
    bool program = false;
    for (const ReceivedProgram &p : std::as_const(split.programs)) {
        if (!p.content)
            continue;
        program = true;
        if (p.request) // answered, or told, by the machine's thread; nothing to keep
            continue;
        if (cut && !p.complete) {
            keepWhy << QStringLiteral("%1: %2 bytes of a program not stored")
                           .arg(cutReason(got))
                           .arg(p.size());
            continue;
        }
        const QString why = storeProgram(path, p, secs);
        if (!why.isEmpty()) {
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
        m_log.write({QDateTime::currentDateTime(), m_machine.name, ServeDirection::Error, QString(),
                     got.bytes, secs,
                     QStringLiteral("no program in the reception, only noise: nothing stored")});
    }
    if (keepWhy.isEmpty() && naming.isEmpty()) {
        removeOwnFile(m_log, m_machine.name, path);
        return;
    }
    // Kept under a name of its own, which no later reception takes.
    QString error;
    const QString kept =
        moveToFreeName(path, QFileInfo(path).path(),
                       QStringLiteral("Failed-") + machineTag() + QLatin1Char('-') +
                           QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")),
                       QStringLiteral(".bin"), &error);
    const QString where =
        kept.isEmpty()
            ? QStringLiteral("; it could not be kept (%1) and stays in %2").arg(error, path)
            : QStringLiteral("; the reception (%1 bytes) is kept in %2")
                  .arg(QFileInfo(kept).size())
                  .arg(kept);
    for (ServeEvent event : std::as_const(naming)) {
        event.result += where;
        m_log.write(event);
    }
    for (const QString &why : std::as_const(keepWhy)) {
        m_log.write({QDateTime::currentDateTime(), m_machine.name, ServeDirection::Error,
                     kept.isEmpty() ? path : kept, got.bytes, secs, why + where});
    }
}

QString MachineServer::storeProgram(const QString &path, const ReceivedProgram &p, double secs)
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
    if (punched.change) {
        m_status.addChange(*punched.change);
        result += QStringLiteral("; ") + machineChangeText(*punched.change);
    }
    m_log.write({QDateTime::currentDateTime(), m_machine.name, ServeDirection::Received,
                 stored.target, p.size(), secs, result});
    return {};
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
