/*
 * Copies, moves, renames and deletes files and folders for an operator. It asks before replacing
 * or deleting, and reports errors and progress through the Operator, FileQuestions and FileSystem
 * objects it is given. Each copy, move, delete or rename call builds a Run that holds its options,
 * running totals and "replace all"/"skip all" answers, then works through the sources in order and
 * stops at the first failure or cancel. A move tries a rename and falls back to copy-then-remove
 * across file systems. A file copy goes through AtomicFile, so the target appears only when the
 * whole copy is committed, and a folder copy recurses and removes its partial tree when it does
 * not finish. Path lists are NUL-separated text ending in two NULs.
 */
#include "files/FileOps.h"

#include "core/AtomicFile.h"
#include "core/FileName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace {

// A copy is read and written in pieces of this size; progress and cancel are looked at after
// every piece.
constexpr qint64 kPieceSize = 256 * 1024;
// A long copy hands its data to the disk in steps of this size.
constexpr qint64 kFlushBehind = 8 * 1024 * 1024;
// Files named one by one in the delete question; more are counted.
constexpr int kNamedInQuestion = 10;
// Folders nested deeper than this are not copied (a guard against endless trees).
constexpr int kMaxFolderDepth = 256;
// A trash note holds a path and a date: anything longer than this is not read to its end.
constexpr qsizetype kTrashNoteMax = 64 * 1024;

// The last part of the path: "/d/a.txt" gives "a.txt".
QString nameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

// The folder that holds the entry, made absolute: "/d/a.txt" gives "/d".
QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

// "/d" and "a.txt" give "/d/a.txt"; a name that is itself absolute is returned as it stands, by
// QDir::filePath.
QString joined(const QString &folder, const QString &name)
{
    return QDir(folder).filePath(name);
}

// A copy is written through the file operations' own file system, which a test makes fail.
class CopySystem : public AtomicFile::System
{
public:
    explicit CopySystem(FileSystem &fs) : m_fs(fs) {}
    // AtomicFile hands over encoded byte paths. Each call decodes them back to text for the
    // FileSystem and passes on only the error number of its result.
    int createNew(const QByteArray &path, uint mode, int &fd) override
    {
        return m_fs.createNew(FileName::decode(path), mode, fd).error;
    }
    int write(int fd, const char *data, qint64 size) override
    {
        return m_fs.write(fd, data, size).error;
    }
    // The path is not needed; the descriptor alone is synced.
    int sync(int fd, const QByteArray &) override { return m_fs.sync(fd).error; }
    int close(int fd) override { return m_fs.close(fd).error; }
    int rename(const QByteArray &from, const QByteArray &to, bool replace) override
    {
        const QString source = FileName::decode(from);
        const QString target = FileName::decode(to);
        // The replace flag picks the rename that may overwrite or the one that must not, so a
        // commit that may not replace gets an error back when the target exists.
        return (replace ? m_fs.rename(source, target) : m_fs.renameNoReplace(source, target)).error;
    }
    int remove(const QByteArray &path) override
    {
        return m_fs.remove(FileName::decode(path)).error;
    }

private:
    FileSystem &m_fs;
};

} // namespace

// ---- questions ----

QString FileQuestions::replaceText(const QString &source, const QString &target)
{
    // A source "/t/a.txt" with a target "/d/a.txt" asks whether the file "a.txt" in "/d" is to be
    // replaced with "/t/a.txt".
    return QStringLiteral("The folder \"%1\" holds a file named \"%2\" already.\n"
                          "Replace it with \"%3\"?")
        .arg(QDir::toNativeSeparators(folderOf(target)), nameOf(target),
             QDir::toNativeSeparators(source));
}

QString FileQuestions::deleteText(const QStringList &paths, bool toTrash)
{
    // One path is named alone, without a count.
    if (paths.size() == 1) {
        const QString path = QDir::toNativeSeparators(paths.first());
        return toTrash ? QStringLiteral("Move \"%1\" to the trash?").arg(path)
                       : QStringLiteral("Delete \"%1\" for good? It cannot be restored.").arg(path);
    }
    // Several paths: the count first, then at most kNamedInQuestion paths, one per line. With 13
    // paths, 10 are named and "… and 3 more" follows.
    QString text = toTrash ? QStringLiteral("Move these %1 files to the trash?").arg(paths.size())
                           : QStringLiteral("Delete these %1 files for good? They cannot be "
                                            "restored.")
                                 .arg(paths.size());
    for (qsizetype i = 0; i < paths.size() && i < kNamedInQuestion; ++i)
        text += QLatin1Char('\n') + QDir::toNativeSeparators(paths.at(i));
    if (paths.size() > kNamedInQuestion)
        text += QStringLiteral("\n… and %1 more").arg(paths.size() - kNamedInQuestion);
    return text;
}

// The flag for several files is not used: only Replace, Skip or Cancel come from here, never
// ReplaceAll or SkipAll. No is passed as the default answer.
FileQuestions::Replace OperatorFileQuestions::confirmReplace(const QString &source,
                                                             const QString &target, bool)
{
    switch (m_operator.ask(replaceText(source, target), QStringLiteral("Replace file"),
                           Operator::Icon::Question, Operator::Answer::No)) {
    case Operator::Answer::Yes:
        return Replace::Replace;
    case Operator::Answer::No:
        return Replace::Skip;
    case Operator::Answer::Cancel:
        break;
    }
    // Cancel, and any answer outside the cases above, ends the whole operation.
    return Replace::Cancel;
}

bool OperatorFileQuestions::confirmDelete(const QStringList &paths, bool toTrash)
{
    // Only an explicit Yes confirms; every other answer keeps the files.
    return m_operator.ask(deleteText(paths, toTrash), QStringLiteral("Delete files"),
                          Operator::Icon::Warning, Operator::Answer::No) == Operator::Answer::Yes;
}

// ---- the operations ----

struct FileOps::Run
{
    // progress: where progress goes when the options ask for it.
    Run(QString title, Options options, FileProgress *progress)
        : title(std::move(title)), askConfirmation(options.testFlag(Option::AskConfirmation)),
          showErrors(options.testFlag(Option::ShowErrors)),
          progress(options.testFlag(Option::ShowProgress) ? progress : nullptr)
    {
    }

    QString title; // of the error boxes
    bool askConfirmation = true;
    bool showErrors = true;
    // Also null when the options leave out ShowProgress, so such a run cannot be cancelled.
    FileProgress *progress = nullptr; // null: no progress, no cancel
    // Passed to the replace question; set when a transfer has more than one source.
    bool several = false;
    // Set by a ReplaceAll answer: later existing files are replaced without asking.
    bool replaceAll = false;
    // Set by a SkipAll answer: later existing files are skipped without asking.
    bool skipAll = false;
    // Totals and counts reported to the progress; bytesDone grows across the whole run, not per
    // file.
    FileProgress::State state;

    // Without a progress there is nothing to cancel with, so this is false.
    bool cancelled() const { return progress && progress->cancelled(); }
};

FileOps::FileOps(Operator &op, FileQuestions &questions, FileSystem &fs)
    : m_operator(op), m_questions(questions), m_fs(fs)
{
}

// Always returns Failed, so callers can end with "return fail(...)". The box appears only when the
// options ask for errors to be shown.
FileOps::Step FileOps::fail(Run &run, const QString &text)
{
    if (run.showErrors)
        m_operator.tell(text, run.title, Operator::Icon::Critical);
    return Step::Failed;
}

// Nothing is recorded when the run has no progress.
void FileOps::report(Run &run, const QString &current)
{
    if (!run.progress)
        return;
    run.state.current = current;
    run.progress->report(run.state);
}

bool FileOps::CopyFiles(const QStringList &sources, const QString &folder, Options options)
{
    // The Run takes m_progress only when the options include ShowProgress.
    Run run{QStringLiteral("Copying files"), options, m_progress};
    return transfer(sources, folder, false, run);
}

bool FileOps::MoveFiles(const QStringList &sources, const QString &folder, Options options)
{
    Run run{QStringLiteral("Moving files"), options, m_progress};
    return transfer(sources, folder, true, run);
}

bool FileOps::transfer(const QStringList &sources, const QString &folder, bool move, Run &run)
{
    // The byte total is summed over every source tree before anything is copied. A source that
    // cannot be read adds 0.
    run.several = sources.size() > 1;
    run.state.files = int(sources.size());
    for (const QString &source : sources)
        run.state.bytes += treeSize(source, 0);
    // A missing target folder also fails here, since its kind is not Folder.
    const FileSystem::Facts target = m_fs.stat(folder);
    if (target.kind != FileSystem::Kind::Folder) {
        fail(run, QStringLiteral("Cannot put files into \"%1\": it is not a folder.")
                      .arg(QDir::toNativeSeparators(folder)));
        return false;
    }
    // An empty current name reports the totals before the first file starts.
    report(run, QString());
    for (const QString &source : sources) {
        // Cancel is checked before each source; the files done so far stay done.
        if (run.cancelled())
            return false;
        // The target keeps the source's name: "/t/a.txt" into "/d" becomes "/d/a.txt".
        const Step step = transferOne(source, joined(folder, nameOf(source)), move, run);
        // A skipped file does not stop the run and counts as done.
        if (step == Step::Failed || step == Step::Cancelled)
            return false;
        ++run.state.filesDone;
        report(run, QString());
    }
    return true;
}

FileOps::Step FileOps::transferOne(const QString &source, const QString &target, bool move,
                                   Run &run)
{
    const QString verb = move ? QStringLiteral("move") : QStringLiteral("copy");
    const FileSystem::Facts from = m_fs.stat(source);
    if (from.kind == FileSystem::Kind::Missing) {
        return fail(run, QStringLiteral("Cannot %1 \"%2\": %3.")
                             .arg(verb, QDir::toNativeSeparators(source),
                                  FileSystem::Result::fromErrno(ENOENT).reason));
    }
    if (from.kind == FileSystem::Kind::Other) {
        return fail(run, QStringLiteral("Cannot %1 \"%2\": only files and folders are %3d.")
                             .arg(verb, QDir::toNativeSeparators(source), verb));
    }
    // No folder may go into itself or its own subfolder. Copying "/a" into "/a/b" fails, because
    // the walk up from "/a/b" reaches "/a".
    if (from.kind == FileSystem::Kind::Folder && liesWithin(folderOf(target), from)) {
        return fail(run, QStringLiteral("Cannot %1 the folder \"%2\" into itself.")
                             .arg(verb, QDir::toNativeSeparators(source)));
    }
    // Reported before the replace question, so the progress shows the file being asked about.
    report(run, source);

    if (m_fs.exists(target)) {
        const FileSystem::Facts to = m_fs.stat(target);
        // Same device and inode means the same entry, for example a file copied into the folder it
        // is already in.
        if (to.kind != FileSystem::Kind::Missing && to.device == from.device &&
            to.inode == from.inode) {
            return fail(run, QStringLiteral("Cannot %1 \"%2\" onto itself.")
                                 .arg(verb, QDir::toNativeSeparators(source)));
        }
        // Folders are never replaced, and a file is never replaced by a folder.
        if (to.kind == FileSystem::Kind::Folder || from.kind == FileSystem::Kind::Folder) {
            return fail(run, QStringLiteral("Cannot %1 \"%2\": \"%3\" exists already and is "
                                            "not replaced.")
                                 .arg(verb, QDir::toNativeSeparators(source),
                                      QDir::toNativeSeparators(target)));
        }
        // When no question is asked, an existing file is replaced; skipAll wins over asking.
        FileQuestions::Replace answer = FileQuestions::Replace::Replace;
        if (run.skipAll)
            answer = FileQuestions::Replace::Skip;
        else if (run.askConfirmation && !run.replaceAll)
            answer = m_questions.confirmReplace(source, target, run.several);
        switch (answer) {
        case FileQuestions::Replace::ReplaceAll:
            run.replaceAll = true;
            break;
        case FileQuestions::Replace::Replace:
            break;
        case FileQuestions::Replace::SkipAll:
            run.skipAll = true;
            return Step::Skipped;
        case FileQuestions::Replace::Skip:
            return Step::Skipped;
        case FileQuestions::Replace::Cancel:
            return Step::Cancelled;
        }
    }

    // A copy ends here; only a move goes on.
    const bool folder = from.kind == FileSystem::Kind::Folder;
    if (!move)
        return folder ? copyTree(source, target, run) : copyInto(source, target, run);

    // A rename moves the whole tree at once on the same file system; its bytes are then counted as
    // done in one step.
    const FileSystem::Result renamed = m_fs.rename(source, target);
    if (renamed.ok()) {
        run.state.bytesDone += treeSize(target, 0);
        return Step::Done;
    }
    // Only "another file system" (EXDEV) falls back to copying; every other rename error fails.
    if (renamed.error != EXDEV) {
        return fail(run, QStringLiteral("Cannot move \"%1\" to \"%2\": %3.")
                             .arg(QDir::toNativeSeparators(source),
                                  QDir::toNativeSeparators(target), renamed.reason));
    }
    // Another file system: copy, and remove the source only once the whole copy is in place.
    const Step copied = folder ? copyTree(source, target, run) : copyInto(source, target, run);
    // A skipped, cancelled or failed copy leaves the source where it was.
    if (copied != Step::Done)
        return copied;
    // Reached only after the copy is complete, so a failure here leaves two copies, never none.
    const FileSystem::Result removed = m_fs.remove(source);
    if (!removed.ok()) {
        return fail(run, QStringLiteral("\"%1\" was copied to \"%2\", but cannot be removed "
                                        "from its place: %3.")
                             .arg(QDir::toNativeSeparators(source),
                                  QDir::toNativeSeparators(target), removed.reason));
    }
    return Step::Done;
}

// Copies one file into a hidden file that AtomicFile makes in the target's folder, then commits it
// under the target name.
FileOps::Step FileOps::copyInto(const QString &source, const QString &target, Run &run)
{
    const QString shownSource = QDir::toNativeSeparators(source);
    const QString shownTarget = QDir::toNativeSeparators(target);
    int in = -1;
    const FileSystem::Result opened = m_fs.openRead(source, in);
    if (!opened.ok()) {
        return fail(run, QStringLiteral("Cannot read \"%1\": %2.").arg(shownSource, opened.reason));
    }
    // The read side loses nothing when its close fails: that result changes nothing here.
    auto closeSource = [&] { (void)m_fs.close(in); };

    // Only the permission bits are carried over: a mode of 0100644 gives 0644.
    const uint mode = m_fs.stat(source).mode & 0777;
    CopySystem system(m_fs);
    AtomicFile out(system);
    // The hidden file lies in the target's folder, so the commit is a rename within one folder.
    if (!out.create(FileName::encode(folderOf(target)), mode)) {
        closeSource();
        return fail(run,
                    QStringLiteral("Cannot write \"%1\": %2.").arg(shownTarget, out.errorText()));
    }
    // What is said of a hidden file that stays behind.
    const auto notRemoved = [&] {
        // Names the hidden file by its path, with the reason its removal failed.
        return QStringLiteral("\nThe unfinished copy \"%1\" cannot be removed: %2.")
            .arg(QDir::toNativeSeparators(FileName::decode(out.path())),
                 systemErrorText(out.removeError()));
    };

    // Ends a copy that will not be completed: the hidden file goes, the target stays as it was.
    auto abandon = [&](const QString &text) {
        // The source is closed first; the hidden file is then discarded, and the text grows by a
        // note only if it could not be removed.
        closeSource();
        QString message = text;
        if (!out.discard())
            message += notRemoved();
        return message;
    };

    // One buffer serves the whole copy; only the first got bytes of it are ever written.
    QByteArray piece(kPieceSize, Qt::Uninitialized);
    qint64 copied = 0;
    qint64 flushedTo = 0;
    for (;;) {
        // A cancel is reported as Cancelled, not Failed. A box appears only when the hidden file
        // stays behind, with the leading newline trimmed.
        if (run.cancelled()) {
            const QString leftover = abandon(QString());
            if (!leftover.isEmpty())
                fail(run, leftover.trimmed());
            return Step::Cancelled;
        }
        qint64 got = 0;
        const FileSystem::Result read = m_fs.read(in, piece.data(), kPieceSize, got);
        if (!read.ok()) {
            return fail(
                run,
                abandon(QStringLiteral("Cannot read \"%1\": %2.").arg(shownSource, read.reason)));
        }
        // A read of zero bytes is the end of the source.
        if (got == 0)
            break;
        if (!out.write(piece.constData(), got)) {
            return fail(
                run,
                abandon(
                    QStringLiteral("Cannot write \"%1\": %2.").arg(shownTarget, out.errorText())));
        }
        run.state.bytesDone += got;
        copied += got;
        // A big copy sends its data to the disk as it goes and lets go of the pages written,
        // instead of leaving gigabytes of dirty pages for the end; the rest of the system (the
        // window above all) stays responsive. Advice only: the sync of the commit decides.
        if (copied - flushedTo >= kFlushBehind) {
            (void)m_fs.flushBehind(out.handle(), flushedTo, copied - flushedTo);
            // The next flush window starts here. With 256 KiB pieces, the 32nd piece reaches 8
            // MiB, and bytes 0 to 8 MiB are handed to the disk.
            flushedTo = copied;
        }
        report(run, source);
    }
    // A copy that keeps the new time is still a whole copy: a failure here is not worth
    // abandoning it.
    (void)m_fs.copyTimes(in, out.handle());
    // The source is closed before the commit, since nothing more is read from it.
    closeSource();
    if (out.commit(FileName::encode(target)))
        return Step::Done;
    // Every failed step other than the rename leaves the target as it was; only the hidden file
    // may stay.
    if (out.failedStep() != AtomicFile::Step::Rename) {
        QString message =
            QStringLiteral("Cannot write \"%1\": %2.").arg(shownTarget, out.errorText());
        if (out.removeError() != 0)
            message += notRemoved();
        return fail(run, message);
    }
    // The rename that puts the copy in place failed, so the target is unchanged.
    QString message = QStringLiteral("Cannot put the copy in place as \"%1\": %2.")
                          .arg(shownTarget, out.errorText());
    // When the hidden copy could not be removed, its path is named so the operator can find it.
    if (out.removeError() != 0)
        message += QStringLiteral("\nThe copy is left as \"%1\": %2.")
                       .arg(QDir::toNativeSeparators(FileName::decode(out.path())),
                            systemErrorText(out.removeError()));
    return fail(run, message);
}

// Walks up from folder by appending "/..": from "/a/b" with "/a" above, the first stat misses and
// "/a/b/.." matches.
bool FileOps::liesWithin(const QString &folder, const FileSystem::Facts &above)
{
    // Up the real tree by "..", which the system resolves past any link: a way into the folder
    // through a link is found like the plain one.
    QString up = folder;
    // Holds the facts of the previous step, to recognise the root, whose ".." is itself.
    FileSystem::Facts last;
    // At most kMaxFolderDepth + 1 steps are taken; a deeper folder is taken as not inside.
    for (int depth = 0; depth <= kMaxFolderDepth; ++depth) {
        const FileSystem::Facts here = m_fs.stat(up);
        // A path that cannot be followed up ends the walk as "not inside".
        if (here.kind != FileSystem::Kind::Folder)
            return false;
        if (here.device == above.device && here.inode == above.inode)
            return true;
        // The check is skipped at depth 0 because last is not filled yet.
        if (depth > 0 && here.device == last.device && here.inode == last.inode)
            return false; // the root
        last = here;
        up += QStringLiteral("/..");
    }
    return false;
}

// The bytes a copy of path will write. Files give their size; folders give the sum of their
// children. Missing or other entries, unreadable folders and folders below kMaxFolderDepth add 0.
qint64 FileOps::treeSize(const QString &path, int depth)
{
    const FileSystem::Facts facts = m_fs.stat(path);
    if (facts.kind == FileSystem::Kind::File)
        return facts.size;
    // Depth here counts folders below the first source, the same limit copyFolder keeps.
    if (facts.kind != FileSystem::Kind::Folder || depth > kMaxFolderDepth)
        return 0;
    QStringList names;
    if (!m_fs.list(path, names).ok())
        return 0; // the copy itself tells what cannot be read
    qint64 size = 0;
    for (const QString &name : std::as_const(names))
        size += treeSize(joined(path, name), depth + 1);
    return size;
}

FileOps::Step FileOps::copyTree(const QString &source, const QString &target, Run &run)
{
    // way holds the facts of each folder being copied, from the top one down to the current one.
    QList<FileSystem::Facts> way;
    const Step step = copyFolder(source, target, run, way);
    // Only a finished copy, or one that made no folder, returns as it is.
    if (step == Step::Done || !m_fs.exists(target))
        return step;
    // All or nothing: the folder made for the copy goes again, with what was copied into it.
    const FileSystem::Result removed = m_fs.remove(target);
    if (!removed.ok()) {
        // This error is added to the one that ended the copy; the step returned stays the first
        // one.
        fail(run, QStringLiteral("The unfinished copy \"%1\" cannot be removed: %2.")
                      .arg(QDir::toNativeSeparators(target), removed.reason));
    }
    return step;
}

// Makes target, then copies each child in list order. Files go through copyInto and folders
// recurse, and the first child that is not Done ends the folder with that result.
FileOps::Step FileOps::copyFolder(const QString &source, const QString &target, Run &run,
                                  QList<FileSystem::Facts> &way)
{
    const QString shown = QDir::toNativeSeparators(source);
    const FileSystem::Facts from = m_fs.stat(source);
    // A link back to a folder above would make the copy endless.
    for (const FileSystem::Facts &above : std::as_const(way)) {
        if (above.device == from.device && above.inode == from.inode) {
            return fail(run, QStringLiteral("Cannot copy \"%1\": it leads back to a folder "
                                            "that holds it.")
                                 .arg(shown));
        }
    }
    // way.size() is the nesting depth: a folder 256 levels below the top one is refused.
    if (way.size() >= kMaxFolderDepth)
        return fail(run, QStringLiteral("Cannot copy \"%1\": folders nested too deep.").arg(shown));
    report(run, source);
    // The owner may always write into the copy while it is being made.
    const FileSystem::Result made = m_fs.makeFolder(target, (from.mode & 0777) | 0700);
    if (!made.ok()) {
        return fail(run, QStringLiteral("Cannot make the folder \"%1\": %2.")
                             .arg(QDir::toNativeSeparators(target), made.reason));
    }
    QStringList names;
    const FileSystem::Result listed = m_fs.list(source, names);
    // The folder made above is left for copyTree to remove.
    if (!listed.ok())
        return fail(run,
                    QStringLiteral("Cannot read the folder \"%1\": %2.").arg(shown, listed.reason));
    // Pushed before the children and popped after them, so only the folders above a child are
    // checked, not its siblings.
    way << from;
    for (const QString &name : std::as_const(names)) {
        if (run.cancelled())
            return Step::Cancelled;
        const QString child = joined(source, name);
        const QString childTarget = joined(target, name);
        Step step = Step::Failed;
        // Each child is looked at afresh: one that vanished since the listing, or that is neither
        // file nor folder, fails the copy.
        switch (m_fs.stat(child).kind) {
        case FileSystem::Kind::Folder:
            step = copyFolder(child, childTarget, run, way);
            break;
        case FileSystem::Kind::File:
            // Reported here because copyInto does not report a file before its first piece is
            // copied.
            report(run, child);
            step = copyInto(child, childTarget, run);
            break;
        case FileSystem::Kind::Missing:
        case FileSystem::Kind::Other:
            step = fail(run, QStringLiteral("Cannot copy \"%1\": only files and folders are "
                                            "copied.")
                                 .arg(QDir::toNativeSeparators(child)));
            break;
        }
        if (step != Step::Done)
            return step;
    }
    way.removeLast();
    return Step::Done;
}

// An empty list succeeds without a question. The question is asked once for all paths, before any
// is touched.
bool FileOps::DeleteFiles(const QStringList &sources, Options options)
{
    // AllowUndo sends the paths to the trash instead of removing them.
    const bool allowUndo = options.testFlag(Option::AllowUndo);
    Run run{QStringLiteral("Deleting files"), options, m_progress};
    if (sources.isEmpty())
        return true;
    if (run.askConfirmation && !m_questions.confirmDelete(sources, allowUndo))
        return false;
    run.state.files = int(sources.size());
    for (const QString &path : sources) {
        if (run.cancelled())
            return false;
        report(run, path);
        // A missing path fails the run; the paths before it stay deleted.
        if (!m_fs.exists(path)) {
            fail(run, QStringLiteral("Cannot delete \"%1\": %2.")
                          .arg(QDir::toNativeSeparators(path),
                               FileSystem::Result::fromErrno(ENOENT).reason));
            return false;
        }
        if (allowUndo) {
            if (trashOne(path, run) != Step::Done)
                return false;
        } else {
            const FileSystem::Result removed = m_fs.remove(path);
            if (!removed.ok()) {
                fail(run, QStringLiteral("Cannot delete \"%1\": %2.")
                              .arg(QDir::toNativeSeparators(path), removed.reason));
                return false;
            }
        }
        ++run.state.filesDone;
    }
    // An empty current name reports the finished totals.
    report(run, QString());
    return true;
}

// Moves path to the trash and checks that it arrived with a readable note. When the trash refuses,
// the operator is asked whether to delete it for good.
FileOps::Step FileOps::trashOne(const QString &path, Run &run)
{
    const QString shown = QDir::toNativeSeparators(path);
    QString inTrash;
    const FileSystem::Result trashed = m_fs.moveToTrash(path, inTrash);
    if (!trashed.ok()) {
        const QString text =
            QStringLiteral("Cannot move \"%1\" to the trash: %2.").arg(shown, trashed.reason);
        // Only the operator may turn a delete into one that cannot be undone.
        if (!run.askConfirmation)
            return fail(run, text);
        const Operator::Answer answer =
            m_operator.ask(text + QStringLiteral("\nDelete it for good? It cannot be restored."),
                           run.title, Operator::Icon::Warning, Operator::Answer::No);
        // Any answer but Yes cancels the run and leaves the file in place.
        if (answer != Operator::Answer::Yes)
            return Step::Cancelled;
        const FileSystem::Result removed = m_fs.remove(path);
        if (!removed.ok()) {
            return fail(run,
                        QStringLiteral("Cannot delete \"%1\": %2.").arg(shown, removed.reason));
        }
        return Step::Done;
    }
    // Arrived means: gone from its place, and in the files folder of a trash beside the note
    // that lets the desktop put it back.
    if (m_fs.exists(path)) {
        return fail(run, QStringLiteral("Cannot move \"%1\" to the trash: the file is still "
                                        "in its place.")
                             .arg(shown));
    }
    const QFileInfo where(inTrash);
    // The note belongs in the info folder beside the files folder: "…/files/x" has its note at
    // "…/files/../info/x.trashinfo".
    const QString note =
        QDir(where.absolutePath())
            .filePath(QStringLiteral("../info/%1.trashinfo").arg(where.fileName()));
    // A path that is not absolute, not in a folder named files, or missing its file or note does
    // not count as arrived.
    if (!where.isAbsolute() || where.dir().dirName() != QLatin1String("files") ||
        !m_fs.exists(inTrash) || !m_fs.exists(note)) {
        return fail(run, QStringLiteral("\"%1\" did not arrive in the trash; the system put it "
                                        "at \"%2\".")
                             .arg(shown, QDir::toNativeSeparators(where.absoluteFilePath())));
    }
    // The trash call writes the note after it has moved the file and does not look whether the
    // write went through: on a full disk the file would lie in the trash with a note that
    // cannot put it back. Such a file goes back to its place.
    if (!trashNoteComplete(note)) {
        const QString why = QStringLiteral("the note that lets the desktop put it back cannot be "
                                           "written (is the disk full?)");
        // Moved back without replacing, so anything put at the old path in the meantime is not
        // overwritten.
        const FileSystem::Result back = m_fs.renameNoReplace(inTrash, path);
        if (!back.ok()) {
            return fail(run, QStringLiteral("\"%1\" was moved to the trash as \"%2\", but %3, "
                                            "and it cannot be put back in its place: %4.")
                                 .arg(shown, QDir::toNativeSeparators(inTrash), why, back.reason));
        }
        // An empty note left in the trash stands for nothing: how its removal went changes
        // nothing for the file, which is back.
        (void)m_fs.remove(note);
        // The file is back in its place, yet this still ends the delete run as a failure.
        return fail(run, QStringLiteral("Cannot move \"%1\" to the trash: %2. The file stays in "
                                        "its place.")
                             .arg(shown, why));
    }
    return Step::Done;
}

// True only when the note can be read and has the trash-note header, a Path line and a
// DeletionDate line, and ends in a newline. An empty note or one cut off mid-line fails.
bool FileOps::trashNoteComplete(const QString &note)
{
    int fd = -1;
    if (!m_fs.openRead(note, fd).ok())
        return false;
    QByteArray text;
    QByteArray piece(kTrashNoteMax, Qt::Uninitialized);
    bool readWell = true;
    // Reading goes on while the text is at most kTrashNoteMax long, so a long note is read only up
    // to about twice that size.
    while (text.size() <= kTrashNoteMax) {
        qint64 got = 0;
        if (!m_fs.read(fd, piece.data(), piece.size(), got).ok()) {
            readWell = false;
            break;
        }
        if (got == 0)
            break;
        text.append(piece.constData(), got);
    }
    // Only read from: a failed close loses nothing.
    (void)m_fs.close(fd);
    // Checks the text that was read; a note that could not be read fully counts as incomplete.
    return readWell && text.startsWith("[Trash Info]\n") && text.contains("\nPath=") &&
           text.contains("\nDeletionDate=") && text.endsWith('\n');
}

// The i-th source gets the i-th target. Renames stop at the first failure; the ones before it stay
// done.
bool FileOps::RenameFiles(const QStringList &sources, const QStringList &targets, Options options)
{
    Run run{QStringLiteral("Renaming files"), options, m_progress};
    // Lists of different lengths fail before any file is renamed.
    if (sources.size() != targets.size()) {
        fail(run, QStringLiteral("Cannot rename: %1 files were given %2 new names.")
                      .arg(sources.size())
                      .arg(targets.size()));
        return false;
    }
    run.state.files = int(sources.size());
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const QString &source = sources.at(i);
        const QString &target = targets.at(i);
        const QString shownSource = QDir::toNativeSeparators(source);
        const QString shownTarget = QDir::toNativeSeparators(target);
        report(run, source);
        if (!m_fs.exists(source)) {
            fail(run, QStringLiteral("Cannot rename \"%1\": %2.")
                          .arg(shownSource, FileSystem::Result::fromErrno(ENOENT).reason));
            return false;
        }
        // Paths that are the same once cleaned, such as "d/./a" and "d/a", are not renamed but
        // still count as done.
        if (QDir::cleanPath(source) != QDir::cleanPath(target)) {
            // Never overwrites: an existing target gives EEXIST, reported by its name alone.
            const FileSystem::Result renamed = m_fs.renameNoReplace(source, target);
            if (renamed.error == EEXIST) {
                fail(run, QStringLiteral("Cannot rename \"%1\" to \"%2\": a file with that name "
                                         "exists already.")
                              .arg(shownSource, nameOf(target)));
                return false;
            }
            if (!renamed.ok()) {
                fail(run, QStringLiteral("Cannot rename \"%1\" to \"%2\": %3.")
                              .arg(shownSource, shownTarget, renamed.reason));
                return false;
            }
        }
        ++run.state.filesDone;
    }
    report(run, QString());
    return true;
}

// ---- path lists ----

QByteArray FileOps::PathList(const QStringList &paths)
{
    // Each path is encoded and ended by a NUL, and one more NUL ends the list: ["a", "b"] gives
    // "a\0b\0\0". An empty list gives a single NUL.
    QByteArray list;
    for (const QString &path : paths) {
        list += FileName::encode(path);
        list += '\0';
    }
    list += '\0';
    return list;
}

QStringList FileOps::splitPathList(QByteArray text)
{
    // Completed as the operations take a single text: it ends in two NULs.
    if (!text.endsWith('\0'))
        text += '\0';
    // Two trailing NULs are ensured: "a\0b" becomes "a\0b\0" and then "a\0b\0\0".
    if (text.size() < 2 || text.at(text.size() - 2) != '\0')
        text += '\0';
    QStringList paths;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = text.indexOf('\0', start);
        // An empty entry, where two NULs meet, ends the list: "a\0\0b\0\0" gives only "a". An
        // empty text gives no paths.
        if (end <= start)
            break;
        paths << FileName::decode(text.mid(start, end - start));
        start = end + 1;
    }
    return paths;
}
