/*
 * Maps file names between bytes and text so that any byte string survives the round trip. decode()
 * keeps valid UTF-8 and turns every other byte into a lone low surrogate. encode() turns those
 * back into bytes and the rest into UTF-8, and shown() masks them for display. The functions that
 * call the system encode each path on the way in and decode each name on the way out.
 */
#include "core/FileName.h"

#include <QDir>

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <memory>

namespace {

// Where a byte that is not UTF-8 goes in a text.
constexpr char16_t kEscapeBase = 0xDC00;
constexpr char16_t kEscapeFirst = 0xDC80;
constexpr char16_t kEscapeLast = 0xDCFF;
constexpr char16_t kReplacement = 0xFFFD;

// A code in U+DC80 to U+DCFF right after a high surrogate is the second half of a real character,
// not an escaped byte.
bool isEscape(const QString &name, qsizetype i)
{
    const char16_t c = name.at(i).unicode();
    // The low half of a pair stands for a character of its own.
    return c >= kEscapeFirst && c <= kEscapeLast &&
           !(i > 0 && QChar::isHighSurrogate(name.at(i - 1).unicode()));
}

bool isAscii(const QByteArray &bytes)
{
    for (const char b : bytes) {
        if (uchar(b) >= 0x80)
            return false;
    }
    return true;
}

// The length of the UTF-8 sequence at i and its code point; 0 where the bytes there are not
// one (a stray continuation byte, a cut sequence, an overlong form, a surrogate, beyond U+10FFFF).
int sequenceAt(const QByteArray &bytes, qsizetype i, char32_t &code)
{
    const uchar lead = uchar(bytes.at(i));
    int length = 0;
    char32_t least = 0;
    // The lead byte fixes the length and the least code point that length may carry. C0 80 decodes
    // to 0, below 0x80, so that overlong form is refused.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        const uchar next = uchar(bytes.at(i + k));
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

namespace FileName {

QString decode(const QByteArray &bytes)
{
    // An all-ASCII name decodes the same as Latin-1, so the byte loop is skipped.
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    QString name;
    name.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const uchar b = uchar(bytes.at(i));
        if (b < 0x80) {
            name += QChar(b);
            ++i;
            continue;
        }
        char32_t code = 0;
        const int length = sequenceAt(bytes, i, code);
        if (length == 0) {
            // A byte outside valid UTF-8 is at least 0x80, so it lands in U+DC80 to U+DCFF; 0xFF
            // becomes U+DCFF.
            name += QChar(char16_t(kEscapeBase + b));
            ++i;
            continue;
        }
        name += QString::fromUcs4(&code, 1);
        i += length;
    }
    return name;
}

QByteArray encode(const QString &name)
{
    QByteArray bytes;
    qsizetype start = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (!isEscape(name, i))
            continue;
        bytes += QStringView(name).mid(start, i - start).toUtf8();
        // Subtracting the base gives the byte back, so U+DCFF becomes 0xFF.
        bytes += char(name.at(i).unicode() - kEscapeBase);
        start = i + 1;
    }
    // No escape was found, so the whole name is plain UTF-8.
    if (start == 0)
        return name.toUtf8();
    bytes += QStringView(name).mid(start).toUtf8();
    return bytes;
}

QString shown(const QString &name)
{
    QString text = name;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isEscape(name, i))
            text[i] = QChar(kReplacement);
    }
    return text;
}

QUrl url(const QString &absolutePath)
{
    // Every byte except "/" is percent-encoded, so a byte that is not UTF-8 travels as %XX instead
    // of being reinterpreted.
    return QUrl::fromEncoded("file://" + encode(absolutePath).toPercentEncoding("/"),
                             QUrl::StrictMode);
}

std::optional<QString> localPath(const QUrl &url)
{
    if (!url.isLocalFile() || !(url.host().isEmpty() || url.host() == QLatin1String("localhost")))
        return std::nullopt;
    const QByteArray path =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (path.isEmpty())
        return std::nullopt;
    return decode(path);
}

QString currentFolder()
{
    // The kernel's bound for a path; a longer current folder cannot be read this way.
    constexpr std::size_t kMaxPath = 4096;
    const auto buffer = std::make_unique<char[]>(kMaxPath);
    if (!::getcwd(buffer.get(), kMaxPath))
        return {};
    return decode(QByteArray(buffer.get()));
}

QString absolute(const QString &path)
{
    if (path.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(path);
    // When the current folder cannot be read, it is empty and the relative path is taken from "/".
    return QDir::cleanPath(currentFolder() + QLatin1Char('/') + path);
}

std::optional<QStringList> entries(const QString &folder)
{
    DIR *dir = ::opendir(encode(folder).constData());
    if (!dir)
        return std::nullopt;
    QStringList names;
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray n(e->d_name);
        if (n != "." && n != "..")
            names << decode(n);
    }
    // A stream only read from: closing it cannot lose anything.
    static_cast<void>(::closedir(dir));
    return names;
}

QString canonical(const QString &path)
{
    // realpath writes at most PATH_MAX bytes here. Any failure, not only a missing file, gives an
    // empty result.
    char resolved[PATH_MAX];
    if (!::realpath(encode(path).constData(), resolved))
        return {};
    return decode(QByteArray(resolved));
}

} // namespace FileName
