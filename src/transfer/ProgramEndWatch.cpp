#include "transfer/ProgramEndWatch.h"

bool ProgramEndWatch::feed(const QByteArray &data)
{
    for (const char ch : data) {
        switch (ch) {
        case '\n': {
            const bool closes = lineIsPercent() && ++m_percentLines >= 2;
            m_percent = false;
            m_other = false;
            if (closes)
                return true;
            break;
        }
        case '\0':
        case '\r':
        case ' ':
        case '\t':
            break;
        case '%':
            m_other = m_other || m_percent;
            m_percent = true;
            break;
        default:
            m_other = true;
            break;
        }
    }
    return false;
}
