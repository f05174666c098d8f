/*
 * Tests FileClipboard, which puts file lists on a clipboard in the uri-list, GNOME and KDE
 * formats, reads them back and pastes them through FileOps. The clipboard is a FakeClipboard that
 * simply owns the last QMimeData, so tests can inspect it or replace it directly. The files are
 * real files under a temporary folder. FileOps runs with a scripted operator, scripted questions
 * and a FakeFileSystem whose onRename hook lets a test watch each rename. Copy tests expect the
 * clipboard to survive a paste; cut tests expect it to be emptied before the first file moves, so
 * a second paste finds nothing.
 */
#include "FakeFileSystem.h"
#include "files/FileClipboard.h"
#include "support/ScriptedOperator.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Cut, copy and paste of files through the clipboard, in the desktop file managers' formats.
class TestFileClipboard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void formatsWritten_data();
    void formatsWritten();
    void desktopFormatsRead_data();
    void desktopFormatsRead();
    void copyPastedTwice();
    void cutPastedOnce();
    void pasteIntoTheSameFolderDoesNothing();
    void pasteWithoutFileListDoesNothing();
    void nothingSelectedLeavesTheClipboard();
};

namespace {

using Effect = FileClipboard::Effect;
using What = FileClipboard::Paste::What;

// The clipboard as a plain holder.
class FakeClipboard : public ClipboardAccess
{
public:
    // Owns the current data; mimeData returns null when nothing is held.
    std::unique_ptr<QMimeData> data;
    const QMimeData *mimeData() const override { return data.get(); }
    // Takes ownership of d and deletes whatever was held before.
    void setMimeData(QMimeData *d) override { data.reset(d); }
    // Leaves data null, which the tests check to see that the clipboard was emptied.
    void clear() override { data.reset(); }
};

// The folders "src" (files a, b, c), "one" and "two", a clipboard and file operations over them.
struct Fixture
{
    QTemporaryDir work;
    // Members are built in declaration order, so work exists before these paths are taken from it.
    QString src = work.filePath("src");
    QString one = work.filePath("one");
    QString two = work.filePath("two");
    FakeClipboard clip;
    FileClipboard files{clip};
    ScriptedOperator op;
    ScriptedQuestions questions;
    FakeFileSystem fs;
    // Built after op, questions and fs, which it refers to.
    FileOps ops{op, questions, fs};

    Fixture()
    {
        for (const QString &folder : {src, one, two})
            QDir().mkpath(folder);
        for (const char *name : {"a", "b", "c"}) {
            QFile f(QDir(src).filePath(name));
            // Each file holds its own one-letter name, so exactly one byte must be written; the
            // flush puts the content on disk before any test runs.
            if (!f.open(QIODevice::WriteOnly) || f.write(name) != 1 || !f.flush())
                qFatal("cannot write %s", name);
        }
    }

    // Each character is a file name in src: "ab" gives src/a and src/b.
    QStringList paths(const QString &names) const
    {
        QStringList list;
        for (QChar c : names)
            list << QDir(src).filePath(c);
        return list;
    }

    static QStringList entries(const QString &folder)
    {
        // Lists files only, hidden ones included, sorted by name, so stray files would show up in
        // the comparisons.
        return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

} // namespace

void TestFileClipboard::formatsWritten_data()
{
    QTest::addColumn<Effect>("effect");
    QTest::addColumn<QByteArray>("gnome");
    QTest::addColumn<QByteArray>("kde"); // empty: the format is absent

    // The GNOME format puts the action "copy" or "cut" on the first line, then percent-encoded
    // file URLs separated by "\n" with no trailing newline; the space in "a b" becomes %20.
    QTest::newRow("copy") << Effect::Copy << QByteArray("copy\nfile:///w/a%20b\nfile:///w/c")
                          << QByteArray();
    // The KDE cut marker is "1", and it is present only for a cut.
    QTest::newRow("cut") << Effect::Move << QByteArray("cut\nfile:///w/a%20b\nfile:///w/c")
                         << QByteArray("1");
}

void TestFileClipboard::formatsWritten()
{
    QFETCH(Effect, effect);
    QFETCH(QByteArray, gnome);
    QFETCH(QByteArray, kde);

    const QStringList paths{"/w/a b", "/w/c"};
    const std::unique_ptr<QMimeData> data(FileClipboard::makeMimeData(paths, effect));
    // Every uri-list line ends with "\r\n", the last one too.
    QCOMPARE(data->data("text/uri-list"), QByteArray("file:///w/a%20b\r\nfile:///w/c\r\n"));
    QCOMPARE(data->data("x-special/gnome-copied-files"), gnome);
    QCOMPARE(data->hasFormat("application/x-kde-cutselection"), !kde.isEmpty());
    QCOMPARE(data->data("application/x-kde-cutselection"), kde);
    // The plain-text form gives the local paths joined by "\n".
    QCOMPARE(data->text(), QStringLiteral("/w/a b\n/w/c"));

    // Reading the written data back must give the same paths and effect.
    const FileClipboard::Content back = FileClipboard::readMimeData(data.get());
    QCOMPARE(back.paths, paths);
    QCOMPARE(back.effect, effect);
}

void TestFileClipboard::desktopFormatsRead_data()
{
    QTest::addColumn<QStringList>("formats"); // format, data, format, data, ...
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<Effect>("effect");

    const QString uri = "text/uri-list";
    const QString gnome = "x-special/gnome-copied-files";
    const QString kde = "application/x-kde-cutselection";
    const QStringList two{"/w/a b", "/w/c"};
    // A "#" comment line is skipped, and a uri list alone means copy.
    QTest::newRow("uri list alone")
        << QStringList{uri, "# from a file manager\r\nfile:///w/a%20b\r\nfile:///w/c\r\n"} << two
        << Effect::Copy;
    QTest::newRow("uri list, KDE cut")
        << QStringList{uri, "file:///w/a%20b\nfile:///w/c", kde, "1"} << two << Effect::Move;
    QTest::newRow("uri list, KDE copy")
        << QStringList{uri, "file:///w/a%20b\nfile:///w/c", kde, "0"} << two << Effect::Copy;
    QTest::newRow("GNOME cut") << QStringList{gnome, "cut\nfile:///w/a%20b\nfile:///w/c\n"} << two
                               << Effect::Move;
    QTest::newRow("GNOME copy beside a uri list")
        << QStringList{uri, "file:///other\r\n", gnome, "copy\nfile:///w/a%20b\nfile:///w/c"} << two
        << Effect::Copy;
    QTest::newRow("text alone") << QStringList{"text/plain", "/w/a b"} << QStringList{}
                                << Effect::None;
    // Non-file URLs are dropped; with nothing left the effect is None.
    QTest::newRow("web addresses only")
        << QStringList{uri, "https://example.org/a\r\n"} << QStringList{} << Effect::None;
    // An action line with no files gives None, not Move.
    QTest::newRow("GNOME with no files")
        << QStringList{gnome, "cut\n"} << QStringList{} << Effect::None;
}

void TestFileClipboard::desktopFormatsRead()
{
    QFETCH(QStringList, formats);
    QFETCH(QStringList, paths);
    QFETCH(Effect, effect);

    Fixture f;
    auto *data = new QMimeData;
    // Reads formats as format/data pairs; a trailing odd element is ignored.
    for (int i = 0; i + 1 < formats.size(); i += 2)
        data->setData(formats.at(i), formats.at(i + 1).toUtf8());
    f.clip.setMimeData(data);

    QCOMPARE(f.files.hasFileList(), !paths.isEmpty());
    QCOMPARE(f.files.GetFileList(), paths);
    QCOMPARE(f.files.PasteEffect(), effect);
}

void TestFileClipboard::copyPastedTwice()
{
    Fixture f;
    f.files.CopySelected(f.paths("ab"));

    QCOMPARE(f.files.PasteFiles(f.one, f.ops).what, What::Copy);
    // A target with a trailing slash is accepted; after a copy both the list and the Copy effect
    // remain for further pastes.
    QCOMPARE(f.files.PasteFiles(f.two + "/", f.ops).what, What::Copy);

    QCOMPARE(Fixture::entries(f.one), (QStringList{"a", "b"}));
    QCOMPARE(Fixture::entries(f.two), (QStringList{"a", "b"}));
    QCOMPARE(Fixture::entries(f.src), (QStringList{"a", "b", "c"}));
    QCOMPARE(f.files.PasteEffect(), Effect::Copy);
    QVERIFY(f.files.hasFileList());
}

void TestFileClipboard::cutPastedOnce()
{
    Fixture f;
    f.files.CutSelected(f.paths("ab"));
    QVERIFY(f.files.hasFileList());
    // The clipboard is empty by the time the first file moves.
    QList<bool> emptyAtRename;
    // Records at each rename whether the clipboard is already null; two files give two entries.
    f.fs.onRename = [&] { emptyAtRename << (f.clip.data == nullptr); };

    const FileClipboard::Paste first = f.files.PasteFiles(f.one, f.ops);
    QCOMPARE(first.what, What::Move);
    // The paste reports the source paths that were moved.
    QCOMPARE(first.paths, f.paths("ab"));
    QCOMPARE(emptyAtRename, (QList<bool>{true, true}));
    QCOMPARE(f.files.PasteEffect(), Effect::Move);
    QVERIFY(!f.files.hasFileList());

    // The cut cleared the clipboard, so the second paste has nothing to move.
    QCOMPARE(f.files.PasteFiles(f.two, f.ops).what, What::Nothing);
    QCOMPARE(Fixture::entries(f.one), (QStringList{"a", "b"}));
    QCOMPARE(Fixture::entries(f.two), QStringList{});
    QCOMPARE(Fixture::entries(f.src), QStringList{"c"});
    QVERIFY(f.op.messages().isEmpty());
}

void TestFileClipboard::pasteIntoTheSameFolderDoesNothing()
{
    Fixture f;
    f.files.CutSelected(f.paths("ab"));
    f.fs.onRename = [] { QFAIL("nothing may move"); };

    // The trailing slash still identifies the source folder, so nothing renames (the hook would
    // fail the test) and no replace question is asked.
    QCOMPARE(f.files.PasteFiles(f.src + "/", f.ops).what, What::SameFolder);

    QCOMPARE(Fixture::entries(f.src), (QStringList{"a", "b", "c"}));
    // The cut is still there to be pasted elsewhere.
    QVERIFY(f.files.hasFileList());
    QVERIFY(f.questions.replaceAsked.isEmpty());
}

void TestFileClipboard::pasteWithoutFileListDoesNothing()
{
    Fixture f;
    auto *text = new QMimeData;
    text->setText(QDir(f.src).filePath("a"));
    f.clip.setMimeData(text);

    QCOMPARE(f.files.PasteFiles(f.one, f.ops).what, What::Nothing);
    QCOMPARE(Fixture::entries(f.one), QStringList{});
    QCOMPARE(f.files.PasteEffect(), Effect::None);
    // A paste with only text on the clipboard leaves that data in place.
    QVERIFY(f.clip.data); // another program's text stays
}

void TestFileClipboard::nothingSelectedLeavesTheClipboard()
{
    Fixture f;
    f.files.CopySelected(f.paths("c"));
    // An empty selection does not overwrite what the clipboard already holds, so the earlier copy
    // of "c" remains.
    f.files.CutSelected({});
    f.files.CopySelected({});
    QCOMPARE(f.files.GetFileList(), f.paths("c"));
    QCOMPARE(f.files.PasteEffect(), Effect::Copy);
}

QTEST_GUILESS_MAIN(TestFileClipboard)
#include "tst_fileclipboard.moc"
