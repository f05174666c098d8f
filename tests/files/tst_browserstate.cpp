/*
 * Tests BrowserState against a real temporary folder tree, with settings kept in a second
 * temporary program folder. Each test builds a fresh Fixture and drives the browser through
 * setPattern, leaveFilterBox, setFolder or loadFolder. It then checks the browser's folder,
 * pattern and listings, and the values written under "Directory" in the settings file. Expected
 * paths use "{work}", which expand replaces once the temporary folder exists. Folder rows are
 * checked against the volume root that QStorageInfo reports, so the expected rows depend on where
 * the temporary folder lives.
 */
#include "core/IniFile.h"
#include "core/ProgramFolder.h"
#include "core/SettingsStore.h"
#include "files/BrowserState.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

// The file browser panel's state: the filter box's steps, the pattern's name filters, the
// folder list's rows, moving between folders and what is stored.
class TestBrowserState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void leaveFilterBox_data();
    void leaveFilterBox();
    void fileNames_data();
    void fileNames();
    void setFolder_data();
    void setFolder();
    void loadFolderStoresTheSameFolder();
    void folderRowsFromTheRootDown();
    void folderRowsAtTheRoot();
    void fullPathAtTheRoot();
};

namespace {

// A browser over its own program folder, in a work folder that holds the folders "progs/deeper",
// "Zeta", "alpha" and ".hidden", the file "file.txt" and the files listed.
struct Fixture
{
    // Members are built in declaration order, so home and work exist before store and browser are
    // made from their paths; home holds the settings file and work is the folder the browser
    // starts in.
    QTemporaryDir home;
    QTemporaryDir work;
    SettingsStore store{ProgramFolder(home.path(), QStringLiteral("dorvane"))};
    // The tests expect folder() to equal work.path() right after construction.
    BrowserState browser{store, work.path()};

    explicit Fixture(const QStringList &files = {})
    {
        QDir(work.path()).mkpath(QStringLiteral("progs/deeper"));
        QDir(work.path()).mkpath(QStringLiteral("Zeta"));
        QDir(work.path()).mkpath(QStringLiteral("alpha"));
        QDir(work.path()).mkpath(QStringLiteral(".hidden"));
        // "file.txt" is always made so that a plain file can be named as a folder; opening for
        // write creates each file empty, and it closes when f leaves scope.
        for (const QString &name : files + QStringList{"file.txt"}) {
            QFile f(work.filePath(name));
            if (!f.open(QIODevice::WriteOnly))
                qFatal("cannot make %s", qPrintable(name));
        }
    }

    // Reads the raw value of key in section "Directory" and decodes it as local 8-bit text; the
    // tests treat an empty result as the key never having been written.
    QString stored(const char *key) const
    {
        return QString::fromLocal8Bit(
            IniFile::read(store.folder().settingsFile(), "Directory", key));
    }

    // "{work}" in a text stands for the work folder.
    QString expand(const QString &text) const
    {
        // QString(text) copies first, because replace changes the string in place and text is
        // const.
        return QString(text).replace(QStringLiteral("{work}"), work.path());
    }
};

} // namespace

// Needed so the Move enum can serve as a QTest column and as a QFETCH type.
Q_DECLARE_METATYPE(BrowserState::Move)

void TestBrowserState::leaveFilterBox_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<BrowserState::Move>("move");
    QTest::addColumn<QString>("folder");        // afterwards; "{work}" is the work folder
    QTest::addColumn<QString>("pattern");       // afterwards; the start is "*.NUM"
    QTest::addColumn<QString>("lastDirectory"); // stored; empty: not written
    using M = BrowserState::Move;
    // Every row starts from the pattern "*.NUM"; a pattern without a folder leaves the folder
    // alone, so LastDirectory stays unwritten.
    QTest::newRow("pattern alone") << "*.nc" << true << M::Stayed << "{work}"
                                   << "*.nc"
                                   << "";
    QTest::newRow("same pattern") << "*.NUM" << true << M::Stayed << "{work}"
                                  << "*.NUM"
                                  << "";
    // Empty text resets the pattern to "*.*" rather than keeping "*.NUM".
    QTest::newRow("empty text") << "" << true << M::Stayed << "{work}"
                                << "*.*"
                                << "";
    QTest::newRow("folder and pattern") << "{work}/progs/*.nc" << true << M::Moved << "{work}/progs"
                                        << "*.nc"
                                        << "{work}/progs";
    QTest::newRow("folder from here")
        << "progs/deeper/*.nc" << true << M::Moved << "{work}/progs/deeper"
        << "*.nc"
        << "{work}/progs/deeper";
    // A trailing slash with no pattern after it moves the folder and keeps the old pattern.
    QTest::newRow("folder, no pattern") << "{work}/progs/" << true << M::Moved << "{work}/progs"
                                        << "*.NUM"
                                        << "{work}/progs";
    QTest::newRow("the root") << "/*.nc" << true << M::Moved << "/"
                              << "*.nc"
                              << "/";
    // Naming the current folder counts as Stayed, so no LastDirectory is written.
    QTest::newRow("this folder") << "{work}/*.nc" << true << M::Stayed << "{work}"
                                 << "*.nc"
                                 << "";
    // A missing folder, or a file used as a folder, rejects the whole text: applied is false and
    // the pattern stays "*.NUM".
    QTest::newRow("missing folder") << "{work}/missing/*.nc" << false << M::Stayed << "{work}"
                                    << "*.NUM"
                                    << "";
    QTest::newRow("a file as folder") << "{work}/file.txt/*.nc" << false << M::Stayed << "{work}"
                                      << "*.NUM"
                                      << "";
}

void TestBrowserState::leaveFilterBox()
{
    QFETCH(QString, text);
    QFETCH(bool, applied);
    QFETCH(BrowserState::Move, move);
    QFETCH(QString, folder);
    QFETCH(QString, pattern);
    QFETCH(QString, lastDirectory);
    Fixture f;
    // Sets the known start pattern that the patternChanged check compares against.
    QVERIFY(f.browser.setPattern(QStringLiteral("*.NUM")));
    const BrowserState::FilterSteps steps = f.browser.leaveFilterBox(f.expand(text));
    QCOMPARE(steps.applied, applied);
    QCOMPARE(steps.folder, move);
    // Derived rather than fetched: "same pattern" expects "*.NUM", so false; "empty text" expects
    // "*.*", so true.
    QCOMPARE(steps.patternChanged, pattern != QLatin1String("*.NUM"));
    QCOMPARE(f.browser.folder(), f.expand(folder));
    QCOMPARE(f.browser.pattern(), pattern);
    // The pattern is stored every time the box is left, also when nothing changed.
    QCOMPARE(f.stored("FileFilter"), pattern);
    // An empty expected value expands to empty, which means the key was never written.
    QCOMPARE(f.stored("LastDirectory"), f.expand(lastDirectory));
}

void TestBrowserState::fileNames_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("names");
    // Expected in case-insensitive name order; "P1.nc" comes before "P[1].nc" because '1' sorts
    // before '['.
    const QStringList all{"a.nc", "B.NC", "file.txt", "O1000", "O1000.NUM", "P1.nc", "P[1].nc"};
    // "*.*" also matches names without a dot, such as "O1000".
    QTest::newRow("every file, also without a dot") << "*.*" << all;
    QTest::newRow("empty is every file") << "" << all;
    QTest::newRow("letters in either case") << "*.nc"
                                            << QStringList{"a.nc", "B.NC", "P1.nc", "P[1].nc"};
    QTest::newRow("brackets stand for themselves") << "P[1].nc" << QStringList{"P[1].nc"};
    // "P[1]*" matches only the literal "P[1].nc", not "P1.nc"; the unbalanced "a[.nc" is taken
    // literally and matches nothing.
    QTest::newRow("brackets are no set") << "P[1]*;a[.nc" << QStringList{"P[1].nc"};
    QTest::newRow("several") << "*.NUM;*.txt" << QStringList{"file.txt", "O1000.NUM"};
    // Blanks around each part are trimmed, so " O1000 " still matches exactly.
    QTest::newRow("blanks around") << " *.txt ; O1000 " << QStringList{"file.txt", "O1000"};
    QTest::newRow("one character") << "O100?" << QStringList{"O1000"};
    // One "*.*" anywhere in the list yields every file.
    QTest::newRow("all files among others") << "*.nc;*.*" << all;
    // A list with no non-empty parts acts like an empty pattern.
    QTest::newRow("separators only") << ";;" << all;
    QTest::newRow("nothing matches") << "*.xyz" << QStringList{};
}

void TestBrowserState::fileNames()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, names);
    // Hidden files and folders are not listed.
    Fixture f({"O1000", "O1000.NUM", "a.nc", "B.NC", "P[1].nc", "P1.nc", ".hidden.nc"});
    // The result of setPattern is not checked here; only the listing is.
    f.browser.setPattern(pattern);
    QCOMPARE(f.browser.fileNames(), names);
}

void TestBrowserState::setFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<BrowserState::Move>("move");
    QTest::addColumn<QString>("folder");
    using M = BrowserState::Move;
    QTest::newRow("a subfolder") << "{work}/progs" << M::Moved << "{work}/progs";
    QTest::newRow("from here") << "progs" << M::Moved << "{work}/progs";
    // The ".." is resolved and the trailing slash dropped, so folder() is the clean path.
    QTest::newRow("up and down") << "{work}/progs/../alpha/" << M::Moved << "{work}/alpha";
    QTest::newRow("the same") << "{work}" << M::Stayed << "{work}";
    QTest::newRow("missing") << "{work}/missing" << M::Refused << "{work}";
    QTest::newRow("a file") << "{work}/file.txt" << M::Refused << "{work}";
    // An empty path is refused rather than read as the current folder.
    QTest::newRow("empty") << "" << M::Refused << "{work}";
}

void TestBrowserState::setFolder()
{
    QFETCH(QString, path);
    QFETCH(BrowserState::Move, move);
    QFETCH(QString, folder);
    Fixture f;
    QCOMPARE(f.browser.setFolder(f.expand(path)), move);
    QCOMPARE(f.browser.folder(), f.expand(folder));
    // Only a move is stored.
    QCOMPARE(f.stored("LastDirectory"),
             move == BrowserState::Move::Moved ? f.expand(folder) : QString());
}

void TestBrowserState::loadFolderStoresTheSameFolder()
{
    Fixture f;
    // Unlike setFolder, loadFolder writes LastDirectory even when it reports Stayed.
    QCOMPARE(f.browser.loadFolder(f.work.path()), BrowserState::Move::Stayed);
    QCOMPARE(f.stored("LastDirectory"), f.work.path());
    // A refused load leaves the current folder unchanged.
    QCOMPARE(f.browser.loadFolder(f.work.filePath("missing")), BrowserState::Move::Refused);
    QCOMPARE(f.browser.folder(), f.work.path());
}

void TestBrowserState::folderRowsFromTheRootDown()
{
    Fixture f;
    const QList<BrowserState::FolderRow> rows = f.browser.folderRows();
    // The way down: the volume's root, every folder to the current one, then its subfolders by
    // name, letters in either case, hidden ones left out.
    QStringList way;
    // The volume root can be a mount point other than "/", so it is asked for rather than assumed.
    const QString root = QStorageInfo(f.work.path()).rootPath();
    // Walks up from the work folder, prepending so the list reads top-down; isRoot stops the loop
    // even if the root path is never matched exactly.
    for (QDir d(f.work.path()); d.absolutePath() != root && !d.isRoot(); d.cdUp())
        way.prepend(d.absolutePath());
    way.prepend(root);
    // Subfolders in case-insensitive order put "Zeta" last, and ".hidden" is left out.
    for (const char *sub : {"alpha", "progs", "Zeta"})
        way << f.work.filePath(sub);
    QStringList paths;
    for (const BrowserState::FolderRow &row : rows)
        paths << row.path;
    QCOMPARE(paths, way);
    // The root row is named with the full root path, not with a folder name.
    QCOMPARE(rows.first().name, root);
    // Three subfolder rows follow the current folder, so it sits fourth from the end.
    QCOMPARE(rows.at(rows.size() - 4).name, QDir(f.work.path()).dirName());
    QCOMPARE(rows.last().name, QStringLiteral("Zeta"));
}

void TestBrowserState::folderRowsAtTheRoot()
{
    Fixture f;
    const QString root = QStorageInfo(f.work.path()).rootPath();
    // If the work folder is itself the volume root, nothing moves and Stayed is expected.
    QCOMPARE(f.browser.setFolder(root),
             root == f.work.path() ? BrowserState::Move::Stayed : BrowserState::Move::Moved);
    const QList<BrowserState::FolderRow> rows = f.browser.folderRows();
    // The root row stands for the current folder too; the rest are its subfolders.
    QCOMPARE(rows.first().path, root);
    QStringList subs;
    for (qsizetype i = 1; i < rows.size(); ++i) {
        // Every row after the first is a direct child of the root.
        QCOMPARE(QFileInfo(rows[i].path).absolutePath(), QDir(root).absolutePath());
        QCOMPARE(rows[i].name, QFileInfo(rows[i].path).fileName());
        subs << rows[i].name;
    }
    // QDir without QDir::Hidden leaves hidden folders out, which matches the browser's own rule.
    QCOMPARE(subs, QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot,
                                        QDir::Name | QDir::IgnoreCase));
}

void TestBrowserState::fullPathAtTheRoot()
{
    Fixture f;
    // fullPath joins the current folder and the name.
    QCOMPARE(f.browser.fullPath("a.nc"), f.work.filePath("a.nc"));
    // At the root the join must give "/a.nc", not "//a.nc".
    f.browser.setFolder(QStringLiteral("/"));
    QCOMPARE(f.browser.fullPath("a.nc"), QStringLiteral("/a.nc"));
}

QTEST_GUILESS_MAIN(TestBrowserState)
#include "tst_browserstate.moc"
