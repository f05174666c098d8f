#include "core/IniFile.h"

#include "core/AtomicFile.h"
#include "core/Blanks.h"
#include "core/FileName.h"

#include <QFile>

#include <array>
#include <optional>

namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr qsizetype kUtf8BomSize = 3;

// One line of the file: [begin, end) is its text, [end, next) its line end (CR, LF or CR LF;
// empty for a last line without one).
struct Line
{
    qsizetype begin = 0;
    qsizetype end = 0;
    qsizetype next = 0;
};

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

class Lines
{
public:
    explicit Lines(const QByteArray &content) : m_content(content)
    {
        if (m_content.startsWith(kUtf8Bom))
            m_pos = kUtf8BomSize;
    }

    std::optional<Line> next()
    {
        if (m_pos >= m_content.size())
            return std::nullopt;
        Line line;
        line.begin = m_pos;
        qsizetype i = m_pos;
        while (i < m_content.size() && m_content[i] != '\n' && m_content[i] != '\r')
            ++i;
        line.end = i;
        if (i < m_content.size()) {
            if (m_content[i] == '\r' && i + 1 < m_content.size() && m_content[i + 1] == '\n')
                i += 2;
            else
                i += 1;
        }
        line.next = i;
        m_pos = i;
        return line;
    }

private:
    const QByteArray &m_content;
    qsizetype m_pos = 0;
};

QByteArrayView textOf(const QByteArray &content, const Line &line)
{
    return QByteArrayView(content).sliced(line.begin, line.end - line.begin);
}

// The section name of a "[name]" line, or nothing for any other line.
std::optional<QByteArray> sectionName(QByteArrayView text)
{
    const QByteArray t = trimmedBlanks(text);
    if (!t.startsWith('['))
        return std::nullopt;
    const qsizetype close = t.indexOf(']');
    if (close < 0)
        return std::nullopt;
    return trimmedBlanks(QByteArrayView(t).sliced(1, close - 1));
}

bool isComment(QByteArrayView text)
{
    const QByteArray t = trimmedBlanks(text);
    return t.startsWith(';');
}

// The key of a "key=value" line, or nothing for a line without "=".
std::optional<QByteArray> keyName(QByteArrayView text)
{
    if (isComment(text))
        return std::nullopt;
    const qsizetype eq = text.indexOf('=');
    if (eq < 0)
        return std::nullopt;
    return trimmedBlanks(text.first(eq));
}

// The text after "=" of a key line, without the blanks around it, up to a NUL.
QByteArray rawValueOf(QByteArrayView text)
{
    const qsizetype eq = text.indexOf('=');
    QByteArray value = trimmedBlanks(text.sliced(eq + 1));
    // A value is a C string for the profile functions: it ends at a NUL byte.
    const qsizetype nul = value.indexOf('\0');
    if (nul >= 0)
        value.truncate(nul);
    return value;
}

QByteArray valueOf(QByteArrayView text)
{
    QByteArray value = rawValueOf(text);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    return value;
}

// The text stored for value: the value itself, or the value between double quotes where the
// reader would take blanks around it or a pair of quotes around it off.
QByteArray storedValue(const QByteArray &value)
{
    if (value.isEmpty())
        return value;
    const bool blankAtAnEnd = isBlank(value.front()) || isBlank(value.back());
    const bool quotedAlready = value.size() >= 2 &&
                               (value.front() == '"' || value.front() == '\'') &&
                               value.back() == value.front();
    return blankAtAnEnd || quotedAlready ? '"' + value + '"' : value;
}

QByteArray lineEndOf(const QByteArray &content)
{
    const qsizetype i = content.indexOf('\n');
    const qsizetype j = content.indexOf('\r');
    if (j >= 0 && (i < 0 || j < i))
        return (j + 1 < content.size() && content[j + 1] == '\n') ? "\r\n" : "\r";
    if (i >= 0)
        return "\n";
#ifdef Q_OS_WIN
    return "\r\n";
#else
    return "\n";
#endif
}

// Windows-1252 from 0x80 to 0x9F; the five codes that the code page leaves undefined stand for
// the C1 controls of the same number, as in Latin-1. Every other byte is its Latin-1 character.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98-9F
};
constexpr unsigned char kCp1252HighFirst = 0x80;
constexpr unsigned char kCp1252HighLast = 0x9F;

QString fromCp1252(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= kCp1252HighFirst && b <= kCp1252HighLast)
            text += QChar(kCp1252High[b - kCp1252HighFirst]);
        else
            text += QChar(char16_t(b));
    }
    return text;
}

bool isContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// Whether bytes are valid UTF-8: no stray or missing continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool isValidUtf8(QByteArrayView bytes)
{
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        // Length of the sequence and the range its second byte must fall in (narrower than
        // 80-BF after E0, ED, F0 and F4: overlong forms, surrogates, beyond U+10FFFF).
        qsizetype length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0)
                low = 0xA0;
            else if (b == 0xED)
                high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (i + length > n)
            return false;
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        if (second < low || second > high)
            return false;
        for (qsizetype k = 2; k < length; ++k) {
            if (!isContinuation(static_cast<unsigned char>(bytes[i + k])))
                return false;
        }
        i += length;
    }
    return true;
}

// Refusal of a key on its own: what would end the line or the key, or turn the line into
// something else than a key.
std::optional<IniFile::Refusal::Reason> keyRefusal(QByteArrayView key)
{
    using Reason = IniFile::Refusal::Reason;
    if (key.contains('\r') || key.contains('\n'))
        return Reason::LineBreak;
    if (key.contains('\0'))
        return Reason::Nul;
    if (key.contains('='))
        return Reason::Equals;
    const QByteArray t = trimmedBlanks(key);
    if (t.startsWith('[') || t.startsWith(';'))
        return Reason::OpensLine;
    return std::nullopt;
}

std::optional<IniFile::Refusal::Reason> sectionRefusal(QByteArrayView section)
{
    using Reason = IniFile::Refusal::Reason;
    if (section.contains('\r') || section.contains('\n'))
        return Reason::LineBreak;
    if (section.contains('\0'))
        return Reason::Nul;
    if (section.contains(']'))
        return Reason::Bracket;
    return std::nullopt;
}

std::optional<IniFile::Refusal::Reason> valueRefusal(QByteArrayView value)
{
    using Reason = IniFile::Refusal::Reason;
    if (value.contains('\r') || value.contains('\n'))
        return Reason::LineBreak;
    if (value.contains('\0'))
        return Reason::Nul;
    return std::nullopt;
}

// Calls visit with the text of each line of the first section named sectionAsked (the blanks
// around the names not counting), until visit returns true. Only the first section of that
// name counts.
template <typename Visit>
void visitSection(const QByteArray &content, const QByteArray &sectionAsked, const Visit &visit)
{
    const QByteArray section = trimmedBlanks(sectionAsked);
    Lines lines(content);
    bool inSection = false;
    while (const auto line = lines.next()) {
        const QByteArrayView text = textOf(content, *line);
        if (const auto name = sectionName(text)) {
            if (inSection)
                return; // the section has ended
            inSection = sameName(*name, section);
            continue;
        }
        if (inSection && visit(text))
            return;
    }
}

} // namespace

namespace IniFile {

QByteArray readFrom(const QByteArray &content, const QByteArray &sectionAsked,
                    const QByteArray &keyAsked)
{
    // The names in the file are taken without the blanks around them; so are the names asked.
    const QByteArray key = trimmedBlanks(keyAsked);
    QByteArray value;
    visitSection(content, sectionAsked, [&](QByteArrayView text) {
        const auto name = keyName(text);
        if (!name || !sameName(*name, key))
            return false;
        value = valueOf(text);
        return true;
    });
    return value;
}

QList<QByteArray> sectionsIn(const QByteArray &content)
{
    QList<QByteArray> names;
    Lines lines(content);
    while (const auto line = lines.next()) {
        if (const auto name = sectionName(textOf(content, *line)))
            names << *name;
    }
    return names;
}

QList<Entry> entriesIn(const QByteArray &content, const QByteArray &sectionAsked)
{
    QList<Entry> entries;
    visitSection(content, sectionAsked, [&](QByteArrayView text) {
        if (const auto key = keyName(text))
            entries << Entry{*key, rawValueOf(text)};
        return false;
    });
    return entries;
}

QByteArray read(const QString &path, const QByteArray &section, const QByteArray &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return readFrom(file.readAll(), section, key);
}

QString Refusal::reasonText() const
{
    switch (reason) {
    case Reason::LineBreak:
        return QStringLiteral("holds a line break");
    case Reason::Nul:
        return QStringLiteral("holds a NUL character");
    case Reason::Equals:
        return QStringLiteral("holds an equals sign");
    case Reason::Bracket:
        return QStringLiteral("holds a closing bracket");
    case Reason::OpensLine:
        return QStringLiteral("begins with a bracket or a semicolon");
    }
    return {};
}

std::optional<Refusal> refusal(QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    if (const auto reason = sectionRefusal(section))
        return Refusal{Refusal::Part::Section, *reason};
    if (const auto reason = keyRefusal(key))
        return Refusal{Refusal::Part::Key, *reason};
    if (const auto reason = valueRefusal(value))
        return Refusal{Refusal::Part::Value, *reason};
    return std::nullopt;
}

QString decodeText(QByteArrayView bytes)
{
    if (isValidUtf8(bytes))
        return QString::fromUtf8(bytes);
    return fromCp1252(bytes);
}

QByteArray writeTo(const QByteArray &content, const QByteArray &section, const QByteArray &key,
                   const QByteArray &value)
{
    if (refusal(section, key, value))
        return content;
    const QByteArray eol = lineEndOf(content);
    // Names are written without blanks around them, as they are read.
    const QByteArray wantedSection = trimmedBlanks(section);
    const QByteArray wantedKey = trimmedBlanks(key);
    const QByteArray entry = wantedKey + '=' + storedValue(value);

    Lines lines(content);
    bool inSection = false;
    bool sectionSeen = false;
    // Where a new key goes: after the last non-blank line of the first matching section.
    qsizetype insertAt = -1;
    bool insertNeedsEol = false;
    while (const auto line = lines.next()) {
        const QByteArrayView text = textOf(content, *line);
        if (const auto name = sectionName(text)) {
            if (sectionSeen && inSection)
                break;
            inSection = sameName(*name, wantedSection);
            if (inSection) {
                sectionSeen = true;
                insertAt = line->next;
                insertNeedsEol = line->next == line->end;
            }
            continue;
        }
        if (!inSection)
            continue;
        const auto name = keyName(text);
        if (name && sameName(*name, wantedKey)) {
            QByteArray result = content.first(line->begin);
            result += entry;
            result += content.sliced(line->end);
            return result;
        }
        if (!trimmedBlanks(text).isEmpty()) {
            insertAt = line->next;
            insertNeedsEol = line->next == line->end;
        }
    }

    if (sectionSeen) {
        QByteArray result = content.first(insertAt);
        if (insertNeedsEol)
            result += eol;
        result += entry;
        result += eol;
        result += content.sliced(insertAt);
        return result;
    }

    QByteArray result = content;
    if (!result.isEmpty() && !result.endsWith('\n') && !result.endsWith('\r'))
        result += eol;
    result += '[' + wantedSection + ']' + eol + entry + eol;
    return result;
}

bool write(const QString &path, const QByteArray &section, const QByteArray &key,
           const QByteArray &value, std::optional<Refusal> *refused)
{
    const std::optional<Refusal> why = refusal(section, key, value);
    if (refused)
        *refused = why;
    if (why)
        return false;

    QByteArray content;
    {
        QFile file(path);
        if (file.exists()) {
            if (!file.open(QIODevice::ReadOnly))
                return false;
            content = file.readAll();
        }
    }
    const QByteArray updated = writeTo(content, section, key, value);
    if (updated == content && QFile::exists(path))
        return true;

    // Written beside the old file and renamed over it: a kill at any moment leaves either the
    // old or the new file, never a torn one. A link is followed to the file it names, which
    // keeps its permissions.
    const QByteArray target = AtomicFile::followLinks(FileName::encode(path));
    AtomicFile out;
    return out.create(AtomicFile::folderOf(target)) && out.keepPermissionsOf(target) &&
           out.write(updated) && out.commit(target);
}

} // namespace IniFile
