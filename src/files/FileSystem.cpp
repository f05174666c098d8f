#include "files/FileSystem.h"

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
    return QFile::encodeName(path);
}

FileSystem::Result lastError()
{
    return FileSystem::Result::fromErrno(errno);
}

} // namespace

FileSystem::Result FileSystem::Result::fromErrno(int error)
{
    return {error, error == 0 ? QString() : QString::fromLocal8Bit(std::strerror(error))};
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
    facts.kind = S_ISREG(st.st_mode)   ? Kind::File
                 : S_ISDIR(st.st_mode) ? Kind::Folder
                                       : Kind::Other;
    facts.size = st.st_size;
    facts.device = st.st_dev;
    facts.inode = st.st_ino;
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
    fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    return fd < 0 ? lastError() : Result{};
}

FileSystem::Result FileSystem::createNew(const QString &path, uint mode, int &fd)
{
    fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    return fd < 0 ? lastError() : Result{};
}

FileSystem::Result FileSystem::read(int fd, char *buffer, qint64 size, qint64 &got)
{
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
    while (size > 0) {
        const ssize_t n = ::write(fd, buffer, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        buffer += n;
        size -= n;
    }
    return {};
}

FileSystem::Result FileSystem::copyTimes(int from, int fd)
{
    struct stat st
    {
    };
    if (::fstat(from, &st) != 0)
        return lastError();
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
    if (offset == 0)
        return {};
    // The part before: written out by now in most cases; wait for it, then let it go.
    if (::sync_file_range(fd, 0, offset,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                              SYNC_FILE_RANGE_WAIT_AFTER) != 0)
        return lastError();
    const int advised = ::posix_fadvise(fd, 0, offset, POSIX_FADV_DONTNEED);
    return advised == 0 ? Result{} : Result::fromErrno(advised);
}

FileSystem::Result FileSystem::close(int fd)
{
    // The descriptor is gone even when close reports an error (EINTR included): never retried.
    return ::close(fd) == 0 ? Result{} : lastError();
}

FileSystem::Result FileSystem::rename(const QString &from, const QString &to)
{
    return ::rename(native(from).constData(), native(to).constData()) == 0 ? Result{} : lastError();
}

FileSystem::Result FileSystem::renameNoReplace(const QString &from, const QString &to)
{
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(),
                    RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return lastError();
    // A file system without the no-replace flag: look first, then rename.
    if (exists(to))
        return Result::fromErrno(EEXIST);
    return rename(from, to);
}

FileSystem::Result FileSystem::remove(const QString &path)
{
    const QByteArray name = native(path);
    struct stat st
    {
    };
    if (::lstat(name.constData(), &st) != 0)
        return lastError();
    if (!S_ISDIR(st.st_mode))
        return ::unlink(name.constData()) == 0 ? Result{} : lastError();
    QDir dir(path);
    if (dir.removeRecursively())
        return {};
    return {-1, QStringLiteral("Not everything in the folder could be removed")};
}

FileSystem::Result FileSystem::moveToTrash(const QString &path, QString &inTrash)
{
    QFile file(path);
    if (file.moveToTrash()) {
        inTrash = file.fileName();
        return {};
    }
    return {-1, file.errorString()};
}

FileSystem::Result FileSystem::makePrivateFolder(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return {};
    if (!QDir().mkpath(path))
        return {-1, QStringLiteral("The folder cannot be made")};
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
            if (errno != 0)
                result = lastError();
            break;
        }
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << QFile::decodeName(name);
    }
    // Only read from: a failed close loses nothing.
    (void)::closedir(dir);
    names.sort();
    return result;
}
