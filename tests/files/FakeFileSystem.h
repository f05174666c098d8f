#pragma once

#include "files/FileOps.h"
#include "files/FileSystem.h"

#include <QDir>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <deque>
#include <functional>

// The real file system with faults switched on by the test: a folder that refuses new files, a
// disk that fills up, a close that fails, folders that lie on different file systems, a source
// that cannot be removed.
class FakeFileSystem : public FileSystem
{
public:
    QString denyCreateIn;           // new files in this folder fail with EACCES
    qint64 writeLimit = -1;         // writes beyond so many bytes in all fail with ENOSPC
    bool failClose = false;         // closing a file written fails with EIO
    QStringList otherFileSystems;   // folders on another file system than the rest
    QString denyRemove;             // removing this path fails with EACCES
    int crossRenames = 0;           // renames refused with EXDEV
    std::function<void()> onRename; // called before every rename

    Result createNew(const QString &path, uint mode, int &fd) override
    {
        if (!denyCreateIn.isEmpty() && QFileInfo(path).absolutePath() == denyCreateIn)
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
        if (fileSystemOf(from) != fileSystemOf(to)) {
            ++crossRenames;
            return Result::fromErrno(EXDEV);
        }
        return FileSystem::rename(from, to);
    }

    Result remove(const QString &path) override
    {
        if (path == denyRemove)
            return Result::fromErrno(EACCES);
        return FileSystem::remove(path);
    }

private:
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
