/*
 * Checks two rules of FileDialogRules in data-driven Qt tests, where each _data method fills a
 * table and QTest runs its twin once per row. qtNameFilters takes a system filter entry and gives
 * back one Qt filter string: the entry text, then a bracketed list of its patterns. openedFile
 * takes a typed name and a default suffix and picks the file to open. Every openedFile row runs in
 * a fresh temporary folder holding the same files and a folder named a.b, so each expected name
 * depends on that fixed set.
 */
#include "core/FileDialogRules.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// What the file dialogs make of the system's filter entries and of the name the operator types.
class TestFileDialogRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void nameFilters_data();
    void nameFilters();
    void openedFile_data();
    void openedFile();
};

void TestFileDialogRules::nameFilters_data()
{
    // entry is the raw text as the system lists it; qtFilter is the single string expected back
    // for it.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("qtFilter");
    // "*.*" lists every file, O1000 without a dot too.
    QTest::newRow("all files") << "All Files  (*.*)"
                               << "All Files  (*.*) (*)";
    // A single pattern is appended again as it stands, so "(*.NUM)" appears twice.
    QTest::newRow("one extension") << "NUM Files  (*.NUM)"
                                   << "NUM Files  (*.NUM) (*.NUM)";
    // Blanks before the brackets are kept in the text, and "*.*" still becomes "*".
    QTest::newRow("no description") << "   (*.*)"
                                    << "   (*.*) (*)";
    // Patterns are split at semicolons, a blank after a semicolon is dropped, and they are joined
    // with single spaces: "*.NUM;*.nc; *.*" gives "*.NUM *.nc *".
    QTest::newRow("several patterns") << "Programs (*.NUM;*.nc; *.*)"
                                      << "Programs (*.NUM;*.nc; *.*) (*.NUM *.nc *)";
    // The patterns come from the final bracket pair, so "(notes)" stays part of the description.
    QTest::newRow("brackets in the text") << "Text (notes) (*.txt)"
                                          << "Text (notes) (*.txt) (*.txt)";
    // An entry without brackets is taken as its own pattern list.
    QTest::newRow("patterns alone") << "*.*"
                                    << "*.* (*)";
    // An empty pattern list falls back to "*", so the filter still matches files.
    QTest::newRow("empty brackets") << "Any ()"
                                    << "Any () (*)";
}

void TestFileDialogRules::nameFilters()
{
    QFETCH(QString, entry);
    QFETCH(QString, qtFilter);
    // Each row passes a one-entry list and expects exactly one filter back.
    QCOMPARE(FileDialogRules::qtNameFilters({entry}), QStringList{qtFilter});
}

void TestFileDialogRules::openedFile_data()
{
    // typed and opened are relative to the temporary folder; suffix is given without a dot.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("opened");
    // O1000 and O1000.NUM both exist, and the name as typed wins over adding the suffix.
    QTest::newRow("exists as typed") << "O1000"
                                     << "NUM"
                                     << "O1000";
    // P2 does not exist but P2.NUM does, so the suffix is added.
    QTest::newRow("exists with the suffix") << "P2"
                                            << "NUM"
                                            << "P2.NUM";
    // Only 1234.num exists; the suffix matches without regard to case and the name on disk is
    // returned.
    QTest::newRow("suffix in other case") << "1234"
                                          << "NUM"
                                          << "1234.num";
    // The stem is not matched without regard to case: p2 keeps its letters and takes the suffix as
    // given.
    QTest::newRow("name in other case") << "p2"
                                        << "NUM"
                                        << "p2.NUM";
    // With no file either way, the default suffix is still added.
    QTest::newRow("exists nowhere") << "new"
                                    << "NUM"
                                    << "new.NUM";
    // A name with a dot is left alone, whether the file exists or not.
    QTest::newRow("with a dot") << "notes.txt"
                                << "NUM"
                                << "notes.txt";
    QTest::newRow("with a dot, missing") << "missing.txt"
                                         << "NUM"
                                         << "missing.txt";
    // A final dot counts as a suffix already given, so nothing is added.
    QTest::newRow("final dot") << "end."
                               << "NUM"
                               << "end.";
    // Only a dot in the last path part counts, so a.b/new still gets the suffix.
    QTest::newRow("dot in the folder only") << "a.b/new"
                                            << "NUM"
                                            << "a.b/new.NUM";
    // An empty default suffix adds nothing.
    QTest::newRow("no default suffix") << "P2"
                                       << ""
                                       << "P2";
    // a.b is the folder made below and has a dot, so it comes back as typed.
    QTest::newRow("a folder") << "a.b"
                              << "NUM"
                              << "a.b";
}

void TestFileDialogRules::openedFile()
{
    QFETCH(QString, typed);
    QFETCH(QString, suffix);
    QFETCH(QString, opened);
    // Each row gets its own folder, which is removed when dir goes out of scope.
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("a.b"));
    // The files are created empty; only their names matter.
    for (const char *name : {"O1000", "O1000.NUM", "P2.NUM", "1234.num", "notes.txt"}) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // Both sides go through dir.filePath, so they share the same folder prefix.
    QCOMPARE(FileDialogRules::openedFile(dir.filePath(typed), suffix), dir.filePath(opened));
}

QTEST_GUILESS_MAIN(TestFileDialogRules)
#include "tst_filedialogrules.moc"
