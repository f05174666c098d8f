#include "core/BusyIndicator.h"
#include "split/SplitMenuCommands.h"
#include "support/AppFixture.h"
#include "support/ScriptedOperator.h"
#include "support/SilentBusyWindow.h"
#include "support/TestFiles.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

// The splitter's two menu items on the main window and its context menu (offscreen).
class TestSplitMenuCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void contextMenuSplitsTheOneSelectedFile_data();
    void contextMenuSplitsTheOneSelectedFile();
    void fileMenuAsksForTheFile();
    void firstStartMessagesHaveText_data();
    void firstStartMessagesHaveText();
};

namespace {

struct Fixture : AppFixture
{
    QTemporaryDir folder; // the folder the file list shows
    ScriptedOperator op;
    SilentBusyWindow busy;

    // ownTexts false: the message table as the program starts, before a language is chosen.
    explicit Fixture(bool ownTexts = true)
    {
        if (ownTexts)
            ctx.messages.setSlot(1, QStringLiteral("written"));
        installSplitMenuCommands(ctx, op, busy);
    }

    // The split's commands use the operator and the busy window until the window's end.
    ~Fixture() { closeWindow(); }

    QStringList fileList() const
    {
        QStringList names;
        for (int i = 0; i < mainWindow->file1()->count(); ++i)
            names << mainWindow->file1()->item(i)->text();
        return names;
    }
};

} // namespace

void TestSplitMenuCommands::contextMenuSplitsTheOneSelectedFile_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("listed"); // File1 afterwards
    QTest::newRow("one file") << QStringList{"a.nc"}
                              << QStringList{"1.num", "2.num", "a.nc", "b.nc", "late.txt"};
    QTest::newRow("two files") << QStringList{"a.nc", "b.nc"}
                               << QStringList{"a.nc", "b.nc", "late.txt"};
    QTest::newRow("none") << QStringList{} << QStringList{"a.nc", "b.nc", "late.txt"};
}

void TestSplitMenuCommands::contextMenuSplitsTheOneSelectedFile()
{
    QFETCH(QStringList, selected);
    QFETCH(QStringList, listed);
    Fixture f;
    put(f.folder.filePath("a.nc"), "%1\rA\r%2\rB\r");
    put(f.folder.filePath("b.nc"), "%3\rC\r");
    QVERIFY(f.mainWindow->setCurrentFolder(f.folder.path()));
    for (int i = 0; i < f.mainWindow->file1()->count(); ++i) {
        QListWidgetItem *item = f.mainWindow->file1()->item(i);
        item->setSelected(selected.contains(item->text()));
    }
    // A file that appears after the list was read shows that the list is read again.
    put(f.folder.filePath("late.txt"), "x");

    f.sysMenus.menuItem(QStringLiteral("mnuFileNUMsepare"))->trigger();

    QCOMPARE(f.fileList(), listed);
    QCOMPARE(f.busy.shows(), selected.size() == 1 ? 1 : 0);
    QCOMPARE(f.op.messages(),
             selected.size() == 1 ? QStringList{QStringLiteral("2 written")} : QStringList{});
}

void TestSplitMenuCommands::fileMenuAsksForTheFile()
{
    Fixture f;
    QTemporaryDir elsewhere;
    const QString input = elsewhere.filePath(QStringLiteral("far.nc"));
    put(input, "%7\rA\r");
    QVERIFY(f.mainWindow->setCurrentFolder(f.folder.path()));
    f.op.pushFile(input);

    f.mainWindow->menuItem(QStringLiteral("MnuFile_SepareNUM"))->trigger();

    const QList<ScriptedOperator::Shown> shown = f.op.shown();
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.constFirst().kind, ScriptedOperator::Kind::OpenFile);
    QCOMPARE(shown.constFirst().dialog.folder, f.mainWindow->currentFolder());
    QCOMPARE(shown.at(1).text, QStringLiteral("1 written"));
    // The program lands in the folder the file list shows, not beside the input.
    QCOMPARE(f.fileList(), QStringList{QStringLiteral("7.num")});
    QVERIFY(!QFile::exists(elsewhere.filePath(QStringLiteral("7.num"))));
}

void TestSplitMenuCommands::firstStartMessagesHaveText_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    QTest::newRow("split done") << QByteArray("%1\rA\r%2\rB\r")
                                << "2 programs written, one .num file each."
                                << "Dorvane";
    QTest::newRow("split failed: no program at the start")
        << QByteArray("A\r%1\r")
        << "The split stopped: the file could not be read or a program file could not be "
           "written."
        << "Split failed";
    QTest::newRow("name of the input")
        << QByteArray("%in\r") // the program would overwrite the file being split
        << "A program has the name of the file being split. The split stopped so the file is "
           "not overwritten."
        << "Split stopped: name clash";
}

// Before any language file is chosen, every message the split shows has its English text.
void TestSplitMenuCommands::firstStartMessagesHaveText()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, text);
    QFETCH(QString, title);
    Fixture f(false);
    QVERIFY(f.mainWindow->setCurrentFolder(f.folder.path()));
    const QString path = f.folder.filePath(QStringLiteral("in.num"));
    put(path, input);
    f.op.pushFile(path);

    f.mainWindow->menuItem(QStringLiteral("MnuFile_SepareNUM"))->trigger();

    const QList<ScriptedOperator::Shown> shown = f.op.shown();
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.constFirst().text, QStringLiteral("Choose the multi-program file to split"));
    // A failure goes on with where and why.
    QVERIFY2(shown.at(1).text.startsWith(text), qPrintable(shown.at(1).text));
    QCOMPARE(shown.at(1).title, title);
    QCOMPARE(f.busy.caption(), QStringLiteral("Splitting"));
}

QTEST_MAIN(TestSplitMenuCommands)
#include "tst_splitmenucommands.moc"
