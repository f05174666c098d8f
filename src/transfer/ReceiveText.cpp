#include "transfer/ReceiveText.h"

#include <algorithm>

ReceiveText::ReceiveText(Hooks hooks) : m_hooks(std::move(hooks))
{
    m_storing = m_hooks.header().isEmpty();
}

// Storing (re)starts one character after the start of the header's first occurrence. An empty
// header stands for the start of the next line: after a footer, the next line is stored whole,
// so that a second program sent in the same reception is kept. Complete lines before the
// header are logged first, as they would have been had they come in reads of their own.
void ReceiveText::searchHeader()
{
    if (m_storing)
        return;
    const QByteArray header = m_hooks.header();
    if (header.isEmpty()) {
        m_storing = true;
        return;
    }
    if (header != m_searchedHeader) {
        m_searchedHeader = header;
        m_noHeaderUpTo = 0;
    }
    qsizetype at = m_buffer.indexOf(header, std::min(m_noHeaderUpTo, m_buffer.size()));
    if (at < 0) {
        // The header may still begin in its last characters, completed by the next read.
        m_noHeaderUpTo = std::max<qsizetype>(0, m_buffer.size() - header.size() + 1);
        return;
    }
    for (qsizetype lf = m_buffer.indexOf('\n'); lf >= 0 && lf < at; lf = m_buffer.indexOf('\n')) {
        handleLine(takeLine(lf));
        at -= lf + 1;
    }
    m_buffer.remove(0, at + 1);
    m_noLineFeedUpTo = 0;
    m_noHeaderUpTo = 0;
    m_storing = true;
}

// A header holding a line feed may begin in the first line and end in data not yet read: that
// line is handled only once enough has come to tell.
bool ReceiveText::headerMayCrossLineFeed(qsizetype lineFeed) const
{
    return !m_storing && m_searchedHeader.contains('\n') &&
           lineFeed + m_searchedHeader.size() > m_buffer.size();
}

QByteArray ReceiveText::takeLine(qsizetype lineFeed)
{
    QByteArray line = m_buffer.left(lineFeed);
    m_buffer.remove(0, lineFeed + 1);
    m_noLineFeedUpTo = 0;
    m_noHeaderUpTo = std::max<qsizetype>(0, m_noHeaderUpTo - (lineFeed + 1));
    return line;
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
        if (!m_storing && m_hooks.footerSeen)
            m_hooks.footerSeen();
    }
    m_hooks.log(line);
}

// The header is searched for again before every line, so that a header after a footer starts
// storing again.
void ReceiveText::handleLines(bool final)
{
    for (;;) {
        searchHeader();
        const qsizetype lf = m_buffer.indexOf('\n', std::min(m_noLineFeedUpTo, m_buffer.size()));
        if (lf < 0) {
            m_noLineFeedUpTo = m_buffer.size();
            break;
        }
        if (!final && headerMayCrossLineFeed(lf))
            return;
        handleLine(takeLine(lf));
    }
    if (!final || m_buffer.isEmpty())
        return;
    const QByteArray line = m_buffer;
    m_buffer.clear();
    m_noLineFeedUpTo = 0;
    m_noHeaderUpTo = 0;
    handleLine(line);
}

void ReceiveText::feed(const QByteArray &data)
{
    QByteArray text = data;
    text.removeIf([](char c) { return c == '\0'; });
    m_buffer.append(text);
    handleLines(false);
}

void ReceiveText::finish()
{
    handleLines(true);
}
