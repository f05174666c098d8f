#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The blanks of the program's texts (settings and language files, part programs, requests, the
// server's configuration): a space or a tab, nothing else. A line's CR and NUL are not blanks.
// Pure; any thread.
inline bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// An ASCII digit, whatever the locale.
inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// text without the blanks at its start and at its end.
inline QByteArray trimmedBlanks(QByteArrayView text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && isBlank(text[first]))
        ++first;
    while (last > first && isBlank(text[last - 1]))
        --last;
    return text.sliced(first, last - first).toByteArray();
}
