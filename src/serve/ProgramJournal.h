#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class QFile;

// The journal of a program folder: where each version of its programs came from and where each
// went. One line per event, appended to Backup/History.log beside the backups; nothing in it is
// ever rewritten or removed. A line is written whole in one write() and reaches the disk
// (fdatasync) before the append returns, so that a crash leaves at most the last line torn; a
// reader leaves out a torn or unreadable line. Any thread: appends within the process are
// serialised, and each line is one write to a file opened for appending.
//
// A line holds tab-separated fields, each with "%", tabs, line ends, other control characters
// and the bytes of a name that are not UTF-8 written as "%XX", so that no name (whatever its
// bytes) can break a line and every name reads back to its very bytes:
//   time  kind  name  file  size  sha256  source  machine  extra  "."
// time in ISO 8601 with the offset; kind "stored", "sent", "changed" or "seen"; file relative to
// the folder ("O1000.NUM", "Backup/O1000.NUM.20261215-101500"); the closing "." tells a whole
// line from a torn one.

inline constexpr char kJournalFileName[] = "History.log";

enum class JournalKind
{
    Stored,  // a version became current: punched, uploaded, restored
    Sent,    // the current version went to a machine
    Changed, // a machine punched back what it was sent, changed
    Seen,    // someone looked at such a change
};

struct JournalEntry
{
    QDateTime time;
    JournalKind kind = JournalKind::Stored;
    QString name;      // the program's file name
    QString file;      // where the version is, relative to the folder, as the line was written
    qint64 size = -1;  // of that version
    QByteArray sha256; // of that version, in hex
    QString source;    // "punched by Lathe 1", "sent to Lathe 1 from block N30"...
    QString machine;   // the machine of a punch, a send, a change; empty otherwise
    // Stored: where the version it replaced went ("Backup/O1000.NUM.20261215-101500"), empty
    // when none was there. Sent: the block it started from ("N30"), empty from the start.
    // Changed: the SHA-256 of the version that was sent. Seen: the SHA-256 of the change seen.
    QString extra;
};

// "Backup/History.log" of folder.
QString journalPath(const QString &folder);

// One line of the journal, with its line end.
QByteArray journalLine(const JournalEntry &entry);
// The entry of a line without its line end; nothing when it is torn or unreadable.
std::optional<JournalEntry> parseJournalLine(const QByteArray &line);

// Appends entry to the journal of folder (Backup/ made when missing); empty when the line is on
// the disk, else why not. A torn last line left by a crash is closed first, so that it never
// takes the new line with it.
QString appendJournal(const QString &folder, const JournalEntry &entry);

// The entries of the journal of folder, oldest first; torn and unreadable lines left out. A
// journal that is not there is empty, without an error; *error is set when it cannot be read.
QList<JournalEntry> readJournal(const QString &folder, QString *error = nullptr);

// Opens the file at path (its name's bytes, FileName) for reading into file: a null text when
// done, an empty one when there is no such file, else why not.
QString openToRead(QFile &file, const QString &path);

// The SHA-256 of the file at path in hex; empty with *error set when it cannot be read.
QByteArray fileSha256(const QString &path, QString *error = nullptr);
