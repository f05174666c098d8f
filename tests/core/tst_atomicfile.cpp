/*
 * Tests a writer that gathers new content in a file in the target's folder, either under a hidden
 * name or with no name at first, and puts it at the target on commit. FailingSystem wraps the real
 * AtomicFile::System calls so that one chosen step returns a chosen errno, counts syncs, and can
 * refuse every removal. Each test drives create, write and commit in that order, then checks the
 * target's bytes and the folder's raw listing. The fault tests also check the failed step, the
 * error and its text, and whether the leftover file was removed.
 */
#include "core/AtomicFile.h"

#include "support/TestFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The crash-safe writer: the target holds the old file or the complete new one, and no way out
// leaves the hidden file behind (or, where even its removal fails, says so).
class TestAtomicFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void commits_data();
    void commits();
    void keepsPermissionsAndFollowsLinks();
    void faults_data();
    void faults();
    void nameTakenIsNeverReplaced_data();
    void nameTakenIsNeverReplaced();
    void leftoverIsReported();
    void systemErrorTextIsTheSystems();
};

namespace {

// The real system with one call failing on purpose, and the calls made noted.
class FailingSystem : public AtomicFile::System
{
public:
    // The step to fail: None lets every call through to the real system.
    AtomicFile::Step failAt = AtomicFile::Step::None;
    // The errno returned in place of the real call's result when failAt matches.
    int failWith = EIO;
    bool failRemove = false;
    // Counted on every call, failing or not; commits expects exactly one per commit.
    int syncs = 0;

    int createNew(const QByteArray &path, uint mode, int &fd) override
    {
        // Create fails in both creation paths, so each Create row covers both the named and the
        // nameless mode.
        return failAt == AtomicFile::Step::Create ? failWith : System::createNew(path, mode, fd);
    }
    int createAnonymous(const QByteArray &folder, uint mode, int &fd) override
    {
        return failAt == AtomicFile::Step::Create ? failWith
                                                  : System::createAnonymous(folder, mode, fd);
    }
    int write(int fd, const char *data, qint64 size) override
    {
        return failAt == AtomicFile::Step::Write ? failWith : System::write(fd, data, size);
    }
    int sync(int fd, const QByteArray &target) override
    {
        ++syncs;
        return failAt == AtomicFile::Step::Sync ? failWith : System::sync(fd, target);
    }
    int close(int fd) override
    {
        // The descriptor is really closed before the fault is reported, so a failing close still
        // releases it, as a close that reports a delayed write error does.
        const int closed = System::close(fd);
        return failAt == AtomicFile::Step::Close ? failWith : closed;
    }
    int link(int fd, const QByteArray &path) override
    {
        // Only a link onto a name not starting with '.' is refused, so links to hidden names still
        // go through and just the step onto the target's name fails.
        return failAt == AtomicFile::Step::Rename &&
                       !QFileInfo(QFile::decodeName(path)).fileName().startsWith('.')
                   ? failWith
                   : System::link(fd, path);
    }
    int rename(const QByteArray &from, const QByteArray &to, bool replace) override
    {
        return failAt == AtomicFile::Step::Rename ? failWith : System::rename(from, to, replace);
    }
    int remove(const QByteArray &path) override
    {
        // While failRemove is set, every remove fails with EACCES and nothing is deleted.
        return failRemove ? EACCES : System::remove(path);
    }
};

QByteArray bytes(const QString &path)
{
    return QFile::encodeName(path);
}

// The names in a folder as the system gives them (Qt's listing leaves out names not UTF-8).
QList<QByteArray> rawEntries(const QByteArray &folder)
{
    QList<QByteArray> names;
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return names;
    // A null entry ends the loop, whether at the end of the folder or on a read error.
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(dir);
    return names;
}

// The bytes of the file of a name given as bytes (which may not be UTF-8).
QByteArray contentAt(const QByteArray &path)
{
    // Opened by raw bytes, because a name that is not UTF-8 may not survive decoding to a QString
    // and back.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<absent>";
    QFile file;
    // On success QFile owns the descriptor and closes it; on failure it is still ours, so it is
    // closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return "<absent>";
    }
    return file.readAll();
}

} // namespace

// Needed so QTest columns and QFETCH can carry these enum types.
Q_DECLARE_METATYPE(AtomicFile::Place)
Q_DECLARE_METATYPE(AtomicFile::Step)

void TestAtomicFile::commits_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("old");
    QTest::addColumn<AtomicFile::Place>("place");
    QTest::addColumn<bool>("anonymous");
    // With 255 bytes, e.g. 255 'L's, the target name is at the system's limit, so the temporary
    // file cannot be derived from it by adding characters.
    const QByteArray longest(255, 'L'); // as long as the system allows: the hidden name is short
    const QByteArray notUtf8("O1\xE9\xFF.NUM");
    // Every case runs in both modes: 5 rows twice gives 10, e.g. "replaces" and "replaces, no name
    // first".
    for (const bool anonymous : {false, true}) {
        const auto row = [anonymous](const char *what) -> QTestData & {
            return QTest::addRow("%s%s", what, anonymous ? ", no name first" : "");
        };
        row("new") << QByteArray("O1.NUM") << false << AtomicFile::Place::Replace << anonymous;
        row("replaces") << QByteArray("O1.NUM") << true << AtomicFile::Place::Replace << anonymous;
        row("new, never replacing")
            << QByteArray("O1.NUM") << false << AtomicFile::Place::NoReplace << anonymous;
        row("longest name") << longest << true << AtomicFile::Place::Replace << anonymous;
        row("name not UTF-8") << notUtf8 << true << AtomicFile::Place::Replace << anonymous;
    }
}

void TestAtomicFile::commits()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, old);
    QFETCH(AtomicFile::Place, place);
    QFETCH(bool, anonymous);
    QTemporaryDir dir;
    // Built from bytes so a name that is not UTF-8 reaches the system unchanged.
    const QByteArray target = bytes(dir.path()) + '/' + name;
    if (old) {
        // The old file is made with raw calls for the same reason: put takes a QString name.
        const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0 && ::write(fd, "old", 3) == 3 && ::close(fd) == 0);
    }

    FailingSystem system;
    AtomicFile file(system);
    QVERIFY(file.create(bytes(dir.path()), 0666, anonymous));
    QCOMPARE(file.isAnonymous(), anonymous);
    QVERIFY(file.write(QByteArray("new ")));
    QVERIFY(file.write(QByteArray("and complete\r\n")));
    QVERIFY(file.commit(target, place));
    // Exactly one sync whether or not the file had a name first.
    QCOMPARE(system.syncs, 1);
    QCOMPARE(contentAt(target), QByteArray("new and complete\r\n"));
    QCOMPARE(rawEntries(bytes(dir.path())), QList<QByteArray>{name}); // no hidden file beside it
    QCOMPARE(::unlink(target.constData()), 0); // a name Qt could not remove with the folder
}

void TestAtomicFile::keepsPermissionsAndFollowsLinks()
{
    QTemporaryDir dir;
    const QByteArray real = bytes(dir.filePath("real.ini"));
    put(QFile::decodeName(real), "old");
    QVERIFY(QFile::setPermissions(QFile::decodeName(real), QFile::ReadOwner | QFile::WriteOwner |
                                                               QFile::ReadOther |
                                                               QFile::WriteOther));
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    const QByteArray link = bytes(dir.filePath("sub/link.ini"));
    QVERIFY(::symlink("../real.ini", link.constData()) == 0);

    // The link's relative "../real.ini" is resolved against the link's own folder, sub, so commit
    // replaces real.ini and leaves the link in place.
    const QByteArray target = AtomicFile::followLinks(link);
    QCOMPARE(QFileInfo(QFile::decodeName(target)).canonicalFilePath(),
             QFileInfo(QFile::decodeName(real)).canonicalFilePath());
    AtomicFile file;
    QVERIFY(file.create(AtomicFile::folderOf(target), 0600));
    QVERIFY(file.keepPermissionsOf(target));
    QVERIFY(file.write(QByteArray("new")));
    QVERIFY(file.commit(target));
    QCOMPARE(content(QFile::decodeName(link)), QByteArray("new"));
    // The link survives: it was not replaced by a regular file.
    QVERIFY(QFileInfo(QFile::decodeName(link)).isSymLink());
    struct stat st
    {
    };
    QCOMPARE(::stat(real.constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0606));
    // A link to a file not made yet ends where the file is to be.
    QVERIFY(::symlink("later.ini", bytes(dir.filePath("dangling")).constData()) == 0);
    // followLinks resolves even when the link's end does not exist yet.
    QCOMPARE(AtomicFile::followLinks(bytes(dir.filePath("dangling"))),
             bytes(dir.path()) + "/later.ini");
}

void TestAtomicFile::faults_data()
{
    QTest::addColumn<AtomicFile::Step>("step");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("anonymous");
    for (const bool anonymous : {false, true}) {
        const auto row = [anonymous](const char *what) -> QTestData & {
            return QTest::addRow("%s%s", what, anonymous ? ", no name first" : "");
        };
        // Each row fails one step and checks that failedStep, error and errorText report exactly
        // that step and errno.
        row("folder not writable") << AtomicFile::Step::Create << EACCES << anonymous;
        row("disk full") << AtomicFile::Step::Write << ENOSPC << anonymous;
        row("sync fails") << AtomicFile::Step::Sync << EIO << anonymous;
        row("close reports a failed write") << AtomicFile::Step::Close << EIO << anonymous;
        // EXDEV is only injected here; both folders are the same.
        row("rename refused") << AtomicFile::Step::Rename << EXDEV << anonymous;
    }
}

void TestAtomicFile::faults()
{
    QFETCH(AtomicFile::Step, step);
    QFETCH(int, error);
    QFETCH(bool, anonymous);
    QTemporaryDir dir;
    const QByteArray target = bytes(dir.filePath("O1.NUM"));
    put(dir.filePath("O1.NUM"), "old program");

    FailingSystem system;
    system.failAt = step;
    system.failWith = error;
    bool done = false;
    {
        AtomicFile file(system);
        // The && chain stops at the first failure, e.g. a failed create skips write and commit.
        done = file.create(bytes(dir.path()), 0666, anonymous) && file.write(QByteArray("new")) &&
               file.commit(target);
        QCOMPARE(file.failedStep(), step);
        QCOMPARE(file.error(), error);
        QCOMPARE(file.errorText(), systemErrorText(error));
        // Zero means removing the leftover did not fail.
        QCOMPARE(file.removeError(), 0);
    }
    QVERIFY(!done);
    QCOMPARE(content(dir.filePath("O1.NUM")), QByteArray("old program"));
    // Qt's listing suffices here since every name is UTF-8.
    QCOMPARE(entries(dir.path()), QStringList{"O1.NUM"});
}

void TestAtomicFile::nameTakenIsNeverReplaced_data()
{
    QTest::addColumn<bool>("anonymous");
    QTest::newRow("hidden name") << false;
    QTest::newRow("no name first") << true;
}

void TestAtomicFile::nameTakenIsNeverReplaced()
{
    QFETCH(bool, anonymous);
    QTemporaryDir dir;
    const QByteArray target = bytes(dir.filePath("O1.NUM"));
    put(dir.filePath("O1.NUM"), "old program");

    AtomicFile file;
    QVERIFY(file.create(bytes(dir.path()), 0666, anonymous));
    QVERIFY(file.write(QByteArray("new")));
    // With NoReplace an existing target makes commit fail with EEXIST and keeps the old bytes.
    QVERIFY(!file.commit(target, AtomicFile::Place::NoReplace));
    QCOMPARE(file.error(), EEXIST);
    QCOMPARE(content(dir.filePath("O1.NUM")), QByteArray("old program"));
    if (anonymous) {
        // Still open, for a replace once the caller has looked at what holds the name.
        QVERIFY(file.isOpen());
        QVERIFY(file.commit(target, AtomicFile::Place::Replace));
        QCOMPARE(content(dir.filePath("O1.NUM")), QByteArray("new"));
    } else {
        // Under a hidden name the refused commit closes the file, so a retry needs a new create.
        QVERIFY(!file.isOpen());
    }
    QCOMPARE(entries(dir.path()), QStringList{"O1.NUM"});
}

void TestAtomicFile::leftoverIsReported()
{
    QTemporaryDir dir;
    const QByteArray target = bytes(dir.filePath("O1.NUM"));
    FailingSystem system;
    system.failAt = AtomicFile::Step::Rename;
    // Every remove fails, so the leftover survives the failed commit and path() still names it.
    system.failRemove = true;
    AtomicFile file(system);
    QVERIFY(file.create(bytes(dir.path())));
    QVERIFY(file.write(QByteArray("new")));
    QVERIFY(!file.commit(target));
    QCOMPARE(file.removeError(), EACCES);
    const QString left = QFile::decodeName(file.path());
    QVERIFY(!left.isEmpty());
    // The folder holds only the leftover: the target was never made.
    QCOMPARE(QStringList{QFileInfo(left).fileName()}, entries(dir.path()));
    // discard fails while removal is refused and can be tried again once it is allowed.
    QVERIFY(!file.discard());
    system.failRemove = false;
    QVERIFY(file.discard());
    QCOMPARE(entries(dir.path()), QStringList());
}

void TestAtomicFile::systemErrorTextIsTheSystems()
{
    // The text is strerror's, decoded with the local 8-bit encoding.
    QCOMPARE(systemErrorText(ENOSPC), QString::fromLocal8Bit(std::strerror(ENOSPC)));
    QCOMPARE(systemErrorText(EACCES), QString::fromLocal8Bit(std::strerror(EACCES)));
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
