#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QtGlobal>

// The few file system calls that the file operations make, behind one seam so that a test can
// make any of them fail on purpose (a folder without the right to write, a full disk, a move
// across file systems). The real one is POSIX with errno; every call says how it went.
// Stateless: any thread may call it.
class FileSystem
{
public:
    // How a call went: error 0 is success; otherwise the errno value (or -1 where the system
    // gives none) and the system's reason as a sentence fragment ("Permission denied").
    struct Result
    {
        int error = 0;
        QString reason;

        bool ok() const { return error == 0; }
        static Result fromErrno(int error);
    };

    enum class Kind
    {
        Missing,
        File,
        Folder,
        Other
    };
    struct Facts
    {
        Kind kind = Kind::Missing;
        qint64 size = 0;
        quint64 device = 0;
        quint64 inode = 0;
        uint mode = 0; // permission bits
    };

    virtual ~FileSystem() = default;

    // The one real file system.
    static FileSystem &system();

    // What is at path (links followed); Missing when nothing is, or it cannot be looked at.
    virtual Facts stat(const QString &path);
    // Whether anything is at path, also a dangling link.
    virtual bool exists(const QString &path);

    virtual Result openRead(const QString &path, int &fd);
    // Creates a new file that must not exist yet, for writing, with the permission bits given.
    virtual Result createNew(const QString &path, uint mode, int &fd);
    // Reads at most size bytes; got 0 is the end of the file.
    virtual Result read(int fd, char *buffer, qint64 size, qint64 &got);
    // Writes all size bytes or fails.
    virtual Result write(int fd, const char *buffer, qint64 size);
    // Gives the file written through fd the modification time of the file read through from.
    virtual Result copyTimes(int from, int fd);
    // Flushes the file's data to the disk.
    virtual Result sync(int fd);
    // Starts writing the bytes from offset on (length of them) to the disk, waits for the part
    // started by the call before, and drops it from the cache: a long write keeps few dirty
    // pages. Advice only; sync() is what makes the data safe.
    virtual Result flushBehind(int fd, qint64 offset, qint64 length);
    virtual Result close(int fd);

    // Renames from to to, replacing a file at to; EXDEV when they lie on different file systems.
    virtual Result rename(const QString &from, const QString &to);
    // The same, but fails with EEXIST when anything is at to.
    virtual Result renameNoReplace(const QString &from, const QString &to);
    // Removes a file, or a folder with everything in it.
    virtual Result remove(const QString &path);
    // Moves path into the desktop's trash (Trash::moveToTrash); inTrash is where it went. Fails
    // where the trash or its note cannot be made: the file stays in its place.
    virtual Result moveToTrash(const QString &path, QString &inTrash);
    // The user's own trash folder, for files on the file system of the user's data folder.
    static QString homeTrash();
    // Makes a folder and the folders above it, only the user may enter it.
    virtual Result makePrivateFolder(const QString &path);
    // Makes one new folder with the permission bits given; EEXIST when anything is at path.
    virtual Result makeFolder(const QString &path, uint mode);
    // The names in a folder, "." and ".." left out, sorted.
    virtual Result list(const QString &folder, QStringList &names);
};
