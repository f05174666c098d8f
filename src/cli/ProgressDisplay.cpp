#include "cli/ProgressDisplay.h"

#include <csignal>
#include <unistd.h>

namespace {

constexpr qint64 kPrintEveryMs = 100;

// Set by the signal handler; a lock-free atomic is safe to touch there.
std::atomic<bool> g_stopRequested{false};

extern "C" void onInterrupt(int sig)
{
    g_stopRequested.store(true);
    std::signal(sig, SIG_DFL);
}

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

ProgressDisplay::ProgressDisplay(std::FILE *out) : m_out(out), m_enabled(isatty(fileno(out)) == 1)
{
}

void ProgressDisplay::ShowMonitor(const QString &caption)
{
    m_caption = caption;
    m_tx = m_rx = 0;
    m_receiving = false;
    m_counting = false;
    m_cts.clear();
    m_lastPrintMs = -1;
    m_lastWidth = 0;
    m_firstByteMs = -1;
    m_lastChangeMs = 0;
    m_lastBytes = 0;
    m_since.start();
    m_shown.store(true);
    print(true);
}

void ProgressDisplay::SetTxCount(qint64 count)
{
    m_tx = count;
    m_counting = true;
    print(false);
}

void ProgressDisplay::SetRxCount(qint64 count)
{
    m_rx = count;
    m_receiving = true;
    m_counting = true;
    print(false);
}

void ProgressDisplay::SetCtsState(const QString &state)
{
    if (state == m_cts)
        return;
    m_cts = state;
    print(false);
}

bool ProgressDisplay::MonitorVisible() const
{
    // The transfers ask this between their steps: the moment to show a change that came too
    // soon after the last print.
    if (m_pending)
        const_cast<ProgressDisplay *>(this)->print(false);
    return m_shown.load() && !StopOnInterrupt::requested();
}

void ProgressDisplay::HideMonitor()
{
    if (!m_shown.load())
        return;
    print(true);
    m_shown.store(false);
    if (m_enabled) {
        std::fputc('\n', m_out);
        std::fflush(m_out);
    }
}

void ProgressDisplay::print(bool force)
{
    if (!m_enabled || !m_shown.load())
        return;
    const qint64 now = m_since.elapsed();
    if (!force && m_lastPrintMs >= 0 && now - m_lastPrintMs < kPrintEveryMs) {
        m_pending = true;
        return;
    }
    m_pending = false;
    m_lastPrintMs = now;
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
    const int width = int(line.size());
    if (width < m_lastWidth)
        line += QString(m_lastWidth - width, QLatin1Char(' '));
    m_lastWidth = width;
    std::fprintf(m_out, "\r%s", line.toLocal8Bit().constData());
    std::fflush(m_out);
}

StopOnInterrupt::StopOnInterrupt()
{
    g_stopRequested.store(false);
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

StopOnInterrupt::~StopOnInterrupt()
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

bool StopOnInterrupt::requested()
{
    return g_stopRequested.load();
}

const std::atomic<bool> &StopOnInterrupt::flag()
{
    return g_stopRequested;
}
