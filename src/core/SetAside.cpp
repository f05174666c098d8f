/*
 * Sets a file aside before it is replaced, trying the trash first. When the trash fails, or
 * reports success but leaves the file in place, the file is renamed, without replacing anything,
 * to a dated backup name beside it. The returned SetAside records where the file went. putBack
 * needs that same result to undo the move, and setAsideText reports only the backup case.
 */
#include "core/SetAside.h"

#include "core/AtomicFile.h"
#include "core/FileName.h"
#include "core/SystemError.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>

namespace {

// Backup names tried beside a file before the set-aside gives up.
constexpr int kBackupTries = 100;

bool isThere(const QString &path)
{
    struct stat st
    {
    };
    // lstat rather than stat, so a link is checked itself and a dangling link still counts as
    // there.
    return ::lstat(FileName::encode(path).constData(), &st) == 0;
}

int renameNoReplace(const QString &from, const QString &to)
{
    return AtomicFile::System::real().rename(FileName::encode(from), FileName::encode(to), false);
}

} // namespace

QString backupName(const QString &name, const QDateTime &now, int n)
{
    const QString stamp = now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Attempt 1 has no counter, so n of 1 gives NAME.stamp.bak and n of 3 gives NAME.stamp-3.bak.
    return n <= 1 ? QStringLiteral("%1.%2.bak").arg(name, stamp)
                  : QStringLiteral("%1.%2-%3.bak").arg(name, stamp).arg(n);
}

SetAside setAside(const QString &path, const QDateTime &now, const TrashMover &trash)
{
    SetAside aside;
    struct stat st
    {
    };
    // A path that lstat cannot reach counts as nothing there: Where::Nothing is returned and
    // nothing moves.
    if (::lstat(FileName::encode(path).constData(), &st) != 0)
        return aside;
    if (S_ISDIR(st.st_mode)) {
        // A file never replaces a folder, and a folder is not put away for it.
        aside.where = SetAside::Where::Failed;
        aside.reason = QStringLiteral("a folder of that name is there");
        return aside;
    }
    QString inTrash;
    const Trash::Result trashed = trash ? trash(path, inTrash) : Trash::moveToTrash(path, inTrash);
    // A mover that reports success while the path still exists counts as failed, so the backup
    // rename still runs before anything overwrites the file.
    if (trashed.ok() && !isThere(path)) {
        aside.where = SetAside::Where::Trash;
        aside.path = inTrash;
        return aside;
    }
    aside.trashReason =
        trashed.ok() ? QStringLiteral("the file stayed in its place") : trashed.reason;
    // The trash cannot take it: the old file stays beside under a name of its own.
    const QFileInfo info(path);
    const QDir folder = info.dir();
    int error = 0;
    for (int n = 1; n <= kBackupTries; ++n) {
        const QString candidate = folder.filePath(backupName(info.fileName(), now, n));
        error = renameNoReplace(path, candidate);
        if (error == 0) {
            aside.where = SetAside::Where::Backup;
            aside.path = candidate;
            return aside;
        }
        // Only a taken name (EEXIST) moves on to the next counter. Any other error stops at once,
        // and after 100 taken names the last EEXIST goes into the reason.
        if (error != EEXIST)
            break;
    }
    aside.where = SetAside::Where::Failed;
    aside.reason = QStringLiteral("the file of that name is kept and not replaced: it cannot go "
                                  "to the trash (%1), nor be kept under a backup name beside it "
                                  "(%2)")
                       .arg(aside.trashReason, systemErrorText(error));
    return aside;
}

QString putBack(const SetAside &aside, const QString &path)
{
    switch (aside.where) {
    case SetAside::Where::Nothing:
    case SetAside::Where::Failed:
        return {};
    case SetAside::Where::Trash: {
        const Trash::Result back = Trash::putBack(aside.path, path);
        return back.ok() ? QString() : back.reason;
    }
    case SetAside::Where::Backup: {
        // Renamed back without replacing, so a file written at path since then is kept and the
        // error text is returned instead.
        const int error = renameNoReplace(aside.path, path);
        return error == 0 ? QString() : systemErrorText(error);
    }
    }
    return {};
}

QString setAsideText(const SetAside &aside, const QString &path)
{
    // Beside it or in the trash, the file's name says enough; the folder is the one worked in.
    const QString shown = FileName::shown(QFileInfo(path).fileName());
    switch (aside.where) {
    case SetAside::Where::Backup:
        return QStringLiteral("The old %1 could not go to the trash (%2); it is kept as %3.")
            .arg(shown, aside.trashReason, FileName::shown(QFileInfo(aside.path).fileName()));
    case SetAside::Where::Nothing:
    case SetAside::Where::Trash:
    case SetAside::Where::Failed:
        break;
    }
    return {};
}
