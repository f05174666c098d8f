/*
 * Shows command-line transfer progress and turns Ctrl+C into the transfer's stop request. The
 * transfer drives ProgressDisplay as its monitor: ShowMonitor starts each file, the count and CTS
 * setters feed it, and MonitorVisible is polled between steps. On a terminal it redraws one line
 * in place with "\r", at most every 100 ms; otherwise it prints only whole lines. The start line,
 * wait notices and end line appear only after setStartLine, so it must come before ShowMonitor.
 * StopOnInterrupt sets one shared StopSignal from SIGINT and SIGTERM while it lives.
 */
#include "cli/ProgressDisplay.h"

#include "transfer/TransferEnd.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <unistd.h>

namespace {

// At most one redraw per 100 ms; changes in between are held as pending.
constexpr qint64 kPrintEveryMs = 100;

// Requested by the signal handler: StopSignal::request is safe there, and wakes the waits.
StopSignal g_stopRequested;

// Restoring the default handler means a second Ctrl+C or SIGTERM ends the process at once if the
// transfer has not stopped after the first.
extern "C" void onInterrupt(int sig)
{
    g_stopRequested.request();
    std::signal(sig, SIG_DFL);
}

// 19200 bytes over 5000 ms give 3840 B/s, which is at least 1024 and so prints as "3.8 kB/s". A
// time of zero or less prints "-".
QString rateText(qint64 bytes, qint64 ms)
{
    if (ms <= 0)
        return QStringLiteral("-");
    const double perSecond = bytes * 1000.0 / ms;
    if (perSecond >= 1024.0 * 1024.0)
        return QStringLiteral("%1 MB/s").arg(perSecond / (1024.0 * 1024.0), 0, 'f', 1);
    if (perSecond >= 1024.0)
        return QStringLiteral("%1 kB/s").arg(perSecond / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 B/s").arg(perSecond, 0, 'f', 0);
}

} // namespace

// Redrawing in place needs a terminal; into a file or pipe only whole lines are written.
ProgressDisplay::ProgressDisplay(std::FILE *out) : m_out(out), m_enabled(isatty(fileno(out)) == 1)
{
}

void ProgressDisplay::setStartLine(const QString &prefix, const QString &line)
{
    m_prefix = prefix;
    m_startLine = line;
    // Clearing m_startPrinted lets a new start line print at the next ShowMonitor.
    m_startPrinted = false;
}

// m_began starts at the first file only, so the end line's time spans all files. Each later call
// first adds bytes() of the file before it into m_bytesBefore.
void ProgressDisplay::ShowMonitor(const QString &caption)
{
    // A send of several files shows the monitor once per file; the end line counts them all.
    if (m_began.isValid())
        m_bytesBefore += bytes();
    else
        m_began.start();
    m_caption = caption;
    // Counts, wait state and timing start afresh for each file.
    m_tx = m_rx = 0;
    m_receiving = false;
    m_counting = false;
    m_cts.clear();
    m_lastPrintMs = -1;
    m_lastWidth = 0;
    m_firstByteMs = -1;
    m_lastChangeMs = 0;
    m_lastBytes = 0;
    m_progressMs = 0;
    m_wait = Wait::None;
    // Every millisecond field below is measured from this per-file clock.
    m_since.start();
    m_shown.store(true);
    if (!m_startLine.isEmpty() && !m_startPrinted) {
        m_startPrinted = true;
        printLine(m_startLine);
    }
    // Forced, so the new caption shows at once despite the throttle.
    print(true);
}

void ProgressDisplay::SetTxCount(qint64 count)
{
    // The progress time moves only when the count changes. A repeated equal count does not hold
    // off a wait notice.
    if (count != m_tx)
        m_progressMs = m_since.elapsed();
    m_tx = count;
    m_counting = true;
    noticeWait();
    print(false);
}

void ProgressDisplay::SetRxCount(qint64 count)
{
    // Marks the transfer as a reception, which selects the rx count, "received" and the no-data
    // wait.
    if (count != m_rx)
        m_progressMs = m_since.elapsed();
    m_rx = count;
    m_receiving = true;
    m_counting = true;
    noticeWait();
    print(false);
}

void ProgressDisplay::SetCtsState(const QString &state)
{
    noticeWait();
    // The wait check above runs even when the state is unchanged; only the redraw is skipped.
    if (state == m_cts)
        return;
    m_cts = state;
    print(false);
}

bool ProgressDisplay::MonitorVisible() const
{
    // The transfers ask this between their steps, also while they wait: the moment to show a
    // change that came too soon after the last print, and to say what they wait for.
    auto *self = const_cast<ProgressDisplay *>(this);
    self->noticeWait();
    if (m_pending)
        self->print(false);
    // Turns false once a stop is requested, so the transfer's step loop sees the end.
    return m_shown.load() && !StopOnInterrupt::requested();
}

// Returns how long the caller may wait before calling MonitorVisible again, or -1 when nothing is
// shown. It picks the sooner of when a pending redraw is due and when a wait notice could start,
// at least 1 ms. A last print at 940 ms, now 1000, gives 40.
int ProgressDisplay::lookAgainWithinMs() const
{
    if (!m_shown.load())
        return -1;
    const qint64 now = m_since.elapsed();
    qint64 within = -1;
    const auto sooner = [&](qint64 ms) {
        ms = std::max<qint64>(ms, 1);
        within = within < 0 ? ms : std::min(within, ms);
    };
    if (m_pending)
        sooner(kPrintEveryMs - (now - m_lastPrintMs));
    // Once a wait is shown, nothing more is due from it until progress resumes.
    if (!m_startLine.isEmpty() && m_wait == Wait::None)
        sooner(kWaitNoticeMs - (now - m_progressMs));
    return int(std::min<qint64>(within, INT_MAX));
}

void ProgressDisplay::noticeWait()
{
    if (m_startLine.isEmpty() || !m_shown.load())
        return;
    Wait wait = Wait::None;
    // A wait is named only after kWaitNoticeMs without a count change. NoData means a reception
    // has got nothing yet; Held means a send sees CTS as "KO".
    if (m_since.elapsed() - m_progressMs >= kWaitNoticeMs) {
        // A reception that has begun ends by itself three seconds after its last byte.
        if (m_receiving && m_rx == 0)
            wait = Wait::NoData;
        else if (!m_receiving && m_cts == QLatin1String("KO"))
            wait = Wait::Held;
    }
    // Acts only on a change. On a terminal the line is redrawn, which also removes an ended
    // notice; elsewhere a line is printed only when a wait begins.
    if (wait == m_wait)
        return;
    m_wait = wait;
    if (m_enabled)
        print(true); // in place, on the progress line
    else if (wait != Wait::None)
        printLine(waitText());
}

QString ProgressDisplay::waitText() const
{
    switch (m_wait) {
    case Wait::Held:
        // This text is used when setHeldText never gave one.
        return m_heldText.isEmpty() ? QStringLiteral("waiting: the control holds CTS off")
                                    : m_heldText;
    case Wait::NoData:
        return QStringLiteral("waiting for the control to send");
    case Wait::None:
        break;
    }
    return {};
}

void ProgressDisplay::printLine(const QString &line) const
{
    // The prefix names the command on each whole line.
    std::fprintf(m_out, "%s%s\n", m_prefix.toLocal8Bit().constData(),
                 line.toLocal8Bit().constData());
    std::fflush(m_out);
}

void ProgressDisplay::finish(TransferResult result, const QString &receptionData)
{
    // Without a start line or a shown monitor there is no end line.
    if (m_startLine.isEmpty() || !m_began.isValid())
        return;
    // The file is what follows the caption's first ": ". "Serial dialog <--> sending: /w/O1.NUM"
    // gives "/w/O1.NUM".
    TransferEnd end;
    end.result = result;
    end.receiving = m_receiving;
    end.bytes = m_bytesBefore + bytes();
    end.ms = m_began.elapsed();
    // The caption ends with the file of the transfer: "Serial dialog <--> sending: PATH".
    end.file = m_caption.section(QStringLiteral(": "), 1);
    end.receptionData = receptionData;
    end.stoppedBy = QStringLiteral("Ctrl+C");
    end.notes = m_notes;
    printLine(end.text());
}

void ProgressDisplay::HideMonitor()
{
    if (!m_shown.load())
        return;
    // The wait is cleared so the last drawing carries no notice. The newline then leaves it on
    // screen and starts a fresh line.
    m_wait = Wait::None;
    print(true);
    m_shown.store(false);
    if (m_enabled) {
        std::fputc('\n', m_out);
        std::fflush(m_out);
    }
}

void ProgressDisplay::print(bool force)
{
    // Not on a terminal or not shown: no drawing at all.
    if (!m_enabled || !m_shown.load())
        return;
    const qint64 now = m_since.elapsed();
    // Within 100 ms of the last draw the change is only marked pending. MonitorVisible draws it
    // later, and lookAgainWithinMs tells the caller when.
    if (!force && m_lastPrintMs >= 0 && now - m_lastPrintMs < kPrintEveryMs) {
        m_pending = true;
        return;
    }
    m_pending = false;
    m_lastPrintMs = now;
    // m_firstByteMs is stamped at the first draw that sees bytes, and m_lastChangeMs at each draw
    // where the count moved. The first at 200 ms, the last at 5200 ms with 19200 bytes gives 3.8
    // kB/s.
    const qint64 bytes = m_receiving ? m_rx : m_tx;
    // The rate over the time the bytes took, not over waits before or after them.
    if (bytes > 0 && m_firstByteMs < 0)
        m_firstByteMs = now;
    if (bytes != m_lastBytes) {
        m_lastBytes = bytes;
        m_lastChangeMs = now;
    }
    QString line = m_caption;
    if (m_counting) {
        line += QStringLiteral("  %1 bytes %2  %3")
                    .arg(bytes)
                    .arg(m_receiving ? QStringLiteral("received") : QStringLiteral("sent"),
                         rateText(bytes, m_firstByteMs < 0 ? 0 : m_lastChangeMs - m_firstByteMs));
    }
    if (!m_cts.isEmpty())
        line += QStringLiteral("  CTS ") + m_cts;
    if (m_wait != Wait::None)
        line += QStringLiteral("  ") + waitText();
    const int width = int(line.size());
    // Spaces cover what is left of a longer previous line: 60 characters then 52 gives 8 spaces.
    // m_lastWidth keeps the unpadded width.
    if (width < m_lastWidth)
        line += QString(m_lastWidth - width, QLatin1Char(' '));
    m_lastWidth = width;
    // "\r" returns to the start of the line, so each draw overwrites the last.
    std::fprintf(m_out, "\r%s", line.toLocal8Bit().constData());
    std::fflush(m_out);
}

// A request from an earlier command is cleared before the handlers go in, so a new transfer does
// not start out stopped.
StopOnInterrupt::StopOnInterrupt()
{
    // Nothing waits on the stop yet: the command's transfer starts after this.
    g_stopRequested.rearm();
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

StopOnInterrupt::~StopOnInterrupt()
{
    // Afterwards SIGINT and SIGTERM end the process as usual.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

bool StopOnInterrupt::requested()
{
    return g_stopRequested.requested();
}

const StopSignal &StopOnInterrupt::flag()
{
    return g_stopRequested;
}
