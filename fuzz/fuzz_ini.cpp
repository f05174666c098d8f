// The settings file reader and writer on any file: a key and value from the input written into
// the file read back as written, a refused write leaves the file as it was, and a write changes
// no other line.

#include "FuzzSupport.h"

#include "core/IniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// One folder for the whole run of the process.
QTemporaryDir g_folder(QDir::tempPath() + QStringLiteral("/dorvane-fuzz-ini-XXXXXX"));

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// Names match with the blanks (spaces, tabs) around them left out, letters in either case.
QByteArray withoutBlanks(QByteArray name)
{
    while (!name.isEmpty() && (name.front() == ' ' || name.front() == '\t'))
        name.remove(0, 1);
    while (!name.isEmpty() && (name.back() == ' ' || name.back() == '\t'))
        name.chop(1);
    return name;
}

bool sameName(const QByteArray &a, const QByteArray &b)
{
    return withoutBlanks(a).compare(withoutBlanks(b), Qt::CaseInsensitive) == 0;
}

bool holdsLineBreak(QByteArrayView bytes)
{
    return bytes.contains('\r') || bytes.contains('\n');
}

// A write changes one place of the file: where the bytes before and after it agree, the old
// file had at most a part of one line (no line end) and the new one holds only the entry, a
// section line and line ends.
void checkOneChange(const QByteArray &before, const QByteArray &after, const QByteArray &section,
                    const QByteArray &key, const QByteArray &value)
{
    qsizetype prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    const QByteArray removed = before.mid(prefix, before.size() - prefix - suffix);
    const QByteArray added = after.mid(prefix, after.size() - prefix - suffix);
    FUZZ_CHECK(!holdsLineBreak(removed));
    // Every byte added belongs to the entry, the section line or a line end.
    const QByteArray allowed = section + key + value + QByteArray("[]=\"\r\n");
    for (const char c : added)
        FUZZ_CHECK(allowed.contains(c));
    // At most a section line and the entry are new lines.
    // CR LF counts as one line end: the end of an unended last line, the section's, the entry's.
    const qsizetype lineEnds = added.count('\n') + added.count('\r') - added.count("\r\n");
    FUZZ_CHECK(lineEnds <= 3);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_CHECK(g_folder.isValid());
    fuzz::Input input(data, size);
    const QByteArray section = input.field();
    const QByteArray key = input.field();
    const QByteArray value = input.field();
    // A second name, read before and after: another key keeps its value.
    const QByteArray otherSection = input.field();
    const QByteArray otherKey = input.field();
    const QByteArray content = input.rest();

    const QString path = g_folder.filePath(QStringLiteral("settings.ini"));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(content) == content.size());
        FUZZ_CHECK(file.flush());
    }

    const QByteArray otherBefore = IniFile::readFrom(content, otherSection, otherKey);
    std::optional<IniFile::Refusal> refused;
    const bool written = IniFile::write(path, section, key, value, &refused);
    const QByteArray after = fileBytes(path);

    if (refused) {
        FUZZ_CHECK(!written);
        FUZZ_CHECK(after == content);
        FUZZ_CHECK(IniFile::writeTo(content, section, key, value) == content);
        return 0;
    }
    FUZZ_CHECK(written);
    FUZZ_CHECK(after == IniFile::writeTo(content, section, key, value));
    FUZZ_CHECK(IniFile::read(path, section, key) == value);
    checkOneChange(content, after, section, key, value);

    const bool sameEntry = sameName(otherSection, section) && sameName(otherKey, key);
    if (!sameEntry && !IniFile::refusal(otherSection, otherKey, QByteArray()))
        FUZZ_CHECK(IniFile::readFrom(after, otherSection, otherKey) == otherBefore);

    // Written once more with the same value: nothing changes.
    FUZZ_CHECK(IniFile::writeTo(after, section, key, value) == after);
    return 0;
}
