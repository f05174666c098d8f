#include "serve/StoreReceived.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 kChunk = 64 * 1024;
const QLatin1String kBackupFolder("Backup");

bool exists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink(); // a dangling link is a name taken all the same
}

// One rename of the file system, never a copy (QFile::rename copies where a rename fails), and
// never over a file that is there.
bool plainRename(const QString &from, const QString &to, QString *error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0)
        return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the no-replace flag: the check cannot be atomic there.
        if (exists(to)) {
            *error = QStringLiteral("a file of that name is there");
            return false;
        }
        if (::rename(source.constData(), target.constData()) == 0)
            return true;
    }
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

// The copy written beside the target: a hidden file of a name of its own, made with the
// permissions any new file gets, removed when destroyed unless kept.
class Copy
{
public:
    Copy() = default;
    Copy(const Copy &) = delete;
    Copy &operator=(const Copy &) = delete;
    // The last resort: every way out of a failed store calls discard() and tells its result.
    ~Copy() { discard(); }

    // Removes the copy unless it was kept; false when it could not be removed.
    bool discard()
    {
        if (m_kept || !m_made)
            return true;
        m_file.close();
        if (!m_file.remove())
            return false;
        m_made = false;
        return true;
    }
    // Makes the file; empty when done, else why not.
    QString make(const QDir &dir, const QString &fileName)
    {
        constexpr int kTries = 100;
        for (int i = 0; i < kTries; ++i) {
            const QString name = dir.filePath(QStringLiteral(".%1.%2").arg(fileName).arg(
                QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
            if (exists(name))
                continue;
            m_file.setFileName(name);
            if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                m_made = true;
                return {};
            }
            if (!exists(name))
                return QStringLiteral("Cannot write into %1: %2")
                    .arg(dir.path(), m_file.errorString());
        }
        return QStringLiteral("Cannot write into %1: no free name").arg(dir.path());
    }
    QFile &file() { return m_file; }
    void keep() { m_kept = true; }

private:
    QFile m_file;
    bool m_made = false;
    bool m_kept = false;
};

// Copies the source's bytes into the open copy, a block at a time; empty when every byte is
// written and on the disk.
QString writeCopy(const ReceivedBytes &source, QFile &copy)
{
    const QString &tempPath = source.path;
    QFile in(tempPath);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("Cannot read %1: %2").arg(tempPath, in.errorString());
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
        if (copy.write(chunk) != chunk.size())
            return QStringLiteral("Cannot write %1: %2").arg(copy.fileName(), copy.errorString());
    }
    if (!copy.flush())
        return QStringLiteral("Cannot write %1: %2").arg(copy.fileName(), copy.errorString());
    if (::fsync(copy.handle()) != 0) {
        const int code = errno;
        return QStringLiteral("Cannot write %1 to the disk: %2")
            .arg(copy.fileName(), QString::fromLocal8Bit(std::strerror(code)));
    }
    copy.close();
    if (copy.error() != QFileDevice::NoError)
        return QStringLiteral("Cannot close %1: %2").arg(copy.fileName(), copy.errorString());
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

StoreResult storeReceived(const ReceivedBytes &source, const QString &folder,
                          const QString &fileName, const QDateTime &now,
                          const StoreRename &givenRename)
{
    const StoreRename rename = givenRename ? givenRename : StoreRename(plainRename);
    StoreResult r;
    const QDir dir(folder);
    r.target = dir.filePath(fileName);
    if (QFileInfo(r.target).isDir()) {
        r.error = QStringLiteral("%1 is a folder").arg(r.target);
        return r;
    }

    // The copy, under a hidden name of its own, removed on every way out but the last rename.
    Copy copy;
    const auto fail = [&](const QString &why) {
        r.error = why;
        if (!copy.discard())
            r.error += QStringLiteral("; %1 could not be removed").arg(copy.file().fileName());
        return r;
    };
    if (const QString why = copy.make(dir, fileName); !why.isEmpty())
        return fail(why);
    if (const QString why = writeCopy(source, copy.file()); !why.isEmpty())
        return fail(why);

    QString why;
    if (exists(r.target)) {
        const QString backupPath = dir.filePath(kBackupFolder);
        if (!exists(backupPath) && !dir.mkdir(kBackupFolder))
            return fail(QStringLiteral("Cannot make the folder %1").arg(backupPath));
        if (!QFileInfo(backupPath).isDir())
            return fail(QStringLiteral("%1 is not a folder").arg(backupPath));
        const QString backup = freeBackupName(QDir(backupPath), fileName, now);
        if (!rename(r.target, backup, &why))
            return fail(QStringLiteral("Cannot move %1 to %2: %3").arg(r.target, backup, why));
        r.backup = backup;
    }

    const QString copyPath = copy.file().fileName();
    if (!rename(copyPath, r.target, &why)) {
        QString error = QStringLiteral("Cannot rename %1 to %2: %3").arg(copyPath, r.target, why);
        if (!r.backup.isEmpty()) {
            QString back;
            if (rename(r.backup, r.target, &back))
                r.backup.clear();
            else
                error += QStringLiteral("; the old file stays in %1 (%2)").arg(r.backup, back);
        }
        return fail(error);
    }
    copy.keep();
    return r;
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
