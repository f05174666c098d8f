#include "core/Trash.h"

#include "core/AtomicFile.h"
#include "core/FileName.h"
#include "core/SystemError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Trash {

namespace {

// Names tried in a trash before one is free (a file of the same name lies there already).
constexpr int kTrashNameTries = 1000;
const QByteArray kNoteSuffix = QByteArrayLiteral(".trashinfo");

Result fromErrno(int error)
{
    return {error, error == 0 ? QString() : systemErrorText(error)};
}

Result lastError()
{
    return fromErrno(errno);
}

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

// The user's trash folder and the folders above it, only the user may enter the trash.
Result makeHomeTrash(const QString &path)
{
    if (QFileInfo(path).isDir())
        return {};
    if (!QDir().mkpath(path))
        return {-1, QStringLiteral("the trash folder \"%1\" cannot be made").arg(path)};
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return {-1, QStringLiteral("the trash folder's permissions cannot be set")};
    return {};
}

// The trash folder a file goes to, made where it is missing.
Result trashFor(const QByteArray &file, QByteArray &trash)
{
    struct stat st
    {
    };
    if (::lstat(file.constData(), &st) != 0)
        return lastError();
    const QString homePath = homeTrash();
    const QByteArray home = FileName::encode(homePath);
    if (!home.isEmpty() && deviceOfNearest(home) == st.st_dev) {
        const Result made = makeHomeTrash(homePath);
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

// The first bytes of text, at most size of them, not cut inside a UTF-8 sequence.
QByteArray cutAtCharacter(const QByteArray &text, qsizetype size)
{
    if (size >= text.size())
        return text;
    qsizetype end = std::max<qsizetype>(0, size);
    // A continuation byte belongs to the character before it.
    while (end > 0 && (uchar(text.at(end)) & 0xC0) == 0x80)
        --end;
    return text.left(end);
}

} // namespace

QString homeTrash()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/Trash");
}

QByteArray nameInTrash(const QByteArray &name, int attempt, qsizetype maxName)
{
    const QByteArray plain = attempt <= 1 ? name : name + '.' + QByteArray::number(attempt);
    if (plain.size() + kNoteSuffix.size() <= maxName)
        return plain;
    const QByteArray tail = '~' + QByteArray::number(attempt);
    return cutAtCharacter(name, maxName - kNoteSuffix.size() - tail.size()) + tail;
}

QString noteOf(const QString &inTrash)
{
    const QFileInfo where(inTrash);
    return QDir(where.absolutePath())
        .filePath(QStringLiteral("../info/%1.trashinfo").arg(where.fileName()));
}

Result moveToTrash(const QString &path, QString &inTrash)
{
    const QByteArray file = FileName::encode(QFileInfo(path).absoluteFilePath());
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
    // The full path, whatever name the file has in the trash: a restore gives it back.
    const QByteArray note =
        "[Trash Info]\nPath=" + file.toPercentEncoding("/") + "\nDeletionDate=" +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() +
        '\n';
    for (int i = 1; i <= kTrashNameTries; ++i) {
        const QByteArray inName = nameInTrash(name, i);
        const QByteArray notePath = info + '/' + inName + kNoteSuffix;
        const int fd = ::open(notePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return lastError();
        const QByteArray target = files + '/' + inName;
        AtomicFile::System &sys = AtomicFile::System::real();
        struct stat st
        {
        };
        int error = 0;
        if (::lstat(target.constData(), &st) == 0) {
            error = EEXIST;
        } else {
            error = sys.write(fd, note.constData(), note.size());
            if (error == 0)
                error = ::fsync(fd) == 0 ? 0 : errno;
        }
        const int closed = sys.close(fd);
        if (error == 0)
            error = closed;
        if (error == 0 && ::rename(file.constData(), target.constData()) != 0)
            error = errno;
        if (error == 0) {
            inTrash = FileName::decode(target);
            return {};
        }
        // The note stands for nothing now; the file is where it was.
        (void)::unlink(notePath.constData());
        if (error != EEXIST)
            return fromErrno(error);
    }
    return fromErrno(EEXIST);
}

Result putBack(const QString &inTrash, const QString &path)
{
    const int failed =
        AtomicFile::System::real().rename(FileName::encode(inTrash), FileName::encode(path), false);
    if (failed != 0)
        return fromErrno(failed);
    // The file is back; a note left behind would only show a file the trash no longer has.
    (void)::unlink(FileName::encode(noteOf(inTrash)).constData());
    return {};
}

} // namespace Trash
