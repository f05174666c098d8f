#pragma once

#include "core/Trash.h"

#include <QDateTime>
#include <QString>

#include <functional>

// A file that is about to be replaced without a question (the target of a reception, a
// program file a split writes again) is set aside first, so that the operator can take it
// back: into the desktop's trash, or, where the trash cannot take it, under a backup name beside
// it, NAME.YYYYMMDD-HHMMSS.bak ("-2", "-3"... before ".bak" where that is taken). Only when
// neither works does the replacement not happen: the old file is never lost while the
// replacement reports success. Links are set aside themselves, not followed. Any thread.
struct SetAside
{
    enum class Where
    {
        Nothing, // nothing was there: nothing to set aside
        Trash,   // in the trash, at path
        Backup,  // beside, under the backup name path; trashReason says why not in the trash
        Failed   // still in its place (a folder is never set aside); reason says why
    };
    Where where = Where::Nothing;
    QString path;
    QString trashReason;
    QString reason;

    bool ok() const { return where != Where::Failed; }
};

// How a file goes to the trash: Trash::moveToTrash, or a test's double that fails on purpose.
using TrashMover = std::function<Trash::Result(const QString &path, QString &inTrash)>;

// Sets aside the file at path (see above); now dates a backup name.
SetAside setAside(const QString &path, const QDateTime &now = QDateTime::currentDateTime(),
                  const TrashMover &trash = {});

// Brings a file set aside back to path after its replacement failed, never replacing a file
// there. Empty when it is back (or nothing was set aside); otherwise why not.
QString putBack(const SetAside &aside, const QString &path);

// For the end message of whatever replaced the file: where the old one of path is kept when the
// trash could not take it. Empty otherwise: a file in the trash is where the operator looks for
// it, and the end stays as short as a replacement that set nothing aside.
QString setAsideText(const SetAside &aside, const QString &path);

// The backup name of a file's name at now, without the folder: NAME.YYYYMMDD-HHMMSS.bak, or
// with "-n" before ".bak" for n of 2 or more.
QString backupName(const QString &name, const QDateTime &now, int n = 1);
