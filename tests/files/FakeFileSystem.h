#pragma once

#include "files/FileOps.h"
#include "files/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <deque>
#include <functional>

// The operations as the file panel runs them, and the faults the file system meets them with:
// the rows of the file operations' tests and of the file commands' tests.
enum class Operation
{
    Copy,
    Move,
    MoveAcross, // to another file system
    Delete
};
enum class Fault
{
    Full,   // the disk fills
    Denied, // a folder without the right to write
    Held    // a file another program holds
};

// The real file system with faults switched on by the test, each failing with the errno the
// system gives for it: a folder without the right to write, a disk that fills up, a close that
// fails, folders that lie on different file systems, a source that cannot be removed, a file
// that another program holds.
class FakeFileSystem : public FileSystem
{
public:
    // A folder without the right to write: a new file in it, a name put into it or taken out of
    // it (rename, remove, trash) fails with EACCES.
    QString writeDeniedIn;
    // Writes beyond so many bytes in all fail with ENOSPC. A disk that fills so also leaves the
    // trash's note of a file moved there empty, as the trash call does not look at that write.
    qint64 writeLimit = -1;
    bool failClose = false;       // closing a file written fails with EIO
    QStringList otherFileSystems; // folders on another file system than the rest
    QString denyRemove;           // removing this path fails with EACCES
    // A file that another program holds: replacing it, removing it or moving it to the trash
    // fails with ETXTBSY.
    QString held;
    int crossRenames = 0;           // renames refused with EXDEV
    std::function<void()> onRename; // called before every rename

    Result createNew(const QString &path, uint mode, int &fd) override
    {
        if (inDeniedFolder(path))
            return Result::fromErrno(EACCES);
        const Result r = FileSystem::createNew(path, mode, fd);
        if (r.ok())
            m_written << fd;
        return r;
    }

    Result write(int fd, const char *buffer, qint64 size) override
    {
        if (writeLimit >= 0 && m_writtenBytes + size > writeLimit)
            return Result::fromErrno(ENOSPC);
        m_writtenBytes += size;
        return FileSystem::write(fd, buffer, size);
    }

    Result close(int fd) override
    {
        const Result r = FileSystem::close(fd);
        if (failClose && m_written.contains(fd))
            return Result::fromErrno(EIO);
        return r;
    }

    Result rename(const QString &from, const QString &to) override
    {
        if (onRename)
            onRename();
        // As the system does: a rename across file systems is refused before any right is
        // looked at.
        if (fileSystemOf(from) != fileSystemOf(to)) {
            ++crossRenames;
            return Result::fromErrno(EXDEV);
        }
        if (inDeniedFolder(from) || inDeniedFolder(to))
            return Result::fromErrno(EACCES);
        if (to == held)
            return Result::fromErrno(ETXTBSY);
        return FileSystem::rename(from, to);
    }

    Result remove(const QString &path) override
    {
        if (path == denyRemove || inDeniedFolder(path))
            return Result::fromErrno(EACCES);
        if (path == held)
            return Result::fromErrno(ETXTBSY);
        return FileSystem::remove(path);
    }

    Result moveToTrash(const QString &path, QString &inTrash) override
    {
        if (inDeniedFolder(path))
            return Result::fromErrno(EACCES);
        if (path == held)
            return Result::fromErrno(ETXTBSY);
        const Result r = FileSystem::moveToTrash(path, inTrash);
        if (r.ok() && writeLimit >= 0) {
            const QFileInfo where(inTrash);
            const QString note = where.absolutePath() + QStringLiteral("/../info/") +
                                 where.fileName() + QStringLiteral(".trashinfo");
            if (!QFile::resize(note, 0))
                qFatal("cannot empty %s", qPrintable(note));
        }
        return r;
    }

private:
    bool inDeniedFolder(const QString &path) const
    {
        return !writeDeniedIn.isEmpty() && QFileInfo(path).absolutePath() == writeDeniedIn;
    }

    int fileSystemOf(const QString &path) const
    {
        const QString folder = QFileInfo(path).absolutePath();
        for (int i = 0; i < otherFileSystems.size(); ++i) {
            if (folder == otherFileSystems.at(i) || folder.startsWith(otherFileSystems.at(i) + '/'))
                return i + 1;
        }
        return 0;
    }

    QList<int> m_written;
    qint64 m_writtenBytes = 0;
};

// Answers the file operations' questions from a script and notes what was asked.
class ScriptedQuestions : public FileQuestions
{
public:
    std::deque<Replace> replaceAnswers; // taken in order; none left: Cancel
    bool deleteAnswer = false;
    QStringList replaceAsked; // the targets asked about
    QList<QStringList> deleteAsked;

    Replace confirmReplace(const QString &, const QString &target, bool) override
    {
        replaceAsked << target;
        if (replaceAnswers.empty())
            return Replace::Cancel;
        const Replace answer = replaceAnswers.front();
        replaceAnswers.pop_front();
        return answer;
    }

    bool confirmDelete(const QStringList &paths, bool) override
    {
        deleteAsked << paths;
        return deleteAnswer;
    }
};
