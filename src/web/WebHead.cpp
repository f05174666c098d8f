/*
 * Judges the raw bytes of a request's head in one pass before any parser reads them. The result is
 * Incomplete until the first blank line arrives, then either Fine, with the head's size and any
 * stated body length, or Refused, with a status and reason. check() first scans for stray CR, LF
 * and NUL bytes, then applies kMaxHead, then checks the request line and each header in order,
 * stopping at the first fault.
 */
#include "web/WebHead.h"

#include <QList>

namespace {

// The characters of an HTTP token (a method, a header name).
bool isTokenChar(char c)
{
    // This is the HTTP tchar set; a blank, colon or control byte is not in it, so "Host :" fails
    // as a name.
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

WebHeadVerdict refused(int status, const QString &reason)
{
    WebHeadVerdict v;
    v.kind = WebHeadVerdict::Kind::Refused;
    v.status = status;
    v.reason = reason;
    return v;
}

} // namespace

WebHeadVerdict WebHead::check(const QByteArray &bytes, qint64 maxBody)
{
    // Any bare CR or LF in what is there refuses at once, however the head ends.
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    // Only the head is scanned, so the body may hold any bytes. A CR that is the last byte so far
    // is not judged yet, since its LF may still come.
    const qsizetype scanned = end < 0 ? bytes.size() : end + 4;
    for (qsizetype i = 0; i < scanned; ++i) {
        const char c = bytes[i];
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] != '\n')
            return refused(400, QStringLiteral("a line of the request's head ends in a bare CR"));
        if (c == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            return refused(400, QStringLiteral("a line of the request's head ends in a bare LF"));
        if (c == '\0')
            return refused(400, QStringLiteral("the request's head holds a NUL"));
    }
    // With no blank line yet, a buffer already at kMaxHead can never become an acceptable head;
    // otherwise the default verdict, Incomplete, goes back.
    if (end < 0) {
        if (bytes.size() >= kMaxHead)
            return refused(431, QStringLiteral("the request's head is too long"));
        return {};
    }
    // The limit counts the blank line too, so a head of exactly 16384 bytes ending in CR LF CR LF
    // passes.
    if (end + 4 > kMaxHead)
        return refused(431, QStringLiteral("the request's head is too long"));

    // left(end) drops the final CR LF CR LF, so every line but the last keeps its CR. For example,
    // "GET / HTTP/1.1" followed by CR LF CR LF gives one line, with end 14 and size 18.
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    // The request line: METHOD SP TARGET SP HTTP/1.x, nothing else.
    const QByteArray requestLine = lines[0].chopped(lines.size() > 1 ? 1 : 0);
    const QList<QByteArray> parts = requestLine.split(' ');
    // Splitting on single spaces turns a doubled space into an empty fourth part, which is
    // refused. The target only has to be non-empty.
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty() ||
        !(parts[2] == "HTTP/1.1" || parts[2] == "HTTP/1.0"))
        return refused(400, QStringLiteral("the request line is not METHOD PATH HTTP/1.1"));
    for (const char c : parts[0]) {
        if (!isTokenChar(c))
            return refused(400, QStringLiteral("the request's method is not a word"));
    }

    WebHeadVerdict fine;
    fine.kind = WebHeadVerdict::Kind::Fine;
    fine.size = end + 4;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Every line but the last still ends in its CR.
        const QByteArray line = i + 1 < lines.size() ? lines[i].chopped(1) : lines[i];
        if (line.startsWith(' ') || line.startsWith('\t'))
            return refused(400, QStringLiteral("a header line is folded"));
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return refused(400, QStringLiteral("a header line has no name"));
        const QByteArray name = line.left(colon);
        for (const char c : name) {
            if (!isTokenChar(c))
                return refused(400, QStringLiteral("a header's name is not a word"));
        }
        const QByteArray lower = name.toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // Any Transfer-Encoding is refused whatever its value, so a body's length comes only from
        // Content-Length.
        if (lower == "transfer-encoding")
            return refused(411, QStringLiteral("a body must state its length (Content-Length)"));
        if (lower != "content-length")
            continue;
        // A second Content-Length is refused even when it repeats the same value.
        if (fine.contentLength)
            return refused(400, QStringLiteral("the request gives its Content-Length twice"));
        // Eighteen digits at most keeps toLongLong below the qint64 maximum; leading zeros pass.
        bool digits = !value.isEmpty() && value.size() <= 18;
        for (const char c : value)
            digits = digits && c >= '0' && c <= '9';
        if (!digits)
            return refused(400, QStringLiteral("the request's Content-Length is not a length"));
        fine.contentLength = value.toLongLong();
        if (*fine.contentLength > maxBody)
            return refused(413, QStringLiteral("a program may have 64 MB at most"));
    }
    return fine;
}
