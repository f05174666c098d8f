#pragma once

#include "serve/ProgramJournal.h"
#include "transfer/StoreReceived.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class StoreQueue;

// The versions of a program in a folder of the DNC server: the current file and every backup
// of it in Backup/ (NAME.YYYYMMDD-HHMMSS, -2, -3...), each with where it came from as the
// journal says (ProgramJournal), newest first. Backups made before the journal existed are
// listed from their names, their source unknown. Nothing here ever removes a version: a store
// and a restore move the current one to Backup/ as every store does, through the store queue,
// the only writer of programs. Names are the files' bytes (FileName). Any thread.

inline constexpr char kCurrentVersion[] = "current";

struct ProgramVersion
{
    QString id;     // "current", or the backup's stamp "20261215-101500" ("...-2")
    QString path;   // the file that holds it
    QString file;   // the same relative to the folder
    QDateTime time; // when it was stored (journal), else when the file was last written
    qint64 size = 0;
    QByteArray sha256;         // hex, as the journal has it; empty when not in the journal
    QString source;            // "punched by Lathe 1"...; empty: unknown
    QList<JournalEntry> sends; // its sends to machines, oldest first
};

struct ProgramHistoryList
{
    QList<ProgramVersion> versions; // newest first
    QString error;                  // the folder or the journal could not be read
};

// The versions of the program name in folder.
ProgramHistoryList programHistory(const QString &folder, const QString &name);

// The version id of the program name in folder: its file's path; empty with *error set when
// there is no such version (an id that is not "current" nor a backup stamp is none).
QString versionPath(const QString &folder, const QString &name, const QString &id, QString *error);

// Reads a version's bytes; false with *error set when it cannot be read.
bool readVersion(const QString &path, QByteArray *bytes, QString *error);

// Stores source as folder/name as every store of the server does (the old file to Backup/
// first) and journals it with its source text ("punched by Lathe 1", "uploaded from
// 192.0.2.7"); machine: who punched it, else empty. On the store queue's thread only. A journal
// that cannot be written does not undo the store: *journalError says why.
StoreResult storeProgramVersion(const ReceivedBytes &source, const QString &folder,
                                const QString &name, const QDateTime &now,
                                const QString &sourceText, const QString &machine,
                                QString *journalError);

// Makes version id of the program name in folder the current one again, through store: the
// current file goes to Backup/, the version's bytes take its name, journaled as "restored from
// ID". The version itself stays where it is.
StoreResult restoreVersion(StoreQueue &store, const QString &folder, const QString &name,
                           const QString &id, QString *journalError);

// The journal line of a send of the file at path (in folder) to machine, whole or from block N
// (fromBlock), made as it goes out: its size and SHA-256 those of the bytes then. Nothing with
// *error set when the file cannot be read.
std::optional<JournalEntry> sendEntry(const QString &folder, const QString &path,
                                      const QString &machine, std::optional<qint64> fromBlock,
                                      QString *error);

// Journals that the file at path (in folder) was sent (sendEntry); empty when done, else why
// not.
QString journalSend(const QString &folder, const QString &path, const QString &machine,
                    std::optional<qint64> fromBlock);

// A program a machine punched back changed from what it was last sent.
struct MachineChange
{
    QString machine;
    QString name;   // the program's file name as stored
    QString folder; // where it was stored
    QDateTime time;
    qsizetype added = 0;
    qsizetype removed = 0;
    QByteArray storedSha256; // the version punched back
    QByteArray sentSha256;   // the version it was sent (in the machine's Folder)
    QString sentName;        // the name it was sent under
};

// After machine punched the program now stored at storedPath (in storedFolder): when the last
// send of a program of that name to the same machine (journal of sentFolder; names compared
// without regard to case, extension left out) differs from it, line ends aside, the change is
// journaled in storedFolder and returned. extension: the machine's, which a requested name may
// lack.
std::optional<MachineChange> noteMachineChange(const QString &sentFolder,
                                               const QString &storedFolder,
                                               const QString &storedPath, const QString &machine,
                                               const QString &extension, QString *journalError);

// The changes of machine in folder's journal that nobody has looked at yet, oldest first.
QList<MachineChange> unseenChanges(const QString &folder, const QString &machine);

// Someone opened the comparison of change: journaled as seen, so that it is not shown again.
QString markChangeSeen(const MachineChange &change);

// The files of the versions a change compares: the version sent (in sentFolder) and the one
// punched back (in change.folder); empty where a version is no longer found.
struct ChangeVersions
{
    QString sentPath;
    QString storedPath;
};
ChangeVersions changeVersions(const MachineChange &change, const QString &sentFolder);

// "changed at the machine: +N −M lines"
QString machineChangeText(const MachineChange &change);

struct MachineConfig;

// A program machine punched, stored as folder/name of its ReceiveFolder and journaled
// ("punched by NAME"), then compared with what the machine was last sent of that name. On the
// store queue's thread only.
struct PunchedStore
{
    StoreResult stored;
    std::optional<MachineChange> change; // it came back changed
    QStringList problems;                // journal lines that could not be written or read
};
PunchedStore storePunchedProgram(const ReceivedBytes &source, const MachineConfig &machine,
                                 const QString &name, const QDateTime &now);
