#include "ppr/JobRun.h"

#include "core/Operator.h"
#include "serial/LineSettings.h"
#include "serial/SerialPort.h"
#include "transfer/LineGate.h"
#include "transfer/LineOpen.h"
#include "transfer/PacedSender.h"
#include "transfer/TransferMonitor.h"
#include "transfer/LiveTransferValues.h"

#include <optional>
#include <utility>

namespace {

// The question after a dropped line. Only the first job after the switch-on carries the
// header: in a later job, No sends the whole job again, as Yes does.
const QString kRestartTitle = QStringLiteral("Terminale scollegato");
const QString kRestartText =
    QStringLiteral("DCD o DSR sono caduti, o l'altro terminale si e scollegato!\n\n"
                   "[SI] per ripartire con questo lavoro inviando l'intestazione, se il "
                   "lavoro la contiene\n"
                   "[NO] per ripartire dal lavoro successivo all'intestazione, senza inviare di "
                   "nuovo l'intestazione gia inviata\n"
                   "[ANNULLA] per terminare la modalita PPR");

const QString kCaption = QStringLiteral("Serial dialog <--> sending: ");

// How often the run looks whether a dropped line is back (DSR and DCD on) where nothing wakes it
// sooner: the port's word of a modem-line change does.
constexpr qint32 kLineBackLookMs = 50;

using LineEnd = PacedSender::PieceEnd;

// After a dropped line, before anything goes out again: waits until DSR and DCD are both on,
// sleeping until the lines change; a stop or the switch-off ends the wait within a look.
LineEnd waitForLineBack(TransferContext &c, const JobQueue &queue)
{
    for (;;) {
        static_cast<void>(c.port.ReadModemStatus());
        if (c.port.DsrOn() && c.port.DcdOn())
            return LineEnd::Complete;
        c.monitor.SetCtsState(QStringLiteral("KO"));
        if (c.port.portIsGone())
            return LineEnd::Lost;
        if (c.stopping() || queue.stopRequested())
            return LineEnd::Stopped;
        static_cast<void>(c.port.WaitModemChange(kLineBackLookMs));
    }
}

} // namespace

TransferResult RunJobs(TransferContext &c, JobQueue &queue)
{
    std::optional<PacedSender> sender;
    SentLines sent;
    qint32 delay = 0;
    // What ends each line on the wire: the control's line end of the line options.
    QByteArray lineEnd = lineEndBytes(LineHabits::LineEnd::AsRead);

    TransferResult result = TransferResult::Stopped;
    for (;;) {
        const JobQueue::WaitResult waited = queue.waitForEntry();
        if (waited == JobQueue::WaitResult::Drained) {
            result = TransferResult::Done;
            break;
        }
        if (waited == JobQueue::WaitResult::Stopped || c.stopRequested() ||
            (sender && !c.monitor.MonitorVisible()))
            break;

        if (!c.port.PortIsOpen()) {
            const LiveTransferValues::Values values = c.snapshot.values();
            LineSettings line;
            if (openTransferLine(c, values, line) != TransferResult::Done) {
                result = TransferResult::Failed;
                break;
            }
            lineEnd = lineEndBytes(values.habits.lineEnd);
            c.monitor.ClearLog();
            c.monitor.ShowMonitor(kCaption + QStringLiteral("PPR mode"));
            // Lines go out character by character; the switch-off stops them between two.
            PacedSender::Options options;
            options.characterByCharacter = true;
            options.watchDrop = true;
            options.alsoStopping = [&queue] { return queue.stopRequested(); };
            sender.emplace(c, delay, std::move(options));
        }

        delay = nextCharDelay(c.snapshot.charDelay(), delay);
        sender->setDelay(delay);

        const std::optional<QByteArray> entry = queue.head();
        if (!entry)
            continue;
        if (isJobMarker(*entry)) {
            sent.beginJob(*entry, queue.headerLinesOf(*entry));
            // Showing the monitor with a new caption sets its counters to 0: the Tx counter
            // goes on from what the run has sent.
            c.monitor.ShowMonitor(kCaption + QStringLiteral("PPR Job nr. ") +
                                  QString::fromLatin1(jobNumberOfMarker(*entry)));
            c.monitor.SetTxCount(sender->total());
            queue.removeHead();
            continue;
        }

        c.monitor.LogLine(*entry);
        const LineEnd end = sender->sendPiece(*entry + lineEnd);
        if (end == LineEnd::Complete) {
            sent.lineSent(*entry);
            queue.removeHead();
            continue;
        }
        if (end == LineEnd::Stopped)
            break;
        if (end == LineEnd::Lost) {
            result = TransferResult::Failed;
            break;
        }
        // The line dropped; the interrupted line is still the head of the queue. What of it
        // the line still holds must not go out when CTS comes back: the line is sent again
        // from its first character.
        c.port.DiscardOutput();
        const Operator::Answer answer = c.op.ask(
            kRestartText, kRestartTitle, Operator::Icon::Critical, Operator::Answer::Cancel);
        if (answer == Operator::Answer::Cancel) {
            result = TransferResult::Cancelled;
            break;
        }
        queue.requeueAfterDrop(sent, answer == Operator::Answer::Yes ? RestartChoice::Yes
                                                                     : RestartChoice::No);
        // Nothing goes out again before the line is back: sent into a dropped line, the job
        // would be lost a second time.
        const LineEnd back = waitForLineBack(c, queue);
        if (back == LineEnd::Stopped)
            break;
        if (back == LineEnd::Lost) {
            result = TransferResult::Failed;
            break;
        }
    }

    // Whether the run ended at the end of the queue or by the switch-off, what was written
    // counts only once the line has taken it. The stop flag and Close end the run at once.
    if (sender && (result == TransferResult::Done || result == TransferResult::Stopped) &&
        !c.stopping()) {
        const LineEnd end = sender->waitUntilSent();
        if (end == LineEnd::Stopped)
            result = TransferResult::Stopped;
        else if (end == LineEnd::Lost)
            result = TransferResult::Failed;
    }
    c.monitor.HideMonitor();
    c.monitor.SetCtsState(QString());
    if (c.port.PortIsOpen())
        closeAfterLastBytes(c);
    return result;
}
