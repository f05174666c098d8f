#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The strict reading of an HTTP request's head, done on its bytes before the HTTP library
// parses it: a head that the library and a proxy in front of it could read differently is
// refused, so that one parser's reading is the only one. Refused with 400: a line end other
// than CR LF (a bare CR or a bare LF), a folded header line (one that starts with a blank), a
// header name with anything but token characters or followed by a blank before its colon, a
// Content-Length given twice or that is not plain digits (a sign, a list, blanks inside).
// Refused with 411: a Transfer-Encoding (a body must state its length). Refused with 413: a
// Content-Length over the body limit. A head longer than kMaxHead is refused with 431. Pure;
// any thread.

struct WebHeadVerdict
{
    enum class Kind
    {
        Incomplete, // no blank line yet: wait for more
        Fine,
        Refused,
    };
    Kind kind = Kind::Incomplete;
    int status = 0;                      // Refused: 400, 411, 413 or 431
    QString reason;                      // Refused: what is wrong, for the client
    qsizetype size = 0;                  // Fine: the head's bytes with its blank line
    std::optional<qint64> contentLength; // Fine: the body's stated length, when one is
};

class WebHead
{
public:
    static constexpr qsizetype kMaxHead = 16 * 1024;
    static constexpr qint64 kMaxBody = 64LL * 1024 * 1024;

    // bytes: what arrived on the connection so far (the head and perhaps some of the body).
    static WebHeadVerdict check(const QByteArray &bytes, qint64 maxBody = kMaxBody);
};
