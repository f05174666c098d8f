/*
 * Checks an HTTP connection's bytes chunk by chunk without keeping a body: feed() alternates
 * between skipping the body bytes still due and gathering the next request's head up to its blank
 * line. When a head is complete, headEnded() reads its Transfer-Encoding and Content-Length
 * headers and sets how many body bytes the next turns must skip, so the guard follows request
 * after request. The first verdict that is not Fine ends the loop and is returned for every later
 * feed.
 */
#include "web/BodyGuard.h"

#include <QList>

#include <algorithm>

BodyGuard::Verdict BodyGuard::feed(const QByteArray &bytes)
{
    qsizetype at = 0;
    while (m_verdict == Verdict::Fine && at < bytes.size()) {
        if (m_bodyLeft > 0) {
            // A body is skipped, not kept; a chunk that ends inside the body leaves the rest in
            // m_bodyLeft for the next feed.
            const qint64 take = std::min<qint64>(m_bodyLeft, bytes.size() - at);
            m_bodyLeft -= take;
            at += qsizetype(take);
            continue;
        }
        // The head, up to and with its blank line, at most kMaxHead bytes; looked for from a
        // little before what came.
        const qsizetype before = m_head.size();
        // At most kMaxHead bytes are ever held, so a head with no blank line fills the buffer and
        // ends in HeadTooLarge.
        const qsizetype take = std::min<qsizetype>(kMaxHead - before, bytes.size() - at);
        m_head.append(bytes.constData() + at, take);
        // Starting three bytes before the new bytes finds a blank line split across chunks, such
        // as "\r\n\r" in one feed and "\n" in the next.
        const qsizetype end = m_head.indexOf("\r\n\r\n", std::max<qsizetype>(0, before - 3));
        if (end < 0) {
            at += take;
            if (m_head.size() >= kMaxHead)
                m_verdict = Verdict::HeadTooLarge;
            continue;
        }
        // The bytes of this chunk up to and with the blank line: with 10 bytes held, a blank line
        // found at 25 gives 25 + 4 - 10 = 19, and what follows is body or the next request.
        const qsizetype used = end + 4 - before;
        at += used;
        // The last header line keeps its line end and the blank line goes, so headEnded sees no
        // empty header line.
        m_head.truncate(end + 2);
        m_verdict = headEnded();
        m_head.clear();
    }
    return m_verdict;
}

BodyGuard::Verdict BodyGuard::headEnded()
{
    // The request line first, then one header a line; the names without regard to case.
    const QList<QByteArray> lines = m_head.split('\n');
    bool lengthSeen = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // Any Transfer-Encoding is refused, whatever its value, since its body's length cannot be
        // known from the head.
        if (name == "transfer-encoding")
            return Verdict::LengthRequired;
        if (name != "content-length")
            continue;
        bool ok = false;
        const qint64 length = value.toLongLong(&ok);
        // toLongLong takes a leading '+', so it is refused here; a second Content-Length must
        // equal the first (m_bodyLeft holds it until the head ends), else 400.
        if (!ok || length < 0 || value.startsWith('+') || (lengthSeen && length != m_bodyLeft))
            return Verdict::BadLength;
        if (length > m_maxBody)
            return Verdict::TooLarge;
        m_bodyLeft = length;
        lengthSeen = true;
    }
    // A head with no Content-Length leaves m_bodyLeft at 0: the next bytes are taken as the next
    // request's head.
    return Verdict::Fine;
}
