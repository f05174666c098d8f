#pragma once

#include "core/SetAside.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <utility>

// Stores a reception under its target's name without ever losing a file: the reception's
// complete copy is written beside the target and reaches the disk first; then, for the server, an
// existing target moves into the folder's Backup/ folder and the copy takes its name, or, for a
// reception the operator started, the old target is set aside (the trash, else a backup name
// beside it) and the copy takes its name. Any thread; two stores into one
// folder at once are the caller's to avoid (one machine stores at a time).

struct StoreResult
{
    QString target; // where the program now is
    QString backup; // where the file it replaced went; empty when there was none
    SetAside aside; // storeReception: where the file it replaced went
    QString error;  // empty: done
};

// Renames from to to, never replacing a file at to; false with *error set when it did not.
using StoreRename = std::function<bool(const QString &from, const QString &to, QString *error)>;

// Where the bytes of a program are: the part [begin, end) of a reception file (end -1: to its
// end), so that one reception holding several programs is stored without being read whole.
struct ReceivedBytes
{
    // A whole file is given by its path alone.
    ReceivedBytes(QString file, qint64 from = 0, qint64 to = -1)
        : path(std::move(file)), begin(from), end(to)
    {
    }
    QString path;
    qint64 begin = 0;
    qint64 end = -1;
};

// Stores the reception in source as folder/fileName: a complete copy is written beside the
// target first (a hidden file, never visible under the target's name while incomplete); then an
// existing target moves to folder/Backup/fileName.YYYYMMDD-HHMMSS (Backup made when missing; a
// name taken already gets "-2", "-3"...), then the copy is renamed into place. When the last
// rename fails the backup is moved back. Every write, flush, sync, close and rename is checked;
// on any failure the old target stays (or is back) as it was, no partial file remains, and
// error says why. The source itself is only read. rename does the renames (a test makes one of
// them fail); by default one rename of the file system that never replaces a file.
StoreResult storeReceived(const ReceivedBytes &source, const QString &folder,
                          const QString &fileName, const QDateTime &now,
                          const StoreRename &rename = {});

// Stores the reception in source as the file target, replacing a file there (links followed to
// the file they name, which keeps its permissions): a complete copy is written beside it and
// reaches the disk; then the old file is set aside (setAside: the trash, else NAME.YYYYMMDD-
// HHMMSS.bak beside it; aside says where) and the copy takes its name. When the old file cannot
// be set aside it is not replaced. On any failure the target stays (or is back) as it was, no
// partial file remains, and error says why. The source itself is only read. trash: how a file
// goes to the trash (a test's double); the desktop's by default.
StoreResult storeReception(const ReceivedBytes &source, const QString &target,
                           const TrashMover &trash = {});

// Moves the file from to folder/base + suffix, or base + "-2" + suffix, "-3"... whichever name
// is free, never replacing a file (one rename, no copy: it needs no room on a full disk). The
// path it now has; empty with *error set when it could not be moved.
QString moveToFreeName(const QString &from, const QString &folder, const QString &base,
                       const QString &suffix, QString *error);
