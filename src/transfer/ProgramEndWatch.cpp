#include "transfer/ProgramEndWatch.h"

namespace {

// Program text: what may follow a "%" on a line that goes on ("%O2").
bool programText(char ch)
{
    return ch > ' ' && ch < '\x7f';
}

} // namespace

void ProgramEndWatch::endLine()
{
    if (lineIsPercent())
        ++m_percentLines;
    m_percent = false;
    m_other = false;
}

std::optional<qsizetype> ProgramEndWatch::feed(const QByteArray &data)
{
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char ch = data[i];
        if (m_closing) {
            m_closing = false;
            if (!programText(ch)) {
                // The program ended with the "%" before this byte; its line end belongs to it.
                qsizetype end = i;
                if (end < data.size() && data[end] == '\r')
                    ++end;
                if (end < data.size() && data[end] == '\n')
                    ++end;
                return end;
            }
        }
        const bool afterCr = m_afterCr;
        m_afterCr = false;
        switch (ch) {
        case '\r':
            endLine();
            m_afterCr = true;
            break;
        case '\n':
            if (!afterCr)
                endLine();
            break;
        case '\0':
        case ' ':
        case '\t':
            break;
        case '%':
            m_closing = m_percentLines >= 1 && !m_percent && !m_other;
            m_other = m_other || m_percent;
            m_percent = true;
            break;
        default:
            m_other = true;
            break;
        }
    }
    return std::nullopt;
}
