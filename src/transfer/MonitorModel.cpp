/*
 * The monitor's shared state: counters, visibility and generation are atomics, while caption, CTS
 * text, log page and run figures sit under m_mutex. Every change bumps the generation through
 * touch(), so a reader can skip an unchanged snapshot. A run spans every ShowMonitor after
 * startRun, and HideMonitor or close sets its end.
 */
#include "transfer/MonitorModel.h"

#include <QMutexLocker>

MonitorModel::MonitorModel() : m_caption(QStringLiteral("Serial dialog <--> ")) {}

void MonitorModel::setLineHeight(int twips)
{
    QMutexLocker lock(&m_mutex);
    m_lineHeight = twips > 0 ? twips : kDefaultLineHeight;
}

MonitorModel::State MonitorModel::snapshot() const
{
    State s;
    // Atomics are read before the lock, so counters and page may come from different moments.
    s.generation = m_generation.load();
    s.txCount = m_tx.load();
    s.rxCount = m_rx.load();
    s.visible = m_visible.load();
    QMutexLocker lock(&m_mutex);
    s.caption = m_caption;
    s.cts = m_cts;
    s.page = m_page;
    s.lineTops = m_lineTops;
    return s;
}

void MonitorModel::startRun()
{
    QMutexLocker lock(&m_mutex);
    m_runShown = false;
    m_runBytesBefore = 0;
    m_runNotes.clear();
}

MonitorModel::RunFigures MonitorModel::runFigures() const
{
    QMutexLocker lock(&m_mutex);
    RunFigures figures;
    figures.shown = m_runShown;
    figures.notes = m_runNotes;
    if (!m_runShown)
        return figures;
    figures.bytes = m_runBytesBefore + m_tx.load() + m_rx.load();
    // While the monitor shows, the run has not ended, so its time counts to now.
    const Clock::time_point end = m_visible.load() ? Clock::now() : m_runEnd;
    figures.ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - m_runStart).count();
    return figures;
}

void MonitorModel::NoteEnd(const QString &text)
{
    if (text.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    m_runNotes << text;
}

void MonitorModel::markEnd()
{
    QMutexLocker lock(&m_mutex);
    if (m_runShown)
        m_runEnd = Clock::now();
}

void MonitorModel::close()
{
    markEnd();
    m_visible.store(false);
    touch();
    if (m_stopRequest)
        m_stopRequest();
}

void MonitorModel::ClearLog()
{
    {
        QMutexLocker lock(&m_mutex);
        m_page.clear();
        m_lineTops.clear();
        m_printPos = 0;
    }
    touch();
}

void MonitorModel::LogLine(const QByteArray &line)
{
    {
        QMutexLocker lock(&m_mutex);
        m_page.append(line);
        m_lineTops.append(m_printPos);
        // With the default height each line takes 235 twips. The 18th line, at top 3995, moves the
        // position to 4230, past 4215. The page, that line included, is then cleared, and the next
        // line prints at 10.
        m_printPos += m_lineHeight + kFontSize;
        if (m_printPos > kLogHeight) {
            m_page.clear();
            m_lineTops.clear();
            m_printPos = kTopAfterPageClear;
        }
    }
    touch();
}

void MonitorModel::ShowMonitor(const QString &caption)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_runShown) {
            // A further file of the same run: the previous file's counts join the run before the
            // counters restart.
            m_runBytesBefore += m_tx.load() + m_rx.load();
        } else {
            m_runShown = true;
            m_runStart = Clock::now();
            m_runEnd = m_runStart;
        }
        m_tx.store(0);
        m_rx.store(0);
        m_caption = caption;
    }
    m_visible.store(true);
    m_showings.fetch_add(1);
    touch();
}

void MonitorModel::SetTxCount(qint64 count)
{
    m_tx.store(count, std::memory_order_relaxed);
    touch();
}

void MonitorModel::SetRxCount(qint64 count)
{
    m_rx.store(count, std::memory_order_relaxed);
    touch();
}

void MonitorModel::SetCtsState(const QString &state)
{
    {
        QMutexLocker lock(&m_mutex);
        // An unchanged CTS text leaves the generation alone.
        if (m_cts == state)
            return;
        m_cts = state;
    }
    touch();
}

bool MonitorModel::MonitorVisible() const
{
    return m_visible.load();
}

void MonitorModel::HideMonitor()
{
    // Only a visible monitor marks the end, so a repeated hide does not move it later.
    if (m_visible.load())
        markEnd();
    m_visible.store(false);
    touch();
}
