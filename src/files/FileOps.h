#pragma once

#include "core/Operator.h"
#include "files/FileSystem.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>

// The questions the file operations ask before they replace or delete a file. The window
// answers them with its dialogs, the command line from its options, tests from a script.
// Called on the thread that runs the operation, which waits for the answer.
class FileQuestions
{
public:
    enum class Replace
    {
        Replace,    // this file
        Skip,       // leave this file, go on with the next
        Cancel,     // stop the whole operation here
        ReplaceAll, // this and every further file of the operation
        SkipAll     // this and every further file of the operation
    };

    virtual ~FileQuestions() = default;

    // target exists already; source would replace it. several: more files follow, so the
    // answers "for all" make sense.
    virtual Replace confirmReplace(const QString &source, const QString &target, bool several) = 0;
    // Whether to delete the files named; toTrash: they go to the trash, else they are gone.
    virtual bool confirmDelete(const QStringList &paths, bool toTrash) = 0;

    // The texts of both questions, shared by every front end.
    static QString replaceText(const QString &source, const QString &target);
    static QString deleteText(const QStringList &paths, bool toTrash);
};

// The questions asked through the Operator's Yes/No/Cancel box (no answers "for all").
class OperatorFileQuestions : public FileQuestions
{
public:
    explicit OperatorFileQuestions(Operator &op) : m_operator(op) {}
    Replace confirmReplace(const QString &source, const QString &target, bool several) override;
    bool confirmDelete(const QStringList &paths, bool toTrash) override;

private:
    Operator &m_operator;
};

// Progress of a file operation and the operator's wish to stop it. The operation calls report()
// on its own thread, after every file and every piece of a long copy; the window forwards it
// through a queued signal and refreshes its figures at a human rate. cancel() may be called from
// any thread; the operation stops at its next check, leaving no half-written file.
class FileProgress
{
public:
    struct State
    {
        int filesDone = 0;
        int files = 0;
        qint64 bytesDone = 0;
        qint64 bytes = 0;
        QString current; // the file being worked on; empty once all are done
    };

    virtual ~FileProgress() = default;
    virtual void report(const State &state) = 0;

    void cancel() { m_cancelled.store(true); }
    bool cancelled() const { return m_cancelled.load(); }
    void reset() { m_cancelled.store(false); }

private:
    std::atomic_bool m_cancelled{false};
};

// Copy, move, delete and rename of files, as the file manager and the clipboard ask for them.
// Each operation takes its switches as Options:
//   AllowUndo       deleted files go to the desktop's trash; without it they are deleted for good
//   ShowProgress    progress goes to the progress interface (and its cancel is heeded)
//   AskConfirmation ask before a file is replaced or deleted; without it replace and delete at once
//   SimpleProgress  no file names in the progress (taken for compatibility; the window decides)
//   ShowErrors      errors are told to the operator; without it they are only returned
// and returns True when everything asked was done (a file the operator chose to skip counts as
// done), False when something failed, was refused or cancelled. It stops at the first failure.
//
// A file is never replaced by a part of one: a copy is written beside its target under a hidden
// name and renamed into place once it is complete; a failed or cancelled copy removes it.
// A move renames; across file systems it copies so, then removes the source. Folders are copied
// with everything in them; a folder whose copy fails or is cancelled leaves nothing behind, and a
// folder moved across file systems is removed only once its whole copy is in place. A file moved
// to the trash whose note there could not be written (a full disk) is put back in its place; a
// file that cannot go to the trash is deleted for good only when the operator says so.
//
// Runs on the thread that calls it (a worker for long work); the operator, the questions and the
// progress are called on that thread.
class FileOps
{
public:
    enum class Option
    {
        AllowUndo = 0x1,
        ShowProgress = 0x2,
        AskConfirmation = 0x4,
        SimpleProgress = 0x8,
        ShowErrors = 0x10
    };
    Q_DECLARE_FLAGS(Options, Option)
    // As the window asks for every operation: to the trash, with progress, asking, errors told.
    static constexpr Options Interactive{Option::AllowUndo, Option::ShowProgress,
                                         Option::AskConfirmation, Option::ShowErrors};

    FileOps(Operator &op, FileQuestions &questions, FileSystem &fs = FileSystem::system());

    // Where progress goes; none by default.
    void setProgress(FileProgress *progress) { m_progress = progress; }

    bool CopyFiles(const QStringList &sources, const QString &folder, Options options);
    bool MoveFiles(const QStringList &sources, const QString &folder, Options options);
    bool DeleteFiles(const QStringList &sources, Options options);
    // Gives each source the full path at the same place among targets; a target that exists is
    // refused and that file keeps its name.
    bool RenameFiles(const QStringList &sources, const QStringList &targets, Options options);

    // Several paths as one text: each path and a NUL, then one more NUL (empty: one NUL). Names
    // in the locale's encoding for file names.
    static QByteArray PathList(const QStringList &paths);
    // The paths of such a text; a text not closed by two NULs is completed first.
    static QStringList splitPathList(QByteArray text);

private:
    struct Run;
    enum class Step
    {
        Done,
        Skipped,
        Failed,
        Cancelled
    };

    bool transfer(const QStringList &sources, const QString &folder, bool move, Run &run);
    Step transferOne(const QString &source, const QString &target, bool move, Run &run);
    Step copyInto(const QString &source, const QString &target, Run &run);
    // A folder and everything in it, into target, which must not exist; on failure or cancel
    // nothing of the copy is left.
    Step copyTree(const QString &source, const QString &target, Run &run);
    Step copyFolder(const QString &source, const QString &target, Run &run,
                    QList<FileSystem::Facts> &way);
    // Whether folder is the folder of above or lies somewhere inside it, links followed.
    bool liesWithin(const QString &folder, const FileSystem::Facts &above);
    // The bytes of the files in a folder tree, or of a file.
    qint64 treeSize(const QString &path, int depth);
    Step trashOne(const QString &path, Run &run);
    // Whether the trash's note of a file moved there says where it came from and when.
    bool trashNoteComplete(const QString &note);
    Step fail(Run &run, const QString &text);
    void report(Run &run, const QString &current);

    Operator &m_operator;
    FileQuestions &m_questions;
    FileSystem &m_fs;
    FileProgress *m_progress = nullptr;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(FileOps::Options)
