#include "serve/ReceivedPrograms.h"

#include "transfer/BlockRestart.h"

#include <QFile>

#include <algorithm>

namespace {

constexpr qint64 kBlock = 64 * 1024;
// The part of a line that is looked at: a longer line is a block of a program, whatever it
// starts with.
constexpr qsizetype kLook = 4096;

struct Span
{
    qint64 begin = 0;
    qint64 end = 0;
};

class Splitter
{
public:
    explicit Splitter(const QList<qint64> &programEnds) : m_ends(programEnds) {}

    // One line of the file: its bytes [begin, end) with its end, look its first kLook bytes
    // without the line end.
    void line(const Span &span, const QByteArray &look, bool printable, bool longLine)
    {
        closeAtFooters(span.begin);
        const QByteArray text = look.trimmed();
        const bool percent = printable && !longLine && text == "%";
        const std::optional<QString> number =
            printable && !longLine ? programNumber(text) : std::nullopt;
        // A new program opens with a "%" line and its number; or with the second of two "%"
        // lines after a program (its closing one, then the next one's opening one), whatever
        // follows it: a request sent right behind a program is not the program's tail.
        const bool opensNext = number || (printable && !percent && m_percentBefore);
        if (opensNext && m_current.content && m_percent) {
            // The "%" line also closes the one before when that has no closing "%" of its own.
            const Span percentLine = *m_percent;
            finishCurrent(m_percentBefore ? percentLine.begin : percentLine.end, true);
            start(percentLine.begin);
            m_current.opened = true;
            m_lineSeen = true;
        }
        // A line too long to look at whole is a block: no request holds one.
        if (printable)
            m_reader.addLine(longLine ? QByteArray("\x01") : look);
        if (number && !m_current.number)
            m_current.number = number;
        if (printable && !m_lineSeen) {
            m_current.opened = percent;
            m_lineSeen = true;
        }
        if (printable && !percent)
            m_current.lastBlock = text;
        if (percent) {
            m_percentBefore = m_percent.has_value();
            m_percent = span;
        } else if (printable) {
            m_percent.reset();
            m_percentBefore = false;
            m_current.content = true;
        }
        m_current.end = span.end;
    }

    QList<ReceivedProgram> finish(qint64 size)
    {
        closeAtFooters(size);
        finishCurrent(size, m_current.content && m_percent.has_value());
        return m_programs;
    }

private:
    void closeAtFooters(qint64 upTo)
    {
        while (m_nextEnd < m_ends.size() && m_ends[m_nextEnd] <= upTo) {
            const qint64 at = m_ends[m_nextEnd++];
            if (at <= m_current.begin)
                continue;
            finishCurrent(at, true);
            start(at);
        }
    }
    void finishCurrent(qint64 end, bool complete)
    {
        m_current.end = end;
        m_current.complete = complete;
        m_current.request = m_reader.request();
        if (m_current.size() > 0)
            m_programs << m_current;
    }
    void start(qint64 begin)
    {
        m_current = ReceivedProgram{};
        m_current.begin = begin;
        m_current.end = begin;
        m_reader = RequestReader{};
        m_percent.reset();
        m_percentBefore = false;
        m_lineSeen = false;
    }

    const QList<qint64> &m_ends;
    qsizetype m_nextEnd = 0;
    QList<ReceivedProgram> m_programs;
    ReceivedProgram m_current;
    RequestReader m_reader;
    // The last "%" line of the current program, when only blank lines followed it; and whether
    // a "%" line came right before that one.
    std::optional<Span> m_percent;
    bool m_percentBefore = false;
    // The current program has had a line with a printable character.
    bool m_lineSeen = false;
};

} // namespace

bool isPrintable(char c)
{
    return c > ' ' && c < '\x7f';
}

ReceptionPrograms splitReception(const QString &path, const QList<qint64> &programEnds)
{
    ReceptionPrograms r;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        r.error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return r;
    }
    Splitter splitter(programEnds);
    QByteArray look;
    bool printable = false;
    bool longLine = false;
    qint64 lineBegin = 0;
    qint64 pos = 0;
    auto endLine = [&] {
        if (look.endsWith('\r'))
            look.chop(1);
        splitter.line(Span{lineBegin, pos}, look, printable, longLine);
        look.clear();
        printable = false;
        longLine = false;
        lineBegin = pos;
    };
    for (;;) {
        const QByteArray block = file.read(kBlock);
        if (block.isEmpty()) {
            if (file.error() != QFileDevice::NoError) {
                r.error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
                return r;
            }
            break;
        }
        for (qsizetype from = 0; from < block.size();) {
            const qsizetype lineFeed = block.indexOf('\n', from);
            const qsizetype to = lineFeed < 0 ? block.size() : lineFeed;
            const char *piece = block.constData() + from;
            const qsizetype length = to - from;
            if (!printable)
                printable = std::any_of(piece, piece + length, isPrintable);
            // Room for a CR before the line feed beyond the part looked at.
            if (look.size() + length > kLook + 1)
                longLine = true;
            if (!longLine)
                look.append(piece, length);
            pos += length;
            from = to;
            if (lineFeed < 0)
                break;
            ++pos;
            ++from;
            endLine();
        }
    }
    if (pos > lineBegin)
        endLine();
    r.programs = splitter.finish(pos);
    return r;
}
