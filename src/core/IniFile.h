#pragma once

#include <QByteArray>
#include <QString>

// Private-profile INI files: sections and keys matched without regard to case, a missing file,
// section or key reads as empty, a write creates file, section and key as needed and keeps
// every other line of the file byte for byte. Writes replace the file atomically.
//
// Works on bytes: names and values are the file's own bytes. Safe to call from any thread for
// different files; callers serialise writes to one file.
namespace IniFile {

// The value of key in section, with blanks around it removed and one pair of matching quotes
// stripped; empty when the file, the section or the key is missing. The first matching section
// and, inside it, the first matching key win.
QByteArray read(const QString &path, const QByteArray &section, const QByteArray &key);

// Same rules, on the bytes of a file already in memory.
QByteArray readFrom(const QByteArray &content, const QByteArray &section, const QByteArray &key);

// Stores value under section and key, replacing the first matching key or adding the key (and
// the section) as needed. Returns false when the file could not be written; the old file then
// stays as it was.
bool write(const QString &path, const QByteArray &section, const QByteArray &key,
           const QByteArray &value);

// The new content of a file after such a write, without touching the disk.
QByteArray writeTo(const QByteArray &content, const QByteArray &section, const QByteArray &key,
                   const QByteArray &value);

} // namespace IniFile
