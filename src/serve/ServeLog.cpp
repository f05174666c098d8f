/*
 * Writes the DNC server's transfer log and reads it back. write stamps an event with the current
 * time and formats it with serveLogLine. It appends the line under m_mutex to the descriptor that
 * open made in append mode, then echoes it outside that lock under m_echoMutex, and finally hands
 * the event to the observer. The echo polls its stream without waiting, counts the lines it drops
 * and puts that count in front of the next line that gets through. newestServeLogLines reads the
 * file backwards in 256 KiB pieces and cuts whole lines off the end of a buffer; open must come
 * before write, or writeWhole fails with EBADF.
 */
#include "serve/ServeLog.h"

#include "core/SystemError.h"

#include <QFile>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A field of the line: what would split it into two fields or two lines becomes a blank.
QString field(QString text)
{
    for (QChar &c : text) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace

QString serveDirectionText(ServeDirection direction)
{
    switch (direction) {
    case ServeDirection::Received:
        return QStringLiteral("received");
    case ServeDirection::Sent:
        return QStringLiteral("sent");
    case ServeDirection::Request:
        return QStringLiteral("request");
    case ServeDirection::Error:
        return QStringLiteral("error");
    }
    return {};
}

QString serveLogLine(const ServeEvent &event)
{
    const QLatin1Char tab('\t');
    return event.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + tab +
           field(event.machine) + tab + serveDirectionText(event.direction) + tab +
           field(event.file) + tab + QString::number(event.bytes) + tab +
           QString::number(event.seconds, 'f', 1) + tab + field(event.result);
}

ServeLog::ServeLog(FILE *echo) : m_echo(echo) {}

ServeLog::~ServeLog()
{
    QString ignored; // nobody is left to tell: close() is for callers who want to know
    close(&ignored);
}

bool ServeLog::open(const QString &path, QString *error)
{
    QMutexLocker lock(&m_mutex);
    // m_fd is cleared even when closing fails, so the old descriptor is never closed twice.
    if (m_fd >= 0 && ::close(m_fd) != 0) {
        m_fd = -1;
        *error = QStringLiteral("Cannot close the log file: %1").arg(systemErrorText(errno));
        return false;
    }
    m_fd = -1;
    const QByteArray native = QFile::encodeName(path);
    // With O_APPEND every write lands at the file's current end; O_CLOEXEC keeps the descriptor
    // out of programs started later.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error =
            QStringLiteral("Cannot open the log file %1: %2").arg(path, systemErrorText(errno));
        return false;
    }
    struct stat st
    {
    };
    // The size from fstat decides whether the header row is written: only into an empty file.
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd); // already failing: its result adds nothing
        *error = QStringLiteral("Cannot open the log file %1: %2").arg(path, systemErrorText(code));
        return false;
    }
    m_fd = fd;
    if (st.st_size == 0 && !writeWhole(QByteArray(kServeLogHeader) + '\n')) {
        *error =
            QStringLiteral("Cannot write the log file %1: %2").arg(path, systemErrorText(errno));
        return false;
    }
    return true;
}

bool ServeLog::close(QString *error)
{
    QMutexLocker lock(&m_mutex);
    if (m_fd < 0)
        return true;
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        *error = QStringLiteral("Cannot close the log file: %1").arg(systemErrorText(errno));
        return false;
    }
    return true;
}

bool ServeLog::writeWhole(const QByteArray &bytes)
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    qsizetype done = 0;
    // Short writes continue from where the last one stopped, and EINTR is retried; a write of zero
    // bytes counts as a failure, so the loop cannot spin forever.
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool ServeLog::write(const ServeEvent &event)
{
    QByteArray line;
    bool written = false;
    {
        QMutexLocker lock(&m_mutex);
        ServeEvent stamped = event;
        // The time is taken under the lock, so lines reach the file in the order of their times.
        stamped.time = QDateTime::currentDateTime();
        line = serveLogLine(stamped).toUtf8() + '\n';
        written = writeWhole(line);
        // Only the first failure of a run reaches stderr; the first successful write clears
        // m_failing, so the next failure is told again.
        if (!written && !m_failing) {
            const QByteArray why = systemErrorText(errno).toLocal8Bit();
            std::fprintf(
                stderr, "dorvane serve: the log file cannot be written (%s); lost (%lld bytes): %s",
                why.constData(), static_cast<long long>(line.size()), line.constData());
            std::fflush(stderr);
        }
        m_failing = !written;
    }
    // The echo takes only its own mutex, so file writers never wait for it.
    echo(line);
    if (m_observer) {
        // The observer gets its own time stamp, which can differ slightly from the one in the
        // file.
        ServeEvent stamped = event;
        stamped.time = QDateTime::currentDateTime();
        m_observer(stamped);
    }
    return written;
}

void ServeLog::note(const QString &machine, const QString &text)
{
    echo((machine + QStringLiteral(": ") + text).toUtf8() + '\n');
}

void ServeLog::echo(const QByteArray &line)
{
    if (!m_echo)
        return;
    QMutexLocker lock(&m_echoMutex);
    const int fd = ::fileno(m_echo);
    QByteArray out = line;
    // After 3 dropped lines, the next line that gets through is preceded by "(3 lines not shown:
    // the output was not read)".
    if (m_echoLost > 0) {
        out.prepend(QByteArrayLiteral("(") + QByteArray::number(m_echoLost) +
                    QByteArrayLiteral(" lines not shown: the output was not read)\n"));
    }
    // Written only when the stream takes it now: a pipe with room takes a line whole.
    pollfd ready{fd, POLLOUT, 0};
    int rc = 0;
    do {
        // A timeout of 0 makes poll return at once instead of waiting for room.
        rc = ::poll(&ready, 1, 0);
    } while (rc < 0 && errno == EINTR);
    // A stream that is not ready, or that reports an error or a hangup, loses the line.
    if (rc != 1 || (ready.revents & POLLOUT) == 0 || (ready.revents & (POLLERR | POLLHUP))) {
        ++m_echoLost;
        return;
    }
    ssize_t n = 0;
    do {
        n = ::write(fd, out.constData(), size_t(out.size()));
    } while (n < 0 && errno == EINTR);
    // A partial write also counts the line as lost; the counter is reset only when the whole text,
    // prefix included, was taken.
    if (n == out.size())
        m_echoLost = 0;
    else
        ++m_echoLost;
}

qint64 ServeLog::echoLost() const
{
    QMutexLocker lock(&m_echoMutex);
    return m_echoLost;
}

namespace {

// Whether the machine column of a log line (the bytes between its first and second tab) is
// machine, without regard to case; decoded only when it may be.
bool lineOfMachine(const char *line, qsizetype size, const QByteArray &machineUtf8,
                   const QString &machine)
{
    // The first tab ends the time column; a line without two tabs belongs to no machine.
    const char *tab = static_cast<const char *>(std::memchr(line, '\t', size_t(size)));
    if (!tab)
        return false;
    const char *name = tab + 1;
    const char *nameEnd =
        static_cast<const char *>(std::memchr(name, '\t', size_t(line + size - name)));
    if (!nameEnd)
        return false;
    const qsizetype length = nameEnd - name;
    bool ascii = true;
    for (const char c : machineUtf8)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // A pure ASCII name is compared byte by byte after the lengths match, which avoids decoding
    // lines that cannot match; other names are decoded and compared as text.
    if (ascii) {
        return length == machineUtf8.size() &&
               qstrnicmp(name, machineUtf8.constData(), size_t(length)) == 0;
    }
    return QString::fromUtf8(name, length).compare(machine, Qt::CaseInsensitive) == 0;
}

} // namespace

QList<QStringList> newestServeLogLines(const QString &path, const QString &machine, int limit,
                                       QString *error, bool *older)
{
    QList<QStringList> rows;
    if (older)
        *older = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return rows;
    }
    constexpr qint64 kChunk = 256 * 1024;
    const QByteArray machineUtf8 = machine.toUtf8();
    const qint64 size = file.size();
    qint64 from = size;
    // The bytes read but not yet cut into lines: the start of the earliest line read so far.
    QByteArray rest;
    bool atEnd = true; // the first piece's last line may be torn (a write under way)
    // One line more than asked for is looked for: whether older lines exist.
    const int wanted = limit + 1;
    // Stops once limit + 1 rows are found or the file start is reached; without a machine also
    // after kServeLogScan bytes, e.g. at most 32 pieces of a 20 MiB log.
    while (rows.size() < wanted && from > 0 &&
           (!machine.isEmpty() || size - from < kServeLogScan)) {
        const qint64 take = std::min(kChunk, from);
        from -= take;
        if (!file.seek(from)) {
            *error = file.errorString();
            return {};
        }
        QByteArray piece = file.read(take);
        if (piece.size() != take) {
            *error = file.errorString();
            return {};
        }
        rest.prepend(piece);
        qsizetype end = rest.size();
        if (atEnd) {
            // What follows the last line end is a line still being written.
            end = rest.lastIndexOf('\n') + 1;
            if (end == 0 && from > 0)
                continue;
            atEnd = false;
        }
        // Whole lines lie after the first line end of rest, or from its start at the file's start.
        for (;;) {
            const qsizetype lineEnd = end - 1;
            if (lineEnd < 0)
                break;
            // A line starts after the previous line end; when none is found before the file start,
            // the line may begin in an earlier piece and stays in rest.
            const qsizetype start = lineEnd > 0 ? rest.lastIndexOf('\n', lineEnd - 1) + 1 : 0;
            if (start == 0 && from > 0)
                break;
            end = start;
            if (!machine.isEmpty() &&
                !lineOfMachine(rest.constData() + start, lineEnd - start, machineUtf8, machine))
                continue;
            const QString line = QString::fromUtf8(rest.constData() + start, lineEnd - start);
            const QStringList columns = line.split(QLatin1Char('\t'));
            // The header row and lines that are not seven columns (torn or foreign) are skipped.
            if (columns.size() != 7 || line == QLatin1String(kServeLogHeader))
                continue;
            rows << columns;
            if (rows.size() >= wanted)
                break;
        }
        // Only the bytes not yet cut into lines stay, and the next piece is prepended to them.
        rest.truncate(end);
    }
    // Without a machine, unread bytes before from mean that older lines may exist even when no
    // extra row was found.
    const bool more = rows.size() > limit || (machine.isEmpty() && from > 0);
    // The extra row was only a look ahead for older lines and is dropped.
    if (rows.size() > limit)
        rows.removeLast();
    if (older)
        *older = more;
    return rows;
}
