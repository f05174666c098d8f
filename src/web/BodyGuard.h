#pragma once

#include <QByteArray>

// Watches the bytes of one HTTP connection as they arrive, request after request, and says as
// soon as a request's head shows that it is one the web view will not take: a body longer than
// the limit (413), a body without a length (411: chunked), a head that does not end (431) or a
// length that is not a number (400). Qt's HTTP server keeps a whole request in memory before it
// hands it on; this lets the connection be refused at its head, before the body is read. Pure;
// one connection's thread.
class BodyGuard
{
public:
    enum class Verdict
    {
        Fine,
        BadLength,      // 400
        LengthRequired, // 411
        TooLarge,       // 413
        HeadTooLarge,   // 431
    };

    static constexpr qint64 kMaxBody = 64LL * 1024 * 1024;
    static constexpr qsizetype kMaxHead = 64 * 1024;

    explicit BodyGuard(qint64 maxBody = kMaxBody) : m_maxBody(maxBody) {}

    // The next bytes of the connection. Once a verdict is not Fine it stays.
    Verdict feed(const QByteArray &bytes);

private:
    Verdict headEnded();

    qint64 m_maxBody;
    QByteArray m_head;     // the head of the request under way, up to its blank line
    qint64 m_bodyLeft = 0; // bytes of the body still to come
    Verdict m_verdict = Verdict::Fine;
};
