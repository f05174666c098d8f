/*
 * Implements the file operations' system calls on POSIX. Paths become native byte names, each call
 * turns errno into a Result, and several calls pass through AtomicFile::System::real(). File
 * descriptors are plain ints handed back to the caller, who must give them to close(). Removal
 * walks folders recursively by their byte names, and listing decodes the names back and sorts
 * them.
 */
#include "files/FileSystem.h"

#include "core/AtomicFile.h"
#include "core/FileName.h"
#include "core/Trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray native(const QString &path)
{
    return FileName::encode(path);
}

FileSystem::Result lastError()
{
    return FileSystem::Result::fromErrno(errno);
}

} // namespace

FileSystem::Result FileSystem::Result::fromErrno(int error)
{
    // Success carries no reason text, so an ok Result has an empty reason.
    return {error, error == 0 ? QString() : systemErrorText(error)};
}

FileSystem &FileSystem::system()
{
    // Stateless: one shared instance serves every thread.
    static FileSystem real;
    return real;
}

FileSystem::Facts FileSystem::stat(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(native(path).constData(), &st) != 0)
        return {};
    Facts facts;
    // Kind follows a link to its target; a socket or device, for example, comes out as Other.
    facts.kind = S_ISREG(st.st_mode)   ? Kind::File
                 : S_ISDIR(st.st_mode) ? Kind::Folder
                                       : Kind::Other;
    facts.size = st.st_size;
    facts.device = st.st_dev;
    facts.inode = st.st_ino;
    // Keeps the permission, set-id and sticky bits: st_mode 0100644 for a regular file gives 0644.
    facts.mode = st.st_mode & 07777;
    return facts;
}

bool FileSystem::exists(const QString &path)
{
    struct stat st
    {
    };
    return ::lstat(native(path).constData(), &st) == 0;
}

FileSystem::Result FileSystem::openRead(const QString &path, int &fd)
{
    // O_CLOEXEC keeps the descriptor from being inherited by programs this process executes.
    fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    return fd < 0 ? lastError() : Result{};
}

FileSystem::Result FileSystem::createNew(const QString &path, uint mode, int &fd)
{
    return Result::fromErrno(AtomicFile::System::real().createNew(native(path), mode, fd));
}

FileSystem::Result FileSystem::read(int fd, char *buffer, qint64 size, qint64 &got)
{
    // A read interrupted by a signal is retried; a short read is returned as it is, with got
    // smaller than size.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size_t(size));
        if (n >= 0) {
            got = n;
            return {};
        }
        if (errno != EINTR)
            return lastError();
    }
}

FileSystem::Result FileSystem::write(int fd, const char *buffer, qint64 size)
{
    return Result::fromErrno(AtomicFile::System::real().write(fd, buffer, size));
}

FileSystem::Result FileSystem::copyTimes(int from, int fd)
{
    struct stat st
    {
    };
    if (::fstat(from, &st) != 0)
        return lastError();
    // Both the access time and the modification time are copied, to the nanosecond.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return ::futimens(fd, times) == 0 ? Result{} : lastError();
}

FileSystem::Result FileSystem::sync(int fd)
{
    return ::fsync(fd) == 0 ? Result{} : lastError();
}

FileSystem::Result FileSystem::flushBehind(int fd, qint64 offset, qint64 length)
{
    if (::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE) != 0)
        return lastError();
    // At offset 0 nothing lies before the new range, so there is nothing to wait for or drop.
    if (offset == 0)
        return {};
    // The part before: written out by now in most cases; wait for it, then let it go.
    if (::sync_file_range(fd, 0, offset,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                              SYNC_FILE_RANGE_WAIT_AFTER) != 0)
        return lastError();
    // posix_fadvise returns its error instead of setting errno, hence fromErrno on its result.
    const int advised = ::posix_fadvise(fd, 0, offset, POSIX_FADV_DONTNEED);
    return advised == 0 ? Result{} : Result::fromErrno(advised);
}

FileSystem::Result FileSystem::close(int fd)
{
    return Result::fromErrno(AtomicFile::System::real().close(fd));
}

FileSystem::Result FileSystem::rename(const QString &from, const QString &to)
{
    return Result::fromErrno(AtomicFile::System::real().rename(native(from), native(to), true));
}

FileSystem::Result FileSystem::renameNoReplace(const QString &from, const QString &to)
{
    return Result::fromErrno(AtomicFile::System::real().rename(native(from), native(to), false));
}

namespace {

// Removes path and, for a folder, everything in it, by the names' own bytes; the first error
// met, 0 when all is gone.
int removeTree(const QByteArray &path)
{
    struct stat st
    {
    };
    // lstat keeps a link to a folder from being entered: the link itself is unlinked.
    if (::lstat(path.constData(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.constData()) == 0 ? 0 : errno;
    DIR *dir = ::opendir(path.constData());
    if (!dir)
        return errno;
    int error = 0;
    for (;;) {
        // errno is reset so that the null readdir gives at the end can be told from a null for an
        // error.
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0 && error == 0)
                error = errno;
            break;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        // A failed entry does not stop the walk: the rest are still removed, and only the first
        // error is kept.
        const int failed = removeTree(path + '/' + name);
        if (failed != 0 && error == 0)
            error = failed;
    }
    // Only read from: a failed close loses nothing.
    (void)::closedir(dir);
    // A folder with anything left in it is not removed; its first error is returned instead.
    if (error != 0)
        return error;
    return ::rmdir(path.constData()) == 0 ? 0 : errno;
}

} // namespace

FileSystem::Result FileSystem::remove(const QString &path)
{
    return Result::fromErrno(removeTree(native(path)));
}

QString FileSystem::homeTrash()
{
    return Trash::homeTrash();
}

FileSystem::Result FileSystem::moveToTrash(const QString &path, QString &inTrash)
{
    const Trash::Result moved = Trash::moveToTrash(path, inTrash);
    return {moved.error, moved.reason};
}

FileSystem::Result FileSystem::makePrivateFolder(const QString &path)
{
    const QFileInfo info(path);
    // An existing folder is accepted as it is; its permissions are not changed.
    if (info.isDir())
        return {};
    // Qt gives no errno here, hence -1 with a reason of its own.
    if (!QDir().mkpath(path))
        return {-1, QStringLiteral("The folder cannot be made")};
    // Only the last folder is made owner-only; folders made above it keep the permissions mkpath
    // gave them.
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return {-1, QStringLiteral("The folder's permissions cannot be set")};
    return {};
}

FileSystem::Result FileSystem::makeFolder(const QString &path, uint mode)
{
    return ::mkdir(native(path).constData(), mode_t(mode)) == 0 ? Result{} : lastError();
}

FileSystem::Result FileSystem::list(const QString &folder, QStringList &names)
{
    names.clear();
    DIR *dir = ::opendir(native(folder).constData());
    if (!dir)
        return lastError();
    Result result;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            // A read error ends the listing; the names gathered so far are still sorted and
            // returned with it.
            if (errno != 0)
                result = lastError();
            break;
        }
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << FileName::decode(name);
    }
    // Only read from: a failed close loses nothing.
    (void)::closedir(dir);
    names.sort();
    return result;
}
