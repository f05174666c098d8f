#include "FakeFileSystem.h"
#include "files/FileOps.h"
#include "support/ScriptedOperator.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Copy, move, delete and rename: the questions before a file is replaced or deleted, what is on
// disk afterwards (never a half file), and the errors told when the file system refuses.
class TestFileOps : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void copyIntoFolder_data();
    void copyIntoFolder();
    void copyCancelledHalfwayLeavesNoHalfFile();
    void longCopyIsWhole();
    void copyFaults_data();
    void copyFaults();
    void faultsOfTheRealSystem_data();
    void faultsOfTheRealSystem();
    void move_data();
    void move();
    void folders_data();
    void folders();
    void deleteFiles_data();
    void deleteFiles();
    void longNames_data();
    void longNames();
    void deleteOnAnotherFileSystem();
    void rename_data();
    void rename();
    void pathList_data();
    void pathList();
};

namespace {

using Replace = FileQuestions::Replace;


// A work folder with the folders "src" and "dst"; the files a, b and c in src hold "new a", ...
struct Fixture
{
    QTemporaryDir work;
    QString src = work.filePath(QStringLiteral("src"));
    QString dst = work.filePath(QStringLiteral("dst"));
    ScriptedOperator op;
    ScriptedQuestions questions;
    FakeFileSystem fs;
    FileOps ops{op, questions, fs};

    Fixture()
    {
        QDir(work.path()).mkpath(QStringLiteral("src"));
        QDir(work.path()).mkpath(QStringLiteral("dst"));
        for (const char *name : {"a", "b", "c"})
            put(src, name, QByteArray("new ") + name);
    }

    static void put(const QString &folder, const QString &name, const QByteArray &content)
    {
        QFile f(QDir(folder).filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size() || !f.flush())
            qFatal("cannot write %s", qPrintable(name));
    }

    static QByteArray content(const QString &folder, const QString &name)
    {
        QFile f(QDir(folder).filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
    }

    // Everything in a folder, hidden files included: a half copy would show here.
    static QStringList entries(const QString &folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }

    QStringList sources(const QString &names) const
    {
        QStringList paths;
        for (QChar c : names)
            paths << QDir(src).filePath(c);
        return paths;
    }
};

// Progress that asks to stop once some bytes have been copied.
class CancellingProgress : public FileProgress
{
public:
    QList<State> seen;
    void report(const State &state) override
    {
        seen << state;
        if (state.bytesDone > 0)
            cancel();
    }
};

// The user without rights that a child of a test run as root becomes.
constexpr uid_t kNobody = 65534;

// Gives path and everything under it to the user nobody.
bool giveToNobody(const QString &path)
{
    if (::lchown(QFile::encodeName(path).constData(), kNobody, kNobody) != 0)
        return false;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (::lchown(QFile::encodeName(it.next()).constData(), kNobody, kNobody) != 0)
            return false;
    }
    return true;
}

bool writeAll(int fd, QByteArray bytes)
{
    while (!bytes.isEmpty()) {
        const ssize_t n = ::write(fd, bytes.constData(), size_t(bytes.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove(0, n);
    }
    return true;
}

// What an operation did in a child process.
struct ChildRun
{
    bool ran = false; // the operation ran and the child reported back
    QString cannot;   // why the child could not run it as asked
    bool ok = false;  // the operation's result
    QStringList told; // the messages of its operator
};

// Runs operation in a forked child of this test process, so that what it changes of the process
// ends with the child: room is the file-size limit in bytes (-1: none), beyond which a write
// fails (EFBIG) as the program, which ignores the limit's signal, sees it; withoutRights: a child
// of a test run as root gives the tree to the user nobody and becomes that user, so that the
// permission bits bind it as they bind an operator. The test process runs on one thread: the
// child may use anything.
ChildRun runInChild(qint64 room, bool withoutRights, const QString &tree,
                    const std::function<bool()> &operation, const ScriptedOperator &op)
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return {};
    }
    if (pid == 0) {
        ::close(ends[0]);
        auto cannot = [&](const char *what) {
            const QByteArray why = QByteArray("!") + what + ": " + std::strerror(errno);
            ::_exit(writeAll(ends[1], why) ? 0 : 1);
        };
        if (withoutRights && ::geteuid() == 0) {
            if (!giveToNobody(tree))
                cannot("the work folder cannot be given to nobody");
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                cannot("root's rights cannot be dropped");
        }
        std::signal(SIGXFSZ, SIG_IGN);
        if (room >= 0) {
            const rlimit limit{rlim_t(room), rlim_t(room)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                cannot("the file-size limit cannot be set");
        }
        const bool ok = operation();
        const QByteArray report =
            QByteArray(ok ? "1" : "0") + op.messages().join(QChar(0)).toUtf8();
        ::_exit(writeAll(ends[1], report) ? 0 : 1);
    }
    ::close(ends[1]);
    QByteArray report;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        report.append(buffer, n);
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ChildRun run;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.isEmpty())
        return run;
    if (report.startsWith('!')) {
        run.cannot = QString::fromUtf8(report.mid(1));
        return run;
    }
    run.ran = true;
    run.ok = report.startsWith('1');
    if (report.size() > 1)
        run.told = QString::fromUtf8(report.mid(1)).split(QChar(0));
    return run;
}

} // namespace

void TestFileOps::copyIntoFolder_data()
{
    QTest::addColumn<QString>("sources");  // names in src
    QTest::addColumn<QString>("existing"); // names that dst holds already, as "old x"
    QTest::addColumn<QList<Replace>>("answers");
    QTest::addColumn<bool>("ask");       // the switch "ask for confirmation"
    QTest::addColumn<QString>("result"); // per source: N new content, O old content
    QTest::addColumn<int>("asked");
    QTest::addColumn<bool>("ok");

    using L = QList<Replace>;
    QTest::newRow("nothing in the way") << "ab"
                                        << "" << L{} << true << "NN" << 0 << true;
    QTest::newRow("replace") << "a"
                             << "a" << L{Replace::Replace} << true << "N" << 1 << true;
    QTest::newRow("skip") << "a"
                          << "a" << L{Replace::Skip} << true << "O" << 1 << true;
    QTest::newRow("cancel") << "a"
                            << "a" << L{Replace::Cancel} << true << "O" << 1 << false;
    QTest::newRow("no confirmation replaces") << "a"
                                              << "a" << L{} << false << "N" << 0 << true;
    QTest::newRow("replace for all")
        << "abc"
        << "abc" << L{Replace::ReplaceAll} << true << "NNN" << 1 << true;
    QTest::newRow("skip for all") << "abc"
                                  << "abc" << L{Replace::SkipAll} << true << "OOO" << 1 << true;
    QTest::newRow("only same names asked") << "abc"
                                           << "b" << L{Replace::Skip} << true << "NON" << 1 << true;
    QTest::newRow("skip, replace, cancel")
        << "abc"
        << "abc" << L{Replace::Skip, Replace::Replace, Replace::Cancel} << true << "ONO" << 3
        << false;
}

void TestFileOps::copyIntoFolder()
{
    QFETCH(QString, sources);
    QFETCH(QString, existing);
    QFETCH(QList<Replace>, answers);
    QFETCH(bool, ask);
    QFETCH(QString, result);
    QFETCH(int, asked);
    QFETCH(bool, ok);

    Fixture f;
    for (QChar c : existing)
        Fixture::put(f.dst, c, QByteArray("old ") + c.toLatin1());
    f.questions.replaceAnswers.assign(answers.begin(), answers.end());

    QCOMPARE(
        f.ops.CopyFiles(
            f.sources(sources), f.dst,
            FileOps::Options(FileOps::Interactive).setFlag(FileOps::Option::AskConfirmation, ask)),
        ok);

    for (int i = 0; i < sources.size(); ++i) {
        const QString name = sources.at(i);
        const QByteArray expected =
            (result.at(i) == 'N' ? QByteArray("new ") : QByteArray("old ")) + name.toLatin1();
        QCOMPARE(Fixture::content(f.dst, name), expected);
        QCOMPARE(Fixture::content(f.src, name), QByteArray("new ") + name.toLatin1());
    }
    QCOMPARE(f.questions.replaceAsked.size(), asked);
    QVERIFY(f.op.messages().isEmpty());
    // Nothing but the files themselves: no hidden copy left behind.
    QStringList names;
    for (QChar c : sources + existing)
        if (!names.contains(c))
            names << c;
    names.sort();
    QCOMPARE(Fixture::entries(f.dst), names);
}

void TestFileOps::copyCancelledHalfwayLeavesNoHalfFile()
{
    Fixture f;
    // Several pieces long, so that the copy is cancelled after its first piece.
    const QByteArray big(3 * 1024 * 1024, 'x');
    Fixture::put(f.src, QStringLiteral("big"), big);
    Fixture::put(f.dst, QStringLiteral("big"), "old big");
    f.questions.replaceAnswers = {Replace::Replace};
    CancellingProgress progress;
    f.ops.setProgress(&progress);

    QVERIFY(!f.ops.CopyFiles({QDir(f.src).filePath("big")}, f.dst, FileOps::Interactive));

    QVERIFY(!progress.seen.isEmpty());
    QVERIFY(progress.seen.last().bytesDone > 0);
    QVERIFY(progress.seen.last().bytesDone < big.size());
    QCOMPARE(progress.seen.last().bytes, qint64(big.size()));
    QCOMPARE(Fixture::content(f.dst, "big"), QByteArray("old big"));
    QCOMPARE(Fixture::entries(f.dst), QStringList{"big"});
    QVERIFY(f.op.messages().isEmpty());
}

void TestFileOps::longCopyIsWhole()
{
    Fixture f;
    // Longer than the steps in which a long copy goes to the disk, and not a multiple of them.
    QByteArray data(21 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char((i * 7 + i / 4093) & 0xff);
    Fixture::put(f.src, QStringLiteral("long"), data);

    QVERIFY(f.ops.CopyFiles({QDir(f.src).filePath("long")}, f.dst, FileOps::Interactive));

    QCOMPARE(Fixture::content(f.dst, "long"), data);
    QCOMPARE(Fixture::entries(f.dst), QStringList{"long"});
}

void TestFileOps::copyFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("showErrors");
    QTest::addColumn<QString>("expected"); // the error told names this

    QTest::newRow("folder without the right to write") << "deny" << true << "Permission denied";
    QTest::newRow("disk full") << "full" << true << "No space left on device";
    QTest::newRow("close fails") << "close" << true << "Input/output error";
    QTest::newRow("errors not shown") << "full" << false << "";
}

void TestFileOps::copyFaults()
{
    QFETCH(QString, fault);
    QFETCH(bool, showErrors);
    QFETCH(QString, expected);

    Fixture f;
    if (fault == "deny")
        f.fs.writeDeniedIn = f.dst;
    else if (fault == "full")
        f.fs.writeLimit = 2;
    else
        f.fs.failClose = true;

    QVERIFY(!f.ops.CopyFiles(
        f.sources("a"), f.dst,
        FileOps::Options(FileOps::Interactive).setFlag(FileOps::Option::ShowErrors, showErrors)));

    QCOMPARE(Fixture::entries(f.dst), QStringList{});
    const QStringList messages = f.op.messages();
    if (!showErrors) {
        QVERIFY(messages.isEmpty());
        return;
    }
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().contains(expected), qPrintable(messages.first()));
    // The message names the file or the folder that failed.
    QVERIFY2(messages.first().contains(fault == "deny" ? f.dst : QDir(f.dst).filePath("a")),
             qPrintable(messages.first()));
}

void TestFileOps::faultsOfTheRealSystem_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<Fault>("fault");
    // The one message told ({src} and {dst} stand for the folders); empty: the operation
    // succeeds.
    QTest::addColumn<QString>("told");

    const QString tooLarge = QStringLiteral("Cannot write \"{dst}/a\": File too large.");
    // A file that cannot go to the trash is kept unless the operator says otherwise (the
    // script gives no answer: the file stays).
    const QString forGood = QStringLiteral("\nDelete it for good? It cannot be restored.");
    const QString noteLost =
        QStringLiteral("Cannot move \"{src}/a\" to the trash: File too large.") + forGood;
    QTest::newRow("copy onto a full disk, halfway") << Operation::Copy << Fault::Full << tooLarge;
    QTest::newRow("move to another file system onto a full disk, halfway")
        << Operation::MoveAcross << Fault::Full << tooLarge;
    QTest::newRow("delete with a full disk: the trash's note is not written")
        << Operation::Delete << Fault::Full << noteLost;
    QTest::newRow("copy into a folder without the right to write")
        << Operation::Copy << Fault::Denied
        << QStringLiteral("Cannot write \"{dst}/a\": Permission denied.");
    QTest::newRow("move into a folder without the right to write")
        << Operation::Move << Fault::Denied
        << QStringLiteral("Cannot move \"{src}/a\" to \"{dst}/a\": Permission denied.");
    QTest::newRow("delete from a folder without the right to write")
        << Operation::Delete << Fault::Denied
        << QStringLiteral("Cannot move \"{src}/a\" to the trash: Permission denied.") + forGood;
    // A running program's file cannot be written (ETXTBSY), but the operations never write into
    // a target: a copy is renamed into place, the program goes on with the file it started.
    QTest::newRow("copy onto a running program") << Operation::Copy << Fault::Held << QString();
    QTest::newRow("move onto a running program") << Operation::Move << Fault::Held << QString();
    QTest::newRow("delete a running program") << Operation::Delete << Fault::Held << QString();
}

void TestFileOps::faultsOfTheRealSystem()
{
    // The system's own faults, as the file panel runs the operations: a file-size limit in a
    // child process stands for a full disk, a child without root's rights meets a folder it may
    // not write into, a small program runs from the target. A failure is told with the file and
    // the system's reason, leaves no part of a copy and the source whole.
    QFETCH(Operation, operation);
    QFETCH(Fault, fault);
    QFETCH(QString, told);
#if defined(__SANITIZE_THREAD__)
    if (fault != Fault::Held)
        QSKIP("the thread sanitizer keeps a thread of its own: the test process is not forked");
#endif
    Fixture f;
    const QString data = f.work.filePath(QStringLiteral("home/.local/share"));
    qputenv("HOME", QFile::encodeName(f.work.filePath(QStringLiteral("home"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    const bool deleting = operation == Operation::Delete;
    const QString a = QDir(f.src).filePath("a");
    const QString target = QDir(f.dst).filePath("a");
    // Three pieces of a copy long: a disk that fills after the first piece stops it halfway.
    QByteArray source(600 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < source.size(); ++i)
        source[i] = char('a' + i % 23);
    Fixture::put(f.src, "a", source);
    QByteArray old("old a");
    if (!deleting)
        Fixture::put(f.dst, "a", old);
    f.questions.replaceAnswers = {Replace::Replace};
    f.questions.deleteAnswer = true;
    if (operation == Operation::MoveAcross)
        f.fs.otherFileSystems = {f.dst};
    // As the panel calls them.
    auto operate = [&] {
        if (deleting)
            return f.ops.DeleteFiles({a}, FileOps::Interactive);
        if (operation == Operation::Copy)
            return f.ops.CopyFiles({a}, f.dst, FileOps::Interactive);
        return f.ops.MoveFiles({a}, f.dst, FileOps::Interactive);
    };

    bool ok = false;
    QStringList messages;
    if (fault == Fault::Held) {
        const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
        QVERIFY(!sleep.isEmpty());
        const QString program = deleting ? a : target;
        QVERIFY(QFile::remove(program));
        QVERIFY(QFile::copy(sleep, program));
        QVERIFY(
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        (deleting ? source : old) = Fixture::content(deleting ? f.src : f.dst, "a");
        QProcess running;
        running.start(program, {QStringLiteral("60")});
        QVERIFY(running.waitForStarted());
        // The file is held: the system refuses to write into it.
        const int fd = ::open(QFile::encodeName(program).constData(), O_WRONLY | O_CLOEXEC);
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        QCOMPARE(fd, -1);
        QCOMPARE(error, ETXTBSY);
        ok = operate();
        messages = f.op.messages();
        QCOMPARE(running.state(), QProcess::Running);
        running.kill();
        QVERIFY(running.waitForFinished());
    } else {
        const bool denied = fault == Fault::Denied;
        const QString closed = deleting ? f.src : f.dst;
        if (denied)
            QVERIFY(QFile::setPermissions(closed, QFile::ReadOwner | QFile::ExeOwner |
                                                      QFile::ReadGroup | QFile::ExeGroup |
                                                      QFile::ReadOther | QFile::ExeOther));
        const qint64 room = denied ? -1 : deleting ? 0 : 300 * 1024;
        const ChildRun child = runInChild(room, denied, f.work.path(), operate, f.op);
        if (denied)
            QVERIFY(QFile::setPermissions(closed,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        if (!child.cannot.isEmpty())
            QSKIP(qPrintable(child.cannot));
        QVERIFY(child.ran);
        ok = child.ok;
        messages = child.told;
    }

    const QString trash = data + QStringLiteral("/Trash");
    if (told.isEmpty()) {
        QVERIFY2(ok, qPrintable(messages.join('\n')));
        QVERIFY(messages.isEmpty());
        QCOMPARE(Fixture::entries(f.src), operation != Operation::Copy
                                              ? (QStringList{"b", "c"})
                                              : (QStringList{"a", "b", "c"}));
        if (deleting) {
            QCOMPARE(Fixture::entries(trash + "/files"), QStringList{"a"});
            QCOMPARE(Fixture::content(trash + "/files", "a"), source);
        } else {
            QCOMPARE(Fixture::entries(f.dst), QStringList{"a"});
            QCOMPARE(Fixture::content(f.dst, "a"), source);
        }
        return;
    }
    told.replace(QLatin1String("{src}"), QDir::toNativeSeparators(f.src));
    told.replace(QLatin1String("{dst}"), QDir::toNativeSeparators(f.dst));
    QVERIFY(!ok);
    QCOMPARE(messages, QStringList{told});
    QCOMPARE(Fixture::entries(f.dst), deleting ? QStringList{} : QStringList{"a"});
    if (!deleting)
        QCOMPARE(Fixture::content(f.dst, "a"), old);
    QCOMPARE(Fixture::entries(f.src), (QStringList{"a", "b", "c"}));
    QCOMPARE(Fixture::content(f.src, "a"), source);
    QCOMPARE(Fixture::entries(trash + "/files"), QStringList{});
    QCOMPARE(Fixture::entries(trash + "/info"), QStringList{});
}

void TestFileOps::move_data()
{
    QTest::addColumn<bool>("otherFileSystem");
    QTest::addColumn<bool>("sourceStuck"); // the source cannot be removed after its copy

    QTest::newRow("same file system") << false << false;
    QTest::newRow("another file system") << true << false;
    QTest::newRow("another file system, source stuck") << true << true;
}

void TestFileOps::move()
{
    QFETCH(bool, otherFileSystem);
    QFETCH(bool, sourceStuck);

    Fixture f;
    if (otherFileSystem)
        f.fs.otherFileSystems = {f.dst};
    if (sourceStuck)
        f.fs.denyRemove = QDir(f.src).filePath("b");

    QCOMPARE(f.ops.MoveFiles(f.sources("ab"), f.dst, FileOps::Interactive), !sourceStuck);

    QCOMPARE(f.fs.crossRenames > 0, otherFileSystem);
    QCOMPARE(Fixture::entries(f.dst), (QStringList{"a", "b"}));
    QCOMPARE(Fixture::content(f.dst, "a"), QByteArray("new a"));
    QCOMPARE(Fixture::content(f.dst, "b"), QByteArray("new b"));
    // Nothing lost: a source that could not be removed is still there, and said so.
    QCOMPARE(Fixture::entries(f.src), sourceStuck ? (QStringList{"b", "c"}) : QStringList{"c"});
    if (sourceStuck) {
        QCOMPARE(f.op.messages().size(), 1);
        QVERIFY2(f.op.messages().first().contains("cannot be removed"),
                 qPrintable(f.op.messages().first()));
    } else {
        QVERIFY(f.op.messages().isEmpty());
    }
}

void TestFileOps::folders_data()
{
    QTest::addColumn<bool>("move");
    QTest::addColumn<bool>("otherFileSystem");
    QTest::addColumn<QString>("fault"); // "", "full", "into itself"
    QTest::addColumn<bool>("ok");

    QTest::newRow("copy") << false << false << "" << true;
    QTest::newRow("copy, disk fills") << false << false << "full" << false;
    QTest::newRow("move") << true << false << "" << true;
    QTest::newRow("move to another file system") << true << true << "" << true;
    QTest::newRow("move to another file system, disk fills") << true << true << "full" << false;
    QTest::newRow("copy into itself") << false << false << "into itself" << false;
    QTest::newRow("copy into itself through a link")
        << false << false << "into itself through a link" << false;
}

void TestFileOps::folders()
{
    QFETCH(bool, move);
    QFETCH(bool, otherFileSystem);
    QFETCH(QString, fault);
    QFETCH(bool, ok);

    Fixture f;
    // src/tree: x, sub/y, sub/deeper/z
    const QString tree = QDir(f.src).filePath("tree");
    QVERIFY(QDir().mkpath(tree + "/sub/deeper"));
    Fixture::put(tree, "x", "xxx");
    Fixture::put(tree + "/sub", "y", "yy");
    Fixture::put(tree + "/sub/deeper", "z", "z");
    if (otherFileSystem)
        f.fs.otherFileSystems = {f.dst};
    if (fault == "full")
        f.fs.writeLimit = 4; // x goes, y does not
    const bool intoItself = fault.startsWith("into itself");
    QString into = intoItself ? tree + "/sub" : f.dst;
    if (fault == "into itself through a link") {
        into = f.work.filePath("link");
        QVERIFY(QFile::link(tree + "/sub", into));
    }

    const QStringList sources{tree};
    QCOMPARE(move ? f.ops.MoveFiles(sources, into, FileOps::Interactive)
                  : f.ops.CopyFiles(sources, into, FileOps::Interactive),
             ok);

    QCOMPARE(f.fs.crossRenames > 0, otherFileSystem);
    const QString copy = QDir(into).filePath("tree");
    if (ok) {
        QCOMPARE(Fixture::entries(copy), (QStringList{"sub", "x"}));
        QCOMPARE(Fixture::entries(copy + "/sub"), (QStringList{"deeper", "y"}));
        QCOMPARE(Fixture::content(copy, "x"), QByteArray("xxx"));
        QCOMPARE(Fixture::content(copy + "/sub", "y"), QByteArray("yy"));
        QCOMPARE(Fixture::content(copy + "/sub/deeper", "z"), QByteArray("z"));
        QVERIFY(f.op.messages().isEmpty());
    } else {
        // Nothing half done: no part of the copy, the source whole.
        QCOMPARE(Fixture::entries(into), intoItself ? (QStringList{"deeper", "y"}) : QStringList{});
        QCOMPARE(f.op.messages().size(), 1);
        if (intoItself) {
            QCOMPARE(f.op.messages().first(),
                     QStringLiteral("Cannot copy the folder \"%1\" into itself.").arg(tree));
        }
    }
    const bool sourceKept = !ok || !move;
    QCOMPARE(QFileInfo::exists(tree), sourceKept);
    if (sourceKept) {
        QCOMPARE(Fixture::content(tree, "x"), QByteArray("xxx"));
        QCOMPARE(Fixture::content(tree + "/sub", "y"), QByteArray("yy"));
        QCOMPARE(Fixture::content(tree + "/sub/deeper", "z"), QByteArray("z"));
    }
}

void TestFileOps::deleteFiles_data()
{
    QTest::addColumn<bool>("allowUndo");
    QTest::addColumn<bool>("ask");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("gone");
    QTest::addColumn<bool>("inTrash");

    QTest::newRow("to the trash") << true << true << true << true << true;
    QTest::newRow("refused") << true << true << false << false << false;
    QTest::newRow("for good") << false << true << true << true << false;
    QTest::newRow("without asking") << true << false << false << true << true;
}

void TestFileOps::deleteFiles()
{
    QFETCH(bool, allowUndo);
    QFETCH(bool, ask);
    QFETCH(bool, answer);
    QFETCH(bool, gone);
    QFETCH(bool, inTrash);

    Fixture f;
    // A desktop whose data folder does not exist yet, on the files' own file system, so that
    // the trash used is the one in the data folder.
    const QString data = f.work.filePath(QStringLiteral("home/.local/share"));
    qputenv("HOME", QFile::encodeName(f.work.filePath(QStringLiteral("home"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    f.questions.deleteAnswer = answer;

    QCOMPARE(
        f.ops.DeleteFiles(f.sources("ab"), FileOps::Options(FileOps::Interactive)
                                               .setFlag(FileOps::Option::AllowUndo, allowUndo)
                                               .setFlag(FileOps::Option::AskConfirmation, ask)),
        gone);

    QCOMPARE(f.questions.deleteAsked.size(), ask ? 1 : 0);
    if (ask)
        QCOMPARE(f.questions.deleteAsked.first(), f.sources("ab"));
    QCOMPARE(Fixture::entries(f.src), gone ? QStringList{"c"} : (QStringList{"a", "b", "c"}));
    const QString trash = data + QStringLiteral("/Trash");
    QCOMPARE(Fixture::entries(trash + "/files"), inTrash ? (QStringList{"a", "b"}) : QStringList{});
    if (inTrash) {
        QCOMPARE(Fixture::entries(trash + "/info"), (QStringList{"a.trashinfo", "b.trashinfo"}));
        QCOMPARE(Fixture::content(trash + "/files", "a"), QByteArray("new a"));
    }
    QVERIFY(f.op.messages().isEmpty());
}

void TestFileOps::longNames_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("name");

    const auto bytes = [](int size, const char *letter = "p") {
        QString name =
            QString::fromUtf8(QByteArray(letter).repeated((size - 3) / int(std::strlen(letter))));
        name += QStringLiteral(".nc");
        if (QFile::encodeName(name).size() != size)
            qFatal("a name of %d bytes was not made", size);
        return name;
    };
    for (int size : {240, 245, 250, 255}) {
        const QByteArray n = QByteArray::number(size);
        QTest::newRow("copy, " + n + " bytes") << Operation::Copy << bytes(size);
        QTest::newRow("move to another file system, " + n + " bytes")
            << Operation::MoveAcross << bytes(size);
    }
    for (int size : {240, 245, 246, 250, 252, 255}) {
        QTest::newRow("delete, " + QByteArray::number(size) + " bytes")
            << Operation::Delete << bytes(size);
    }
    QTest::newRow("delete, 251 bytes in two-byte letters")
        << Operation::Delete << bytes(251, "\xc3\xa4");
}

void TestFileOps::longNames()
{
    // Names as long as the system allows, on the real file system, as the panel runs the
    // operations. A copy's hidden name must fit beside them; a file whose trash note's name
    // would be too long gets a shorter name inside the trash, and its note the full path, so
    // that a restore gives it its own name back.
    QFETCH(Operation, operation);
    QFETCH(QString, name);

    Fixture f;
    const QString data = f.work.filePath(QStringLiteral("home/.local/share"));
    qputenv("HOME", QFile::encodeName(f.work.filePath(QStringLiteral("home"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    const QString trash = data + QStringLiteral("/Trash");
    const QByteArray program("N1 G0 X0\r\nN2 M30\r\n");
    Fixture::put(f.src, name, program);
    const QString source = QDir(f.src).filePath(name);

    // A move across file systems: to the memory file system where there is one, else the
    // fake's refusal of the rename stands for it.
    QTemporaryDir shm(QStringLiteral("/dev/shm/dorvane-XXXXXX"));
    QString dst = f.dst;
    if (operation == Operation::MoveAcross) {
        struct stat here
        {
        }, there{};
        if (shm.isValid() && ::stat(QFile::encodeName(f.src).constData(), &here) == 0 &&
            ::stat(QFile::encodeName(shm.path()).constData(), &there) == 0 &&
            here.st_dev != there.st_dev)
            dst = shm.path();
        else
            f.fs.otherFileSystems = {f.dst};
    }
    f.questions.deleteAnswer = true;

    bool ok = false;
    switch (operation) {
    case Operation::Copy:
        ok = f.ops.CopyFiles({source}, dst, FileOps::Interactive);
        break;
    case Operation::Move:
    case Operation::MoveAcross:
        ok = f.ops.MoveFiles({source}, dst, FileOps::Interactive);
        break;
    case Operation::Delete:
        ok = f.ops.DeleteFiles({source}, FileOps::Interactive);
        break;
    }

    if (operation != Operation::Delete) {
        QVERIFY2(ok, qPrintable(f.op.messages().join('\n')));
        QVERIFY(f.op.messages().isEmpty());
        QCOMPARE(Fixture::entries(dst), QStringList{name});
        QCOMPARE(Fixture::content(dst, name), program);
        QCOMPARE(QFileInfo::exists(source), operation == Operation::Copy);
        return;
    }
    QVERIFY2(ok, qPrintable(f.op.messages().join('\n')));
    QVERIFY(f.op.messages().isEmpty());
    QVERIFY(!QFileInfo::exists(source));
    const QStringList inTrash = Fixture::entries(trash + "/files");
    QCOMPARE(inTrash.size(), 1);
    const QString stored = inTrash.first();
    const qsizetype noteName =
        QFile::encodeName(stored).size() + qsizetype(sizeof(".trashinfo")) - 1;
    QVERIFY2(noteName <= 255, qPrintable(stored));
    // Shortened only where the note's name would not fit.
    QCOMPARE(stored == name, QFile::encodeName(name).size() + 10 <= 255);
    QCOMPARE(Fixture::entries(trash + "/info"), QStringList{stored + ".trashinfo"});
    QCOMPARE(Fixture::content(trash + "/files", stored), program);
    const QByteArray note = Fixture::content(trash + "/info", stored + ".trashinfo");
    QByteArray path;
    for (const QByteArray &line : note.split('\n')) {
        if (line.startsWith("Path="))
            path = QByteArray::fromPercentEncoding(line.mid(5));
    }
    QCOMPARE(QString::fromUtf8(path), source);
    // The desktop's restore: the file back where its note says, under its own name.
    QVERIFY(QFile::rename(QDir(trash + "/files").filePath(stored), QString::fromUtf8(path)));
    QVERIFY(Fixture::entries(f.src).contains(name));
    QCOMPARE(Fixture::content(f.src, name), program);
}

void TestFileOps::deleteOnAnotherFileSystem()
{
    // A file on another file system than the user's data folder cannot be renamed into the home
    // trash: it goes to the trash at the top of its own file system, with a note that finds it.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    QTemporaryDir there(QStringLiteral("/dev/shm/dorvane-XXXXXX"));
    struct stat here
    {
    }, shm{};
    if (!there.isValid() || ::stat(QFile::encodeName(data.path()).constData(), &here) != 0 ||
        ::stat(QFile::encodeName(there.path()).constData(), &shm) != 0 || here.st_dev == shm.st_dev)
        QSKIP("no memory file system apart from the temporary folder");
    const QString top = QStringLiteral("/dev/shm/.Trash-%1").arg(::getuid());
    const bool topMade = !QFileInfo::exists(top);
    const QString name = QFileInfo(there.path()).fileName() + ".nc";
    const QString file = there.filePath(name);
    put(file, "N1 M30\r\n");
    ScriptedOperator op;
    ScriptedQuestions questions;
    questions.deleteAnswer = true;
    FileOps ops(op, questions);

    const bool ok = ops.DeleteFiles({file}, FileOps::Interactive);

    const QByteArray inTrash = content(top + "/files/" + name);
    const QByteArray note = content(top + "/info/" + name + ".trashinfo");
    QFile::remove(top + "/files/" + name);
    QFile::remove(top + "/info/" + name + ".trashinfo");
    if (topMade)
        QDir(top).removeRecursively();
    QVERIFY2(ok, qPrintable(op.messages().join('\n')));
    QVERIFY(!QFileInfo::exists(file));
    QCOMPARE(inTrash, QByteArray("N1 M30\r\n"));
    QVERIFY2(note.contains("\nPath=" + QFile::encodeName(file) + "\n"), note.constData());
    QVERIFY(!QFileInfo::exists(data.filePath("Trash/files/" + name)));
}

void TestFileOps::rename_data()
{
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("message"); // part of the error told; empty: none

    QTest::newRow("free name") << "d" << true << QStringList{"b", "c", "d"} << "";
    QTest::newRow("same name") << "a" << true << QStringList{"a", "b", "c"} << "";
    QTest::newRow("taken name") << "b" << false << QStringList{"a", "b", "c"}
                                << "a file with that name exists already";
}

void TestFileOps::rename()
{
    QFETCH(QString, to);
    QFETCH(bool, ok);
    QFETCH(QStringList, after);
    QFETCH(QString, message);

    Fixture f;
    QCOMPARE(f.ops.RenameFiles(f.sources("a"), {QDir(f.src).filePath(to)}, FileOps::Interactive),
             ok);
    QCOMPARE(Fixture::entries(f.src), after);
    QCOMPARE(Fixture::content(f.src, after.contains("d") ? "d" : "a"), QByteArray("new a"));
    QCOMPARE(Fixture::content(f.src, "b"), QByteArray("new b"));
    if (message.isEmpty()) {
        QVERIFY(f.op.messages().isEmpty());
    } else {
        QCOMPARE(f.op.messages().size(), 1);
        QVERIFY2(f.op.messages().first().contains(message), qPrintable(f.op.messages().first()));
        QVERIFY(f.op.messages().first().contains(QDir(f.src).filePath("a")));
    }
}

void TestFileOps::pathList_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QByteArray>("list");

    QTest::newRow("none") << QStringList{} << QByteArray("\0", 1);
    QTest::newRow("one") << QStringList{"/a b"} << QByteArray("/a b\0\0", 6);
    QTest::newRow("two") << QStringList{"/x/a", "/y"} << QByteArray("/x/a\0/y\0\0", 9);
}

void TestFileOps::pathList()
{
    QFETCH(QStringList, paths);
    QFETCH(QByteArray, list);

    QCOMPARE(FileOps::PathList(paths), list);
    QCOMPARE(FileOps::splitPathList(list), paths);
    // A single text not closed by two NULs is completed.
    if (!paths.isEmpty())
        QCOMPARE(FileOps::splitPathList(list.chopped(2)), paths);
}

QTEST_GUILESS_MAIN(TestFileOps)
#include "tst_fileops.moc"
