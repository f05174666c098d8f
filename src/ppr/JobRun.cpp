#include "ppr/JobRun.h"

#include "core/Operator.h"
#include "serial/LineSettings.h"
#include "serial/SerialPort.h"
#include "transfer/LineGate.h"
#include "transfer/TransferMonitor.h"
#include "transfer/TransferSnapshot.h"

#include <QLocale>

#include <cmath>
#include <optional>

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

// How often the run looks whether a dropped line is back (DSR and DCD on).
constexpr qint32 kLineBackLookMs = 50;

enum class LineEnd
{
    Complete,
    Dropped,
    Stopped,
    Lost
};

class LineSender
{
public:
    LineSender(TransferContext &c, JobQueue &queue) : m_c(c), m_queue(queue), m_gate(c) {}

    void setDelay(qint32 delay) { m_delay = delay; }
    qint64 total() const { return m_total; }

    // Sends line character by character through the gate. A completed line adds to the total;
    // an interrupted one does not (it is sent again from its first character).
    LineEnd send(const QByteArray &line)
    {
        qsizetype sent = 0;
        for (;;) {
            if (stopping())
                return LineEnd::Stopped;
            if (m_c.port.portIsGone())
                return LineEnd::Lost;
            if (m_gate.gateOpen()) {
                // A character the port did not take is tried again.
                sent += m_c.port.WritePort(line.mid(sent, 1));
                if (m_delay > 0)
                    m_c.port.DelayMs(m_delay);
                m_c.monitor.SetTxCount(m_total + sent);
                // The line held the character back (handshake P with CTS off): nothing more
                // is written until it has left, or the line drops.
                if (!m_c.port.allSent()) {
                    const LineEnd held = waitUntilSent();
                    if (held != LineEnd::Complete)
                        return held;
                }
                if (sent >= line.size()) {
                    m_total += sent;
                    return LineEnd::Complete;
                }
            } else {
                // The gate's own look at CTS has stored DSR and DCD.
                if (m_gate.handshake() == Handshake::NotGiven && dropped())
                    return LineEnd::Dropped;
                m_gate.waitAtClosedGate();
            }
        }
    }

    // After a dropped line, before anything goes out again: waits until DSR and DCD are both
    // on, sleeping between looks; a stop or the switch-off ends the wait within a look.
    LineEnd waitForLineBack()
    {
        for (;;) {
            static_cast<void>(m_c.port.ReadModemStatus());
            if (!dropped())
                return LineEnd::Complete;
            m_c.monitor.SetCtsState(QStringLiteral("KO"));
            if (m_c.port.portIsGone())
                return LineEnd::Lost;
            if (stopping())
                return LineEnd::Stopped;
            m_c.port.DelayMs(kLineBackLookMs);
        }
    }

    // The end of the run: waits until the line has taken every byte written. Only the stop
    // flag and the monitor's Close cut it short, not the switch-off.
    LineEnd waitForLastBytes()
    {
        return ended(m_gate.waitUntilSent([this] { return m_c.stopping(); }));
    }

private:
    bool stopping() const { return m_c.stopping() || m_queue.stopRequested(); }
    bool dropped() const { return !m_c.port.DsrOn() || !m_c.port.DcdOn(); }

    LineEnd waitUntilSent()
    {
        return ended(m_gate.waitUntilSent([this] { return stopping(); }, true));
    }

    static LineEnd ended(LineGate::Drain drain)
    {
        switch (drain) {
        case LineGate::Drain::Sent:
            return LineEnd::Complete;
        case LineGate::Drain::Dropped:
            return LineEnd::Dropped;
        case LineGate::Drain::Stopped:
            return LineEnd::Stopped;
        case LineGate::Drain::Lost:
            break;
        }
        return LineEnd::Lost;
    }

    TransferContext &m_c;
    JobQueue &m_queue;
    LineGate m_gate;
    qint32 m_delay = 0;
    qint64 m_total = 0;
};

} // namespace

qint32 nextCharDelay(const QString &text, qint32 last)
{
    const qint32 delay = charDelayFromText(text);
    if (delay != 0)
        return delay;
    // charDelayFromText gives 0 for a zero and for a text that is not a number alike.
    const QString t = text.trimmed();
    bool ok = false;
    const double value = QLocale::c().toDouble(t, &ok);
    if (!ok)
        static_cast<void>(QLocale::system().toDouble(t, &ok));
    return ok && std::isfinite(value) ? 0 : last;
}

TransferResult RunJobs(TransferContext &c, JobQueue &queue)
{
    std::optional<LineSender> sender;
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
            const TransferSnapshot::Values values = c.snapshot.values();
            const std::optional<LineSettings> line =
                CheckLineSettings(c.op, values.port, values.settings);
            if (!line || !CheckLineHabits(c.op, values)) {
                result = TransferResult::Failed;
                break;
            }
            lineEnd = lineEndBytes(values.habits.lineEnd);
            if (!c.port.OpenPort(line->PortName, line->DcbText)) {
                showComOpenError(c.op, line->PortName, c.port.openFailureText());
                result = TransferResult::Failed;
                break;
            }
            c.monitor.ClearLog();
            c.monitor.ShowMonitor(kCaption + QStringLiteral("PPR mode"));
            sender.emplace(c, queue);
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
        const LineEnd end = sender->send(*entry + lineEnd);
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
        const LineEnd back = sender->waitForLineBack();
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
        const LineEnd end = sender->waitForLastBytes();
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
