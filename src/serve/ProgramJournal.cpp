/*
 * Reads and writes a folder's journal as lines of ten tab-separated fields, the last a lone ".".
 * journalLine turns an entry into such a line, escaping each name-like field byte by byte through
 * escapeField, and parseJournalLine reverses it, reading the time in the form journalLine writes
 * without going through Qt's parser. appendJournal holds a process-wide mutex while it closes a
 * torn last line, writes the new line in one write() and syncs it to disk. readJournal reads the
 * file whole and keeps only lines that end in a line end and parse. openToRead and fileSha256 open
 * files by their encoded name bytes, and openToRead tells a missing file from an unreadable one.
 */
#include "serve/ProgramJournal.h"

#include "core/FileName.h"
#include "core/SystemError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Nine data fields plus the closing "."; parseJournalLine drops a line with any other count, so a
// tab inside a field must never reach the file, which escapeField ensures.
constexpr int kFields = 10;
const char kEnd[] = ".";
// Files are hashed 256 KiB at a time, so a large program is never held whole in memory.
constexpr qint64 kHashBlock = 256 * 1024;

// Appends of this process, one at a time: the torn-line check and the write go together.
std::mutex &appendMutex()
{
    static std::mutex m;
    return m;
}

// Seen leaves the switch and takes the final return, so every path returns a text.
const char *kindText(JournalKind kind)
{
    switch (kind) {
    case JournalKind::Stored:
        return "stored";
    case JournalKind::Sent:
        return "sent";
    case JournalKind::Changed:
        return "changed";
    case JournalKind::Seen:
        break;
    }
    return "seen";
}

// Compares against kindText's own texts, so writing and reading cannot drift apart; unknown text
// gives nothing and the line is dropped.
std::optional<JournalKind> kindOf(const QByteArray &text)
{
    for (const JournalKind kind :
         {JournalKind::Stored, JournalKind::Sent, JournalKind::Changed, JournalKind::Seen}) {
        if (text == kindText(kind))
            return kind;
    }
    return std::nullopt;
}

// One byte as "%" and two uppercase hex digits: a tab (9) becomes "%09", "%" (0x25) becomes "%25";
// fromPercentEncoding in unescapeField reads both back.
void appendEscaped(QByteArray &out, uchar byte)
{
    static const char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[byte >> 4];
    out += hex[byte & 0xf];
}

// A field of a line: the name's bytes, with those that could break a line or are not UTF-8
// written as %XX. Lone surrogates U+DC80..U+DCFF stand for bytes that are not UTF-8
// (FileName::decode).
QByteArray escapeField(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() + 8);
    // A valid surrogate pair is copied as its UTF-8 and both units are consumed; a lone
    // U+DC80..U+DCFF gives back its byte, so U+DCE9 is written "%E9".
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            out += QString(text.mid(i, 2)).toUtf8();
            ++i;
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            appendEscaped(out, uchar(c - 0xDC00));
        } else if (c < 0x20 || c == 0x7f || c == '%') {
            appendEscaped(out, uchar(c));
        } else {
            out += QString(QChar(c)).toUtf8();
        }
    }
    return out;
}

QString unescapeField(const QByteArray &field)
{
    // Percent-decoding restores the raw bytes before FileName::decode turns them back into text.
    return FileName::decode(QByteArray::fromPercentEncoding(field));
}

// Closes a torn last line of the file open as fd: true when its last byte is a line end or it is
// empty.
bool endsWithLineEnd(int fd)
{
    struct stat st
    {
    };
    // A file that cannot be stat'ed counts as ending cleanly, so the append goes ahead with no
    // leading line end; an empty file needs none.
    if (::fstat(fd, &st) != 0 || st.st_size == 0)
        return true;
    char last = 0;
    // pread reads only the last byte at an explicit offset, leaving the append descriptor's
    // position alone.
    return ::pread(fd, &last, 1, st.st_size - 1) == 1 && last == '\n';
}

// n digits at text[at], or -1.
int digits(const QByteArray &text, qsizetype at, int n)
{
    // Checked before reading, so a short text gives -1 rather than reading past its end;
    // digits("2026-12", 5, 2) gives 12.
    if (at + n > text.size())
        return -1;
    int value = 0;
    for (qsizetype i = at; i < at + n; ++i) {
        const char c = text.at(i);
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The time of a line, "2026-12-15T10:15:00.123+01:00" as written: read directly, as Qt's own
// reading of it costs more than the rest of the line (a history of thousands of lines is read
// whole); anything else through Qt.
QDateTime parseTime(const QByteArray &t)
{
    const int year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
    const int hour = digits(t, 11, 2), minute = digits(t, 14, 2), second = digits(t, 17, 2);
    const int ms = digits(t, 20, 3);
    const int offH = digits(t, 24, 2), offM = digits(t, 27, 2);
    // The fast path needs exactly 29 bytes with "." at 19 and a sign at 23;
    // "2026-12-15T10:15:00.123+01:00" gives offH 1, offM 0, offset 3600 seconds. A "Z" zone or no
    // milliseconds goes to Qt instead.
    if (t.size() == 29 && year >= 0 && month >= 0 && day >= 0 && hour >= 0 && minute >= 0 &&
        second >= 0 && ms >= 0 && offH >= 0 && offM >= 0 && t.at(19) == '.' &&
        (t.at(23) == '+' || t.at(23) == '-')) {
        const int offset = (t.at(23) == '-' ? -1 : 1) * (offH * 3600 + offM * 60);
        const QDateTime time(QDate(year, month, day), QTime(hour, minute, second, ms),
                             Qt::OffsetFromUTC, offset);
        // An impossible value such as month 13 makes an invalid time and falls through to Qt's
        // reader.
        if (time.isValid())
            return time;
    }
    return QDateTime::fromString(QString::fromLatin1(t), Qt::ISODateWithMs);
}

} // namespace

QString openToRead(QFile &file, const QString &path)
{
    // Opened with open() on the name's bytes, so names that are not UTF-8 still open; ENOENT gives
    // an empty but non-null text, the "not there" answer callers test with isNull then isEmpty.
    const int fd = ::open(FileName::encode(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return QStringLiteral("");
        return QStringLiteral("%1 cannot be read: %2").arg(path, systemErrorText(errno));
    }
    // On success QFile owns fd and closes it; on failure it is closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
    }
    return {};
}

QString journalPath(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("Backup/") + QLatin1String(kJournalFileName));
}

QByteArray journalLine(const JournalEntry &e)
{
    QByteArray line;
    // Qt's ISO text with milliseconds; with a UTC offset this is the 29-byte form parseTime reads
    // directly.
    line += e.time.toString(Qt::ISODateWithMs).toLatin1();
    line += '\t';
    line += kindText(e.kind);
    line += '\t' + escapeField(e.name);
    line += '\t' + escapeField(e.file);
    line += '\t' + QByteArray::number(e.size);
    line += '\t' + e.sha256;
    line += '\t' + escapeField(e.source);
    line += '\t' + escapeField(e.machine);
    line += '\t' + escapeField(e.extra);
    line += '\t';
    line += kEnd;
    line += '\n';
    return line;
}

std::optional<JournalEntry> parseJournalLine(const QByteArray &line)
{
    const QList<QByteArray> f = line.split('\t');
    // A line cut before its closing "." has fewer fields or a different last field and is dropped.
    if (f.size() != kFields || f[9] != kEnd)
        return std::nullopt;
    JournalEntry e;
    e.time = parseTime(f[0]);
    const std::optional<JournalKind> kind = kindOf(f[1]);
    bool sizeOk = false;
    e.size = f[4].toLongLong(&sizeOk);
    if (!e.time.isValid() || !kind || !sizeOk)
        return std::nullopt;
    e.kind = *kind;
    e.name = unescapeField(f[2]);
    e.file = unescapeField(f[3]);
    e.sha256 = f[5];
    e.source = unescapeField(f[6]);
    e.machine = unescapeField(f[7]);
    e.extra = unescapeField(f[8]);
    // A line with no program name is dropped even when everything else parsed.
    if (e.name.isEmpty())
        return std::nullopt;
    return e;
}

QString appendJournal(const QString &folder, const JournalEntry &entry)
{
    const QString backup = QDir(folder).filePath(QStringLiteral("Backup"));
    if (!QFileInfo(backup).isDir() && !QDir().mkpath(backup))
        return QStringLiteral("the folder %1 cannot be made").arg(backup);
    const QString path = journalPath(folder);
    const QByteArray name = FileName::encode(path);
    // Taken before open so two threads cannot both see a clean end and interleave; it covers only
    // this process.
    std::lock_guard lock(appendMutex());
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return QStringLiteral("%1 cannot be opened: %2").arg(path, systemErrorText(errno));
    QByteArray line = journalLine(entry);
    if (!endsWithLineEnd(fd))
        line.prepend('\n'); // the torn line of a crash stays a line of its own, left out
    QString error;
    const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
    // A short write leaves a torn line, which the next append closes before writing.
    if (written != ssize_t(line.size())) {
        error = QStringLiteral("%1 cannot be written: %2")
                    .arg(path, written < 0 ? systemErrorText(errno)
                                           : QStringLiteral("only part of a line was written"));
    } else if (::fdatasync(fd) != 0) {
        error = QStringLiteral("%1 cannot be written to the disk: %2")
                    .arg(path, systemErrorText(errno));
    }
    // A close error is reported only when nothing failed earlier, so the first cause is the one
    // returned.
    if (::close(fd) != 0 && error.isEmpty())
        error = QStringLiteral("%1 cannot be closed: %2").arg(path, systemErrorText(errno));
    return error;
}

QList<JournalEntry> readJournal(const QString &folder, QString *error)
{
    QList<JournalEntry> entries;
    const QString path = journalPath(folder);
    QFile file;
    // Null means opened; an empty text means no journal, returned as an empty list without an
    // error.
    if (const QString why = openToRead(file, path); !why.isNull()) {
        if (error && !why.isEmpty())
            *error = why;
        return entries;
    }
    const QByteArray all = file.readAll();
    // A read error sets *error, yet whatever was read is still parsed.
    if (file.error() != QFileDevice::NoError && error)
        *error = QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
    qsizetype from = 0;
    for (;;) {
        const qsizetype end = all.indexOf('\n', from);
        if (end < 0)
            break; // a last line without its line end is torn
        // Lines that do not parse are skipped without an error.
        if (std::optional<JournalEntry> e = parseJournalLine(all.mid(from, end - from)))
            entries << std::move(*e);
        from = end + 1;
    }
    return entries;
}

QByteArray fileSha256(const QString &path, QString *error)
{
    QFile file;
    if (const QString why = openToRead(file, path); !why.isNull()) {
        if (error)
            *error = why.isEmpty() ? QStringLiteral("%1 is not there").arg(path) : why;
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (;;) {
        const QByteArray block = file.read(kHashBlock);
        if (block.isEmpty())
            break;
        hash.addData(block);
    }
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
        return {};
    }
    // Lowercase hex from toHex, 64 characters.
    return hash.result().toHex();
}
