#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <QList>

#include <optional>

// Private-profile INI files: sections and keys matched without regard to case, a missing file,
// section or key reads as empty, a write creates file, section and key as needed and keeps
// every other line of the file byte for byte. Writes replace the file atomically.
//
// Works on bytes: names and values are the file's own bytes. Safe to call from any thread for
// different files; callers serialise writes to one file.
namespace IniFile {

// The value of key in section, with blanks around it removed and one pair of matching quotes
// stripped; empty when the file, the section or the key is missing. The first matching section
// and, inside it, the first matching key win. Blanks around the names asked for do not count, as
// they do not in the file.
QByteArray read(const QString &path, const QByteArray &section, const QByteArray &key);

// Same rules, on the bytes of a file already in memory.
QByteArray readFrom(const QByteArray &content, const QByteArray &section, const QByteArray &key);

// The section lines of content in the order of the file, each name without the blanks around
// it; a name given twice is there twice (read() reads only the first section of a name).
QList<QByteArray> sectionsIn(const QByteArray &content);

// One key line of a section as it stands: the key and the text after "=", with only the blanks
// around each removed and the text cut at a NUL as read() does; quotes and anything else stay.
struct Entry
{
    QByteArray key;
    QByteArray rawValue;
};

// The key lines of the section that read() reads (the first of that name), in the order of the
// file, a key given twice twice. For files whose own rules read more into a value than read()
// does.
QList<Entry> entriesIn(const QByteArray &content, const QByteArray &section);

// Why a section, key or value cannot be stored: each is written into one line of the file, so
// a text that would end that line or change its meaning would add lines of its own choosing
// (a folder name holding a line feed and "[Ports]" would redirect a port).
struct Refusal
{
    enum class Part
    {
        Section,
        Key,
        Value
    };
    enum class Reason
    {
        LineBreak, // CR or LF: the line would end there
        Nul,       // NUL: the value would end there when read
        Equals,    // "=" in a key: the key would end there
        Bracket,   // "]" in a section: the section name would end there
        OpensLine, // a key beginning with "[" or ";": a section line or a comment
    };
    Part part;
    Reason reason;

    // What is wrong, as part of a sentence: "holds a line break".
    QString reasonText() const;
};

// Why section, key and value cannot be written, or nothing when they can.
std::optional<Refusal> refusal(QByteArrayView section, QByteArrayView key, QByteArrayView value);

// Stores value under section and key, replacing the first matching key or adding the key (and
// the section) as needed. A value that read() would shorten (blanks at an end, a pair of
// quotes around it) is stored between double quotes, so that it reads back as it was. Returns false when the text is refused (then *refused says why) or
// the file could not be written; the file then stays as it was, byte for byte.
bool write(const QString &path, const QByteArray &section, const QByteArray &key,
           const QByteArray &value, std::optional<Refusal> *refused = nullptr);

// The new content of a file after such a write, without touching the disk. Refused texts
// leave the content as it is.
QByteArray writeTo(const QByteArray &content, const QByteArray &section, const QByteArray &key,
                   const QByteArray &value);

// The text of a value (or any part of a line) read from the file. Each value is decided on its
// own, since a file may mix both: bytes that are valid UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF) are read as UTF-8, any other bytes as Windows-1252, the code page
// of files carried over from Windows.
QString decodeText(QByteArrayView bytes);

} // namespace IniFile
