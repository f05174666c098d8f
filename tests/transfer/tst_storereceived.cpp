/*
 * Tests storeReceived and storeReception on real files in temporary folders. Each case builds a
 * Fixture holding the received bytes, sets up an old target, a Backup entry or a fault, calls the
 * store function, then checks the returned StoreResult (error, target, backup, aside) against the
 * folder's exact entries and file contents. A fixed kNow and its stamp make backup names
 * predictable. Faults come from a StoreRename callback that refuses chosen moves, from folder
 * permissions, from a forked child under a file-size limit, and from a TrashMover that reports a
 * full disk.
 */
#include "transfer/StoreReceived.h"

#include "core/FileName.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Storing a reception under its program's name: a complete copy first, the old file into
// Backup/, and on any failure the old file as it was and no partial file anywhere.
class TestStoreReceived : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void stores_data();
    void stores();
    void sameSecondKeepsEveryBackup();
    void faults_data();
    void faults();
    void fileSizeLimitLeavesOldTarget();
    void receptionReplacesItsTarget_data();
    void receptionReplacesItsTarget();
    void replacedTargetIsSetAside_data();
    void replacedTargetIsSetAside();
};

namespace {

// kStamp is kNow written as year, month, day, a dash, then hour, minute, second; the backup names
// checked below are built from it, so the two must change together.
const QDateTime kNow(QDate(2024, 3, 5), QTime(14, 7, 9));
const QString kStamp = QStringLiteral("20240305-140709");

// A folder with the reception's temporary file beside it (not in it).
struct Fixture
{
    // Owns every path below, so each case's files vanish with the fixture.
    QTemporaryDir root;
    QString folder;
    QString temp;
    // The received file lies in root, not in folder, so entries(folder) lists only what storing
    // leaves behind.
    explicit Fixture(const QByteArray &received)
    {
        folder = root.filePath("in");
        // Without the folder no case can go on, so this aborts the whole run rather than one case.
        if (!QDir().mkpath(folder))
            qFatal("cannot make %s", qPrintable(folder));
        temp = root.filePath("Temp.bin");
        put(temp, received);
    }
};

} // namespace

void TestStoreReceived::stores_data()
{
    // The sentinel is compared in stores(), which then writes no old target at all.
    QTest::addColumn<QByteArray>("old"); // "<absent>": no old target
    QTest::addColumn<bool>("backupFolderThere");
    QTest::addColumn<QByteArray>("received");
    QTest::newRow("new file") << QByteArray("<absent>") << false << QByteArray("%\r\nO1\r\n%\r\n");
    QTest::newRow("replaces, Backup made")
        << QByteArray("old program") << false << QByteArray("%\r\nO1\r\nN1\r\n%\r\n");
    QTest::newRow("replaces, Backup there")
        << QByteArray("old program") << true << QByteArray("new");
    QTest::newRow("empty reception") << QByteArray("old program") << false << QByteArray();
    // 204807 bytes, an odd size, so a copy done in fixed pieces ends on a short one.
    QTest::newRow("larger than one chunk")
        << QByteArray("old") << false << QByteArray(200 * 1024 + 7, 'G');
}

void TestStoreReceived::stores()
{
    QFETCH(QByteArray, old);
    QFETCH(bool, backupFolderThere);
    QFETCH(QByteArray, received);
    Fixture f(received);
    // Decides both whether an old target is written and which set of entries and backup is
    // expected.
    const bool hadOld = old != "<absent>";
    if (hadOld)
        put(f.folder + "/O1.NUM", old);
    if (backupFolderThere)
        QVERIFY(QDir(f.folder).mkdir("Backup"));

    const StoreResult r = storeReceived(f.temp, f.folder, "O1.NUM", kNow);
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    QCOMPARE(r.target, f.folder + "/O1.NUM");
    QCOMPARE(content(r.target), received);
    // The reception is only read: it is still there afterwards, with the same bytes.
    QCOMPARE(content(f.temp), received); // only read
    if (hadOld) {
        QCOMPARE(r.backup, f.folder + "/Backup/O1.NUM." + kStamp);
        QCOMPARE(content(r.backup), old);
        QCOMPARE(entries(f.folder), (QStringList{"Backup", "O1.NUM"}));
        QCOMPARE(entries(f.folder + "/Backup"), QStringList{"O1.NUM." + kStamp});
    } else {
        QVERIFY(r.backup.isEmpty());
        QCOMPARE(entries(f.folder), QStringList{"O1.NUM"});
    }
}

// Three stores at the same kNow: the first has no old file, so no backup; the second moves "first"
// to the plain stamp name; the third finds that name taken and must use the stamp with "-2",
// keeping both.
void TestStoreReceived::sameSecondKeepsEveryBackup()
{
    Fixture f("first");
    QVERIFY(storeReceived(f.temp, f.folder, "O1.NUM", kNow).error.isEmpty());
    put(f.temp, "second");
    const StoreResult second = storeReceived(f.temp, f.folder, "O1.NUM", kNow);
    QVERIFY2(second.error.isEmpty(), qPrintable(second.error));
    put(f.temp, "third");
    const StoreResult third = storeReceived(f.temp, f.folder, "O1.NUM", kNow);
    QVERIFY2(third.error.isEmpty(), qPrintable(third.error));
    QCOMPARE(third.backup, f.folder + "/Backup/O1.NUM." + kStamp + "-2");
    QCOMPARE(content(f.folder + "/O1.NUM"), QByteArray("third"));
    QCOMPARE(content(f.folder + "/Backup/O1.NUM." + kStamp), QByteArray("first"));
    QCOMPARE(content(f.folder + "/Backup/O1.NUM." + kStamp + "-2"), QByteArray("second"));
    QCOMPARE(entries(f.folder), (QStringList{"Backup", "O1.NUM"}));
}

namespace {

// Each value picks one way of making storeReceived fail; faults() arranges it before the call or
// in the rename callback.
enum class Fault
{
    BackupIsAFile,
    ReadOnlyFolder,
    MissingReception,
    TargetIsAFolder,
    BackupMoveFails,
    LastRenameFails,
    LastRenameAndMoveBackFail,
};

} // namespace

// Needed so Fault can be a QTest data column and fetched with QFETCH.
Q_DECLARE_METATYPE(Fault)

void TestStoreReceived::faults_data()
{
    QTest::addColumn<Fault>("fault");
    // Both are compared after sorting, so the order written here does not matter.
    QTest::addColumn<QStringList>("left"); // the folder's entries afterwards
    QTest::addColumn<QString>("says");     // part of the error
    QTest::newRow("Backup is a file")
        << Fault::BackupIsAFile << QStringList{"Backup", "O1.NUM"} << "is not a folder";
    QTest::newRow("read-only folder")
        << Fault::ReadOnlyFolder << QStringList{"O1.NUM"} << "Cannot write into";
    QTest::newRow("reception gone")
        << Fault::MissingReception << QStringList{"O1.NUM"} << "Cannot read";
    // O2.NUM is made as a folder and used as the target; O1.NUM is only a bystander that must stay
    // untouched.
    QTest::newRow("target is a folder")
        << Fault::TargetIsAFolder << QStringList{"O2.NUM", "O1.NUM"} << "is a folder";
    QTest::newRow("backup move fails")
        << Fault::BackupMoveFails << QStringList{"Backup", "O1.NUM"} << "Cannot move";
    QTest::newRow("last rename fails: the old file comes back")
        << Fault::LastRenameFails << QStringList{"Backup", "O1.NUM"} << "Cannot rename";
    QTest::newRow("last rename and the way back fail: the old file is in Backup")
        << Fault::LastRenameAndMoveBackFail << QStringList{"Backup"} << "the old file stays in";
}

void TestStoreReceived::faults()
{
    QFETCH(Fault, fault);
    QFETCH(QStringList, left);
    QFETCH(QString, says);
    Fixture f("new program");
    QString fileName = "O1.NUM";
    put(f.folder + "/O1.NUM", "old program");

    // A rename that fails on purpose where the case says, and renames otherwise.
    int renames = 0;
    // Classifies each move: toBackup is the old target going into Backup, intoPlace is the new
    // copy landing on O1.NUM from outside Backup, back is a file leaving Backup.
    // LastRenameAndMoveBackFail refuses both intoPlace and back, so the old file ends in Backup.
    const StoreRename rename = [&](const QString &from, const QString &to, QString *error) {
        ++renames;
        const bool toBackup = to.contains("/Backup/");
        const bool intoPlace = to == f.folder + "/O1.NUM" && !from.contains("/Backup/");
        const bool back = from.contains("/Backup/");
        if ((fault == Fault::BackupMoveFails && toBackup) ||
            ((fault == Fault::LastRenameFails || fault == Fault::LastRenameAndMoveBackFail) &&
             intoPlace) ||
            (fault == Fault::LastRenameAndMoveBackFail && back)) {
            *error = "refused on purpose";
            return false;
        }
        QFile file(from);
        if (!file.rename(to)) {
            *error = file.errorString();
            return false;
        }
        return true;
    };

    switch (fault) {
    case Fault::BackupIsAFile:
        put(f.folder + "/Backup", "a file");
        break;
    case Fault::ReadOnlyFolder:
        // Root ignores the folder's missing write bit, so the case would prove nothing.
        if (::geteuid() == 0)
            QSKIP("root writes into a read-only folder");
        // Read and search only: files can be listed and read but not created in the folder.
        QVERIFY(QFile::setPermissions(f.folder, QFile::ReadOwner | QFile::ExeOwner));
        break;
    case Fault::MissingReception:
        QVERIFY(QFile::remove(f.temp));
        break;
    case Fault::TargetIsAFolder:
        fileName = "O2.NUM";
        QVERIFY(QDir(f.folder).mkdir("O2.NUM"));
        break;
    default:
        break;
    }

    const StoreResult r = storeReceived(f.temp, f.folder, fileName, kNow, rename);
    // Write permission is given back at once, before any check can return early, so the temporary
    // folder can still be removed.
    QFile::setPermissions(f.folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(!r.error.isEmpty());
    QVERIFY2(r.error.contains(says), qPrintable(r.error));
    QStringList got = entries(f.folder);
    got.sort();
    left.sort();
    QCOMPARE(got, left); // no partial copy left beside the target
    if (fault == Fault::LastRenameAndMoveBackFail) {
        QCOMPARE(r.backup, f.folder + "/Backup/O1.NUM." + kStamp);
        QCOMPARE(content(r.backup), QByteArray("old program"));
        QVERIFY2(r.error.contains(r.backup), qPrintable(r.error));
    } else {
        QCOMPARE(content(f.folder + "/O1.NUM"), QByteArray("old program"));
        QVERIFY(r.backup.isEmpty());
    }
    // Only a Backup that is a folder is listed; in the BackupIsAFile case Backup is the plain file
    // put there beforehand.
    if (QDir(f.folder).exists("Backup") && QFileInfo(f.folder + "/Backup").isDir() &&
        fault != Fault::LastRenameAndMoveBackFail)
        QCOMPARE(entries(f.folder + "/Backup"), QStringList());
    if (fault == Fault::LastRenameFails)
        QCOMPARE(renames, 3); // away, into place (refused), back
}

// The limit must not hit the test process itself, so only a forked child runs the store.
void TestStoreReceived::fileSizeLimitLeavesOldTarget()
{
#if defined(__SANITIZE_THREAD__)
    QSKIP("a forked child of a ThreadSanitizer program proves nothing here");
#endif
    // The copy runs into the file-size limit of a child process: its write fails as a full disk
    // would make it fail.
    Fixture f(QByteArray(64 * 1024, 'X'));
    put(f.folder + "/O1.NUM", "old program");
    // Empties stdio buffers so the child does not write the parent's pending output a second time.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Without this, crossing the limit raises SIGXFSZ and kills the child; ignored, the write
        // just fails.
        std::signal(SIGXFSZ, SIG_IGN);
        // 4096 bytes against a 64 KiB reception: the copy must fail partway.
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(3);
        // The child's verdict travels back only as its exit code, since QTest checks there would
        // not reach the parent's report.
        const StoreResult r = storeReceived(f.temp, f.folder, "O1.NUM", kNow);
        ::_exit(r.error.contains("Cannot write") ? 0 : 1);
    }
    int status = 0;
    // The parent then checks that the failed copy left the old file and nothing beside it.
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(content(f.folder + "/O1.NUM"), QByteArray("old program"));
    QCOMPARE(entries(f.folder), QStringList{"O1.NUM"});
}

void TestStoreReceived::receptionReplacesItsTarget_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("viaLink"); // the target is a link to the file in the folder
    QTest::newRow("new file") << "T.NUM" << false;
    QTest::newRow("through a link, the file's bits kept") << "T.NUM" << true;
    // 255 characters, the longest single file name common Unix file systems take; any temporary
    // name beside it would have to be shortened.
    QTest::newRow("name as long as the system allows") << QString(255, 'T') << false;
}

void TestStoreReceived::receptionReplacesItsTarget()
{
    // The reception the operator started: the copy goes over the target, no Backup/, and the
    // old file stays whole where a step fails.
    QFETCH(QString, name);
    QFETCH(bool, viaLink);
    Fixture f("%\r\nO1\r\n%\r\n");
    const QString real = f.folder + "/" + name;
    QString target = real;
    if (viaLink) {
        put(real, "old program");
        // Unusual bits, including write for others, so a replaced file that lost its mode would
        // show.
        QVERIFY(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner |
                                                QFile::ReadOther | QFile::WriteOther));
        target = f.root.filePath("link.NUM");
        QVERIFY(QFile::link(real, target));
    }
    // Given the link, the real file in the folder must get the new content while the link stays a
    // link.
    const StoreResult r = storeReception(f.temp, target);
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    QVERIFY(r.backup.isEmpty());
    QCOMPARE(content(real), QByteArray("%\r\nO1\r\n%\r\n"));
    QCOMPARE(entries(f.folder), QStringList{name});
    if (viaLink) {
        QVERIFY(QFileInfo(target).isSymLink());
        // Qt reports the User bits along with the Owner bits because the test process owns the
        // file.
        QCOMPARE(QFile::permissions(real), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                               QFile::WriteUser | QFile::ReadOther |
                                               QFile::WriteOther);
    }

    // A target that is a folder is refused; nothing is left beside it.
    QVERIFY(QDir(f.folder).mkdir("Sub.NUM"));
    const StoreResult refused = storeReception(f.temp, f.folder + "/Sub.NUM");
    QVERIFY2(refused.error.contains("is a folder"), qPrintable(refused.error));
    // Only the earlier target and Sub.NUM: the refused store left no temporary file.
    QCOMPARE(entries(f.folder).size(), 2);
}

void TestStoreReceived::replacedTargetIsSetAside_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("trashWorks");
    // Kept as an int so the enum needs no metatype declaration.
    QTest::addColumn<int>("where"); // SetAside::Where; Failed: the target is not replaced
    QTest::newRow("to the trash") << "T.NUM" << true << int(SetAside::Where::Trash);
    QTest::newRow("a name too long for the trash's note, to the trash all the same")
        << QString(252, 'T') << true << int(SetAside::Where::Trash);
    QTest::newRow("no trash: a backup beside") << "T.NUM" << false << int(SetAside::Where::Backup);
    // The backup name is the target's name plus 20 characters, so 250 becomes 270, past the 255
    // the system allows.
    QTest::newRow("no trash, no room for a backup name: not replaced")
        << QString(250, 'T') << false << int(SetAside::Where::Failed);
}

// The reception replaces its target without a question; the old file can be taken back from
// the trash, or from a backup beside it where the trash cannot take it. Where neither can be,
// the target is not replaced and the reception fails: never the old file lost and success told.
void TestStoreReceived::replacedTargetIsSetAside()
{
    QFETCH(QString, name);
    QFETCH(bool, trashWorks);
    QFETCH(int, where);
    QTemporaryDir data;
    // The trash is placed under XDG_DATA_HOME, so it is pointed at a temporary folder and restored
    // right after the call.
    const QByteArray dataBefore = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", FileName::encode(data.path()));
    Fixture f("%\r\nO1\r\n%\r\n");
    const QString target = f.folder + "/" + name;
    put(target, "old program");
    TrashMover trash;
    if (!trashWorks) {
        // A mover that always reports ENOSPC, forcing the fallback to a backup beside the target
        // or to failure.
        trash = [](const QString &, QString &) {
            return Trash::Result{ENOSPC, QStringLiteral("No space left on device")};
        };
    }
    const StoreResult r = storeReception(f.temp, target, trash);
    qputenv("XDG_DATA_HOME", dataBefore);

    const QString trashFiles = data.filePath("Trash/files");
    // Where nothing can set the old file aside, the error says so and the target keeps its old
    // content.
    if (where == int(SetAside::Where::Failed)) {
        QVERIFY2(r.error.contains("cannot go to the trash"), qPrintable(r.error));
        QCOMPARE(content(target), QByteArray("old program"));
        QCOMPARE(entries(f.folder), QStringList{name});
        return;
    }
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    QCOMPARE(int(r.aside.where), where);
    QCOMPARE(content(target), QByteArray("%\r\nO1\r\n%\r\n"));
    if (where == int(SetAside::Where::Trash)) {
        QCOMPARE(entries(f.folder), QStringList{name});
        QCOMPARE(entries(trashFiles).size(), 1);
        QCOMPARE(content(r.aside.path), QByteArray("old program"));
        // Taken back from the trash, it has its name again.
        QVERIFY(QFile::remove(target));
        // putBack restores the name and must also remove the trash's info note, left empty
        // afterwards.
        QVERIFY(Trash::putBack(r.aside.path, target).ok());
        QCOMPARE(content(target), QByteArray("old program"));
        QCOMPARE(entries(data.filePath("Trash/info")), QStringList{});
        return;
    }
    QVERIFY(entries(trashFiles).isEmpty());
    const QString backup = QFileInfo(r.aside.path).fileName();
    // Checks only the shape of the backup name: the target's name, a dot, then characters ending
    // in ".bak", 20 more in all; "T.NUM" gives 25.
    QVERIFY2(backup.startsWith(name + ".") && backup.endsWith(".bak") &&
                 backup.size() == name.size() + 20,
             qPrintable(backup));
    QCOMPARE(QFileInfo(r.aside.path).path(), f.folder);
    QCOMPARE(content(r.aside.path), QByteArray("old program"));
    // The text shown to the operator must carry both the trash's error and where the backup went.
    const QString told = setAsideText(r.aside, target);
    QVERIFY2(told.contains("No space left on device") && told.contains(backup), qPrintable(told));
}

QTEST_GUILESS_MAIN(TestStoreReceived)
#include "tst_storereceived.moc"
