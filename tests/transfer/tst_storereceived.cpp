#include "transfer/StoreReceived.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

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
};

namespace {

const QDateTime kNow(QDate(2024, 3, 5), QTime(14, 7, 9));
const QString kStamp = QStringLiteral("20240305-140709");

// A folder with the reception's temporary file beside it (not in it).
struct Fixture
{
    QTemporaryDir root;
    QString folder;
    QString temp;
    explicit Fixture(const QByteArray &received)
    {
        folder = root.filePath("in");
        if (!QDir().mkpath(folder))
            qFatal("cannot make %s", qPrintable(folder));
        temp = root.filePath("Temp.bin");
        put(temp, received);
    }
};

} // namespace

void TestStoreReceived::stores_data()
{
    QTest::addColumn<QByteArray>("old"); // "<absent>": no old target
    QTest::addColumn<bool>("backupFolderThere");
    QTest::addColumn<QByteArray>("received");
    QTest::newRow("new file") << QByteArray("<absent>") << false << QByteArray("%\r\nO1\r\n%\r\n");
    QTest::newRow("replaces, Backup made")
        << QByteArray("old program") << false << QByteArray("%\r\nO1\r\nN1\r\n%\r\n");
    QTest::newRow("replaces, Backup there")
        << QByteArray("old program") << true << QByteArray("new");
    QTest::newRow("empty reception") << QByteArray("old program") << false << QByteArray();
    QTest::newRow("larger than one chunk")
        << QByteArray("old") << false << QByteArray(200 * 1024 + 7, 'G');
}

void TestStoreReceived::stores()
{
    QFETCH(QByteArray, old);
    QFETCH(bool, backupFolderThere);
    QFETCH(QByteArray, received);
    Fixture f(received);
    const bool hadOld = old != "<absent>";
    if (hadOld)
        put(f.folder + "/O1.NUM", old);
    if (backupFolderThere)
        QVERIFY(QDir(f.folder).mkdir("Backup"));

    const StoreResult r = storeReceived(f.temp, f.folder, "O1.NUM", kNow);
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    QCOMPARE(r.target, f.folder + "/O1.NUM");
    QCOMPARE(content(r.target), received);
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

Q_DECLARE_METATYPE(Fault)

void TestStoreReceived::faults_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QStringList>("left"); // the folder's entries afterwards
    QTest::addColumn<QString>("says");     // part of the error
    QTest::newRow("Backup is a file")
        << Fault::BackupIsAFile << QStringList{"Backup", "O1.NUM"} << "is not a folder";
    QTest::newRow("read-only folder")
        << Fault::ReadOnlyFolder << QStringList{"O1.NUM"} << "Cannot write into";
    QTest::newRow("reception gone")
        << Fault::MissingReception << QStringList{"O1.NUM"} << "Cannot read";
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
        if (::geteuid() == 0)
            QSKIP("root writes into a read-only folder");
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
    if (QDir(f.folder).exists("Backup") && QFileInfo(f.folder + "/Backup").isDir() &&
        fault != Fault::LastRenameAndMoveBackFail)
        QCOMPARE(entries(f.folder + "/Backup"), QStringList());
    if (fault == Fault::LastRenameFails)
        QCOMPARE(renames, 3); // away, into place (refused), back
}

void TestStoreReceived::fileSizeLimitLeavesOldTarget()
{
#if defined(__SANITIZE_THREAD__)
    QSKIP("a forked child of a ThreadSanitizer program proves nothing here");
#endif
    // The copy runs into the file-size limit of a child process: its write fails as a full disk
    // would make it fail.
    Fixture f(QByteArray(64 * 1024, 'X'));
    put(f.folder + "/O1.NUM", "old program");
    std::fflush(nullptr);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(3);
        const StoreResult r = storeReceived(f.temp, f.folder, "O1.NUM", kNow);
        ::_exit(r.error.contains("Cannot write") ? 0 : 1);
    }
    int status = 0;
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
        QVERIFY(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner |
                                                QFile::ReadOther | QFile::WriteOther));
        target = f.root.filePath("link.NUM");
        QVERIFY(QFile::link(real, target));
    }
    const StoreResult r = storeReception(f.temp, target);
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    QVERIFY(r.backup.isEmpty());
    QCOMPARE(content(real), QByteArray("%\r\nO1\r\n%\r\n"));
    QCOMPARE(entries(f.folder), QStringList{name});
    if (viaLink) {
        QVERIFY(QFileInfo(target).isSymLink());
        QCOMPARE(QFile::permissions(real), QFile::ReadOwner | QFile::WriteOwner |
                                               QFile::ReadUser | QFile::WriteUser |
                                               QFile::ReadOther | QFile::WriteOther);
    }

    // A target that is a folder is refused; nothing is left beside it.
    QVERIFY(QDir(f.folder).mkdir("Sub.NUM"));
    const StoreResult refused = storeReception(f.temp, f.folder + "/Sub.NUM");
    QVERIFY2(refused.error.contains("is a folder"), qPrintable(refused.error));
    QCOMPARE(entries(f.folder).size(), 2);
}

QTEST_GUILESS_MAIN(TestStoreReceived)
#include "tst_storereceived.moc"
