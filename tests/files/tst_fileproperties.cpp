/*
 * Checks FileFacts, which reads a path's existence, name, folder, size, modification time,
 * permission text and owner, and the helpers of FileProperties that pick the path and file URL the
 * properties command is given. The tests share no state: each makes its own temporary folder or
 * uses literal paths.
 */
#include "files/FileProperties.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The facts of our own properties dialog, and which file the properties command shows.
class TestFileProperties : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void factsOfAFile();
    void factsOfAMissingFile();
    void permissionsText_data();
    void permissionsText();
    void propertiesOfTheFirstFile();
};

void TestFileProperties::factsOfAFile()
{
    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("O1000 x.NUM"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Ten bytes: two percent signs, the five characters of O1000 and three newlines. The flush
    // comes before setting the time so that no buffered write at close can change the modification
    // time afterwards.
    QCOMPARE(f.write("%\nO1000\n%\n"), qint64(10));
    QVERIFY(f.flush());
    const QDateTime when(QDate(2021, 3, 4), QTime(5, 6, 7));
    QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
    f.close();
    // Owner read and write, group and others read only, which must come out as rw-r--r--.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                            QFile::ReadOther));

    const FileFacts facts = FileFacts::read(path);
    QVERIFY(facts.exists);
    QVERIFY(!facts.isFolder);
    QCOMPARE(facts.name, QStringLiteral("O1000 x.NUM"));
    QCOMPARE(facts.folder, QDir::toNativeSeparators(work.path()));
    QCOMPARE(facts.size, qint64(10));
    QCOMPARE(facts.modified, when);
    QCOMPARE(facts.permissions, QStringLiteral("rw-r--r--"));
    QVERIFY(!facts.owner.isEmpty());
}

void TestFileProperties::factsOfAMissingFile()
{
    QTemporaryDir work;
    // A missing path still yields its name, with size zero and an empty permission text.
    const FileFacts facts = FileFacts::read(work.filePath(QStringLiteral("gone")));
    QVERIFY(!facts.exists);
    QCOMPARE(facts.name, QStringLiteral("gone"));
    QCOMPARE(facts.size, qint64(0));
    QVERIFY(facts.permissions.isEmpty());
}

void TestFileProperties::permissionsText_data()
{
    using P = QFileDevice::Permission;
    QTest::addColumn<QFileDevice::Permissions>("permissions");
    QTest::addColumn<QString>("text");
    // Nine characters, three each for owner, group and others, in r, w, x order; WriteGroup and
    // ExeOther set only the fifth and ninth.
    QTest::newRow("none") << QFileDevice::Permissions() << "---------";
    QTest::newRow("owner all, others read")
        << (P::ReadOwner | P::WriteOwner | P::ExeOwner | P::ReadOther) << "rwx---r--";
    QTest::newRow("group write, others execute") << (P::WriteGroup | P::ExeOther) << "----w---x";
}

void TestFileProperties::permissionsText()
{
    QFETCH(QFileDevice::Permissions, permissions);
    QFETCH(QString, text);
    QCOMPARE(FileFacts::permissionsText(permissions), text);
}

void TestFileProperties::propertiesOfTheFirstFile()
{
    // The first path as given wins, not the alphabetically first a.NUM; the URL list has that one
    // entry with its space percent-encoded, and an empty selection gives an empty list.
    const QStringList three{"/w/b c.NUM", "/w/a.NUM", "/w/c.NUM"};
    QCOMPARE(FileProperties::propertiesTarget(three), QStringLiteral("/w/b c.NUM"));
    QCOMPARE(FileProperties::propertiesUris(three), QStringList{"file:///w/b%20c.NUM"});
    QCOMPARE(FileProperties::propertiesUris({}), QStringList{});
    QCOMPARE(FileProperties::openUrl("/w/a.NUM"), QUrl("file:///w/a.NUM"));
}

QTEST_GUILESS_MAIN(TestFileProperties)
#include "tst_fileproperties.moc"
