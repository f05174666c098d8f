#include "transfer/StoreReceived.h"

#include "core/AtomicFile.h"
#include "core/FileName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kChunk = 64 * 1024;
const QLatin1String kBackupFolder("Backup");

// By the name's bytes: Qt's own file classes lose a name that is not UTF-8.
bool exists(const QString &path)
{
    struct stat st
    {
    };
    // A dangling link is a name taken all the same.
    return ::lstat(FileName::encode(path).constData(), &st) == 0;
}

bool isFolder(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(FileName::encode(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One rename of the file system, never a copy (QFile::rename copies where a rename fails), and
// never over a file that is there.
bool plainRename(const QString &from, const QString &to, QString *error)
{
    const int failed =
        AtomicFile::System::real().rename(FileName::encode(from), FileName::encode(to), false);
    if (failed == 0)
        return true;
    *error =
        failed == EEXIST ? QStringLiteral("a file of that name is there") : systemErrorText(failed);
    return false;
}

// The system the copy is written through, its renames made by the store's own rename.
class RenamingSystem : public AtomicFile::System
{
public:
    explicit RenamingSystem(const StoreRename &rename) : m_rename(rename) {}
    int rename(const QByteArray &from, const QByteArray &to, bool replace) override
    {
        if (!m_rename)
            return System::rename(from, to, replace);
        if (m_rename(FileName::decode(from), FileName::decode(to), &m_why))
            return 0;
        return EIO;
    }
    // Why the last rename failed.
    QString why(int error) const { return m_rename ? m_why : systemErrorText(error); }

private:
    const StoreRename &m_rename;
    QString m_why;
};

// Copies the source's bytes into the new file, a block at a time; empty when every byte is
// written and on the disk.
QString writeCopy(const ReceivedBytes &source, AtomicFile &copy)
{
    const QString &tempPath = source.path;
    const QString copyPath = FileName::decode(copy.path());
    QFile in;
    const int fd = ::open(FileName::encode(tempPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("Cannot read %1: %2").arg(tempPath, systemErrorText(errno));
    if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QStringLiteral("Cannot read %1: %2").arg(tempPath, in.errorString());
    }
    if (source.begin > 0 && !in.seek(source.begin))
        return QStringLiteral("Cannot read %1: %2").arg(tempPath, in.errorString());
    qint64 left = source.end < 0 ? -1 : std::max<qint64>(0, source.end - source.begin);
    while (left != 0) {
        const QByteArray chunk = in.read(left < 0 ? kChunk : std::min(left, kChunk));
        if (chunk.isEmpty()) {
            if (in.error() != QFileDevice::NoError)
                return QStringLiteral("Cannot read %1: %2").arg(tempPath, in.errorString());
            if (left > 0)
                return QStringLiteral("Cannot read %1: it is shorter than its reception")
                    .arg(tempPath);
            break;
        }
        if (left > 0)
            left -= chunk.size();
        if (!copy.write(chunk))
            return QStringLiteral("Cannot write %1: %2").arg(copyPath, copy.errorText());
    }
    if (!copy.sync())
        return QStringLiteral("Cannot write %1 to the disk: %2").arg(copyPath, copy.errorText());
    return {};
}

// A free name in backupDir for fileName at now: NAME.YYYYMMDD-HHMMSS, then -2, -3, ...
QString freeBackupName(const QDir &backupDir, const QString &fileName, const QDateTime &now)
{
    const QString base =
        fileName + QLatin1Char('.') + now.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString candidate = backupDir.filePath(base);
    for (int n = 2; exists(candidate); ++n)
        candidate = backupDir.filePath(base + QStringLiteral("-%1").arg(n));
    return candidate;
}

} // namespace

namespace {

// What becomes of a file that holds the target's name.
enum class OldTarget
{
    ToBackup, // moved into the folder's Backup/ folder; the copy never replaces a file
    SetAside  // set aside (the trash, else a backup name beside it); then the copy takes its name
};

StoreResult store(const ReceivedBytes &source, const QString &folder, const QString &fileName,
                  const QDateTime &now, const StoreRename &givenRename, OldTarget old,
                  const TrashMover &trash = {})
{
    const StoreRename rename = givenRename ? givenRename : StoreRename(plainRename);
    StoreResult r;
    const QDir dir(folder);
    r.target = dir.filePath(fileName);
    if (isFolder(r.target)) {
        r.error = QStringLiteral("%1 is a folder").arg(r.target);
        return r;
    }

    // The copy, under a hidden name of its own, removed on every way out but the last rename.
    RenamingSystem system(givenRename);
    AtomicFile copy(system);
    const auto fail = [&](const QString &why) {
        r.error = why;
        if (!copy.discard() || copy.removeError() != 0) {
            r.error += QStringLiteral("; %1 could not be removed (%2)")
                           .arg(FileName::decode(copy.path()), systemErrorText(copy.removeError()));
        }
        return r;
    };
    const QByteArray target = old == OldTarget::SetAside
                                  ? AtomicFile::followLinks(FileName::encode(r.target))
                                  : FileName::encode(r.target);
    if (!copy.create(AtomicFile::folderOf(target)) ||
        (old == OldTarget::SetAside && !copy.keepPermissionsOf(target))) {
        return fail(QStringLiteral("Cannot write into %1: %2").arg(dir.path(), copy.errorText()));
    }
    if (const QString why = writeCopy(source, copy); !why.isEmpty())
        return fail(why);

    QString why;
    if (old == OldTarget::ToBackup && exists(r.target)) {
        const QString backupPath = dir.filePath(kBackupFolder);
        if (!exists(backupPath) && !dir.mkdir(kBackupFolder))
            return fail(QStringLiteral("Cannot make the folder %1").arg(backupPath));
        if (!isFolder(backupPath))
            return fail(QStringLiteral("%1 is not a folder").arg(backupPath));
        const QString backup = freeBackupName(QDir(backupPath), fileName, now);
        if (!rename(r.target, backup, &why))
            return fail(QStringLiteral("Cannot move %1 to %2: %3").arg(r.target, backup, why));
        r.backup = backup;
    }

    if (old == OldTarget::SetAside) {
        r.aside = setAside(FileName::decode(target), QDateTime::currentDateTime(), trash);
        if (!r.aside.ok())
            return fail(QStringLiteral("Cannot replace %1: %2").arg(r.target, r.aside.reason));
    }

    const QString copyPath = FileName::decode(copy.path());
    // The data is on the disk already (writeCopy).
    if (copy.commit(target, AtomicFile::Place::NoReplace, false))
        return r;
    QString error = copy.failedStep() == AtomicFile::Step::Close
                        ? QStringLiteral("Cannot close %1: %2").arg(copyPath, copy.errorText())
                        : QStringLiteral("Cannot rename %1 to %2: %3")
                              .arg(copyPath, r.target, system.why(copy.error()));
    if (!r.backup.isEmpty()) {
        QString back;
        if (rename(r.backup, r.target, &back))
            r.backup.clear();
        else
            error += QStringLiteral("; the old file stays in %1 (%2)").arg(r.backup, back);
    }
    if (const QString back = putBack(r.aside, FileName::decode(target)); !back.isEmpty())
        error += QStringLiteral("; the old file stays in %1 (%2)").arg(r.aside.path, back);
    else
        r.aside = {};
    return fail(error);
}

} // namespace

StoreResult storeReceived(const ReceivedBytes &source, const QString &folder,
                          const QString &fileName, const QDateTime &now, const StoreRename &rename)
{
    return store(source, folder, fileName, now, rename, OldTarget::ToBackup);
}

StoreResult storeReception(const ReceivedBytes &source, const QString &target,
                           const TrashMover &trash)
{
    const QFileInfo info(target);
    return store(source, info.path(), info.fileName(), QDateTime(), {}, OldTarget::SetAside, trash);
}

QString moveToFreeName(const QString &from, const QString &folder, const QString &base,
                       const QString &suffix, QString *error)
{
    const QDir dir(folder);
    QString why;
    for (int n = 1;; ++n) {
        const QString candidate = dir.filePath(
            n == 1 ? base + suffix : QStringLiteral("%1-%2%3").arg(base).arg(n).arg(suffix));
        if (plainRename(from, candidate, &why))
            return candidate;
        // Only a name that is taken is worth another try.
        if (!exists(candidate)) {
            *error = QStringLiteral("Cannot move %1 to %2: %3").arg(from, candidate, why);
            return {};
        }
    }
}
