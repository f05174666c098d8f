#include "core/IniFile.h"

#include <QFile>
#include <QSaveFile>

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

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray trimmedBlanks(QByteArrayView text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && isBlank(text[first]))
        ++first;
    while (last > first && isBlank(text[last - 1]))
        --last;
    return text.sliced(first, last - first).toByteArray();
}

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

QByteArray valueOf(QByteArrayView text)
{
    const qsizetype eq = text.indexOf('=');
    QByteArray value = trimmedBlanks(text.sliced(eq + 1));
    // A value is a C string for the profile functions: it ends at a NUL byte.
    const qsizetype nul = value.indexOf('\0');
    if (nul >= 0)
        value.truncate(nul);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    return value;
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

} // namespace

namespace IniFile {

QByteArray readFrom(const QByteArray &content, const QByteArray &section, const QByteArray &key)
{
    Lines lines(content);
    bool inSection = false;
    bool sectionSeen = false;
    while (const auto line = lines.next()) {
        const QByteArrayView text = textOf(content, *line);
        if (const auto name = sectionName(text)) {
            if (sectionSeen && inSection)
                break; // only the first section of that name counts
            inSection = sameName(*name, section);
            sectionSeen = sectionSeen || inSection;
            continue;
        }
        if (!inSection)
            continue;
        const auto name = keyName(text);
        if (name && sameName(*name, key))
            return valueOf(text);
    }
    return {};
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

QByteArray writeTo(const QByteArray &content, const QByteArray &section, const QByteArray &key,
                   const QByteArray &value)
{
    if (refusal(section, key, value))
        return content;
    const QByteArray eol = lineEndOf(content);
    const QByteArray entry = key + '=' + value;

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
            inSection = sameName(*name, section);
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
        if (name && sameName(*name, key)) {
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
    result += '[' + section + ']' + eol + entry + eol;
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
    // old or the new file, never a torn one.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    if (out.write(updated) != updated.size()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

} // namespace IniFile
