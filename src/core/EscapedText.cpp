/*
 * Turns escaped text into bytes in one pass. The text is first encoded in the locale's 8-bit
 * encoding, plain bytes are copied, and each backslash with what follows it becomes the byte it
 * stands for. Any unknown or unfinished escape gives nothing.
 */
#include "core/EscapedText.h"

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<QByteArray> unescapeText(const QString &text)
{
    const QByteArray in = text.toLocal8Bit();
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c != '\\') {
            out.append(c);
            continue;
        }
        // A backslash as the last byte has nothing to escape.
        if (++i >= in.size())
            return std::nullopt;
        switch (in[i]) {
        case 'r':
            out.append('\r');
            break;
        case 'n':
            out.append('\n');
            break;
        case 't':
            out.append('\t');
            break;
        case '0':
            out.append('\0');
            break;
        case '\\':
            out.append('\\');
            break;
        case 'x': {
            int value = 0;
            int digits = 0;
            // At most two hex digits are read, so "\x414" gives "A" and then "4".
            while (digits < 2 && i + 1 < in.size() && hexValue(in[i + 1]) >= 0) {
                value = value * 16 + hexValue(in[++i]);
                ++digits;
            }
            if (digits == 0)
                return std::nullopt;
            out.append(char(value));
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}
