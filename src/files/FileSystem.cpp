#include "files/FileSystem.h"

#include "core/AtomicFile.h"
#include "core/FileName.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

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
    return Result::fromErrno(AtomicFile::System::real().createNew(native(path), mode, fd));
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
    return Result::fromErrno(AtomicFile::System::real().write(fd, buffer, size));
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
    if (::lstat(path.constData(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.constData()) == 0 ? 0 : errno;
    DIR *dir = ::opendir(path.constData());
    if (!dir)
        return errno;
    int error = 0;
    for (;;) {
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
        const int failed = removeTree(path + '/' + name);
        if (failed != 0 && error == 0)
            error = failed;
    }
    // Only read from: a failed close loses nothing.
    (void)::closedir(dir);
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
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/Trash");
}

namespace {

// Names tried in a trash before one is free (a file of the same name lies there already).
constexpr int kTrashNameTries = 1000;

// The device of the first of path and the folders above it that exists.
dev_t deviceOfNearest(QByteArray path)
{
    struct stat st
    {
    };
    while (::stat(path.constData(), &st) != 0) {
        const qsizetype slash = path.lastIndexOf('/');
        if (slash <= 0)
            return ::stat("/", &st) == 0 ? st.st_dev : dev_t(0);
        path.truncate(slash);
    }
    return st.st_dev;
}

// The top folder of the file system that holds the folder given.
QByteArray topOf(QByteArray folder, dev_t device)
{
    struct stat st
    {
    };
    for (;;) {
        const qsizetype slash = folder.lastIndexOf('/');
        const QByteArray up = slash <= 0 ? QByteArray("/") : folder.left(slash);
        if (up == folder || ::stat(up.constData(), &st) != 0 || st.st_dev != device)
            return folder;
        folder = up;
    }
}

// A folder of ours that only we may enter, made where it is missing; never a link.
bool privateFolder(const QByteArray &path)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st
    {
    };
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

} // namespace

FileSystem::Result FileSystem::trashFor(const QByteArray &file, QByteArray &trash)
{
    struct stat st
    {
    };
    if (::lstat(file.constData(), &st) != 0)
        return lastError();
    const QByteArray home = native(homeTrash());
    if (!home.isEmpty() && deviceOfNearest(home) == st.st_dev) {
        const Result made = makePrivateFolder(homeTrash());
        if (!made.ok())
            return made;
        trash = home;
        return {};
    }
    // A file on another file system goes to the trash at the top of its own (it cannot be
    // renamed into the home trash): the shared ".Trash" with a folder per user where the
    // administrator made one, else a ".Trash-" folder of the user's own.
    const QByteArray top = topOf(file.left(file.lastIndexOf('/')), st.st_dev);
    const QByteArray base = top == "/" ? QByteArray() : top;
    const QByteArray uid = QByteArray::number(::getuid());
    const QByteArray shared = base + "/.Trash";
    struct stat sharedSt
    {
    };
    if (::lstat(shared.constData(), &sharedSt) == 0 && S_ISDIR(sharedSt.st_mode) &&
        (sharedSt.st_mode & S_ISVTX) && privateFolder(shared + '/' + uid)) {
        trash = shared + '/' + uid;
        return {};
    }
    if (privateFolder(base + "/.Trash-" + uid)) {
        trash = base + "/.Trash-" + uid;
        return {};
    }
    return {-1, QStringLiteral("there is no trash on the file system that holds it")};
}

FileSystem::Result FileSystem::moveToTrash(const QString &path, QString &inTrash)
{
    // The desktop's trash as the freedesktop.org rules have it: the note is made first, its name
    // claiming the name in the trash, then the file is renamed in. Every step says how it went;
    // a name too long for the note fails here instead of being tried again and again.
    const QByteArray file = native(QFileInfo(path).absoluteFilePath());
    QByteArray trash;
    const Result found = trashFor(file, trash);
    if (!found.ok())
        return found;
    const QByteArray files = trash + "/files";
    const QByteArray info = trash + "/info";
    if (!privateFolder(files) || !privateFolder(info))
        return {
            -1,
            QStringLiteral("the trash folder \"%1\" cannot be made").arg(FileName::decode(trash))};

    const QByteArray name = file.mid(file.lastIndexOf('/') + 1);
    const QByteArray note =
        "[Trash Info]\nPath=" + file.toPercentEncoding("/") + "\nDeletionDate=" +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() +
        '\n';
    for (int i = 1; i <= kTrashNameTries; ++i) {
        const QByteArray inName = i == 1 ? name : name + '.' + QByteArray::number(i);
        const QByteArray notePath = info + '/' + inName + ".trashinfo";
        const int fd = ::open(notePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return lastError();
        const QByteArray target = files + '/' + inName;
        struct stat st
        {
        };
        Result result;
        if (::lstat(target.constData(), &st) == 0) {
            result = Result::fromErrno(EEXIST);
        } else {
            result = write(fd, note.constData(), note.size());
            if (result.ok())
                result = sync(fd);
        }
        const Result closed = close(fd);
        if (result.ok())
            result = closed;
        if (result.ok() && ::rename(file.constData(), target.constData()) != 0)
            result = lastError();
        if (result.ok()) {
            inTrash = FileName::decode(target);
            return {};
        }
        // The note stands for nothing now; the file is where it was.
        (void)::unlink(notePath.constData());
        if (result.error != EEXIST)
            return result;
    }
    return Result::fromErrno(EEXIST);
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
            names << FileName::decode(name);
    }
    // Only read from: a failed close loses nothing.
    (void)::closedir(dir);
    names.sort();
    return result;
}
