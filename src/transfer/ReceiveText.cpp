#include "transfer/ReceiveText.h"

#include <algorithm>

ReceiveText::ReceiveText(Hooks hooks) : m_hooks(std::move(hooks))
{
    m_storing = m_hooks.header().isEmpty();
}

// Storing (re)starts one character after the start of the header's first occurrence. An empty
// header is never found: after a footer with no header set, nothing more is stored.
void ReceiveText::searchHeader()
{
    if (m_storing)
        return;
    const QByteArray header = m_hooks.header();
    if (header.isEmpty())
        return;
    const qsizetype at = m_buffer.indexOf(header);
    if (at < 0)
        return;
    m_buffer.remove(0, at + 1);
    m_noLineFeedUpTo = 0;
    m_storing = true;
}

void ReceiveText::handleLine(QByteArray line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    if (m_storing) {
        const QByteArray footer = m_hooks.footer();
        const qsizetype at = footer.isEmpty() ? -1 : line.indexOf(footer);
        if (at >= 0) {
            line.truncate(at);
            m_storing = false;
        }
        m_hooks.store(line);
    }
    m_hooks.log(line);
}

void ReceiveText::feed(const QByteArray &data)
{
    QByteArray text = data;
    text.removeIf([](char c) { return c == '\0'; });
    m_buffer.append(text);
    for (;;) {
        searchHeader();
        // A long text without a line feed is not scanned again from its start on every read.
        const qsizetype lf = m_buffer.indexOf('\n', std::min(m_noLineFeedUpTo, m_buffer.size()));
        if (lf < 0) {
            m_noLineFeedUpTo = m_buffer.size();
            return;
        }
        const QByteArray line = m_buffer.left(lf);
        m_buffer.remove(0, lf + 1);
        m_noLineFeedUpTo = 0;
        handleLine(line);
    }
}

void ReceiveText::finish()
{
    searchHeader();
    if (m_buffer.isEmpty())
        return;
    const QByteArray line = m_buffer;
    m_buffer.clear();
    handleLine(line);
}
