/*
 * Drives the file commands end to end through the main window. Each test builds a Fixture, which
 * creates a temporary work folder, installs the commands with callbacks that record opened URLs
 * and property requests, and shows the src folder. A test then selects items, triggers menu
 * actions, emits window signals or sends key and drag events. It checks the folders on disk, the
 * listed names, the clipboard, the recorded questions and the messages shown. The real clipboard
 * carries over between tests, so init clears it before each one, and initTestCase points HOME and
 * XDG_DATA_HOME at a temporary folder so every trash operation lands there.
 */
#include "FakeFileSystem.h"
#include "core/FileName.h"
#include "files/FileCommands.h"
#include "support/AppFixture.h"
#include "support/ScriptedOperator.h"
#include "support/TestFiles.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The file commands of both menus, their enabling and their shortcuts, on the main window with
// the real clipboard (offscreen), a scripted operator and scripted questions.
class TestFileCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each slot that has a _data partner runs once per row of that partner and reads the row's
    // columns with QFETCH.
    void initTestCase();
    void init();
    void clipboardRoundTrip_data();
    void clipboardRoundTrip();
    void pasteIntoTheFolderOfTheFilesDoesNothing();
    void mainMenuEnabling_data();
    void mainMenuEnabling();
    void contextMenuEnabling_data();
    void contextMenuEnabling();
    void newFile_data();
    void newFile();
    void rename_data();
    void rename();
    void deleteGoesToTheTrash_data();
    void deleteGoesToTheTrash();
    void shortcutsActFromAnywhereInTheWindow_data();
    void shortcutsActFromAnywhereInTheWindow();
    void propertiesOfTheFirstFile_data();
    void propertiesOfTheFirstFile();
    void openSelected_data();
    void openSelected();
    void droppedFilesAreCopiedOrMoved_data();
    void droppedFilesAreCopiedOrMoved();
    void dropOnTheFileListCopiesOrMovesThere_data();
    void dropOnTheFileListCopiesOrMovesThere();
    void faultsAreToldAndLeaveNothingHalfDone_data();
    void faultsAreToldAndLeaveNothingHalfDone();
    void namesThatAreNotUtf8_data();
    void namesThatAreNotUtf8();
    void longNamesInThePanel_data();
    void longNamesInThePanel();
};

namespace {

// A program folder, a work folder with "src" (files a.nc, b.nc, c.nc), "one" and "two", and
// the main window showing src, with the file commands installed.
struct Fixture : AppFixture
{
    // Declared before src, one and two, whose initializers call work.filePath, so it must stay the
    // first of them; it and everything in it go away when the Fixture ends.
    QTemporaryDir work;
    QString src = work.filePath("src");
    QString one = work.filePath("one");
    QString two = work.filePath("two");
    ScriptedOperator op;
    ScriptedQuestions questions;
    FakeFileSystem fs;
    // Every URL handed to openUrl, in call order, duplicates included, as openSelected relies on.
    QList<QUrl> opened;
    // What openUrl reports back; false makes each open fail, as when no program handles the file.
    bool openWorks = true;
    // One entry per showItemProperties call, holding the URI strings it was given.
    QList<QStringList> propertiesCalls;
    // Returned by showItemProperties; false makes the commands show their own PropertiesWindow,
    // which propertiesOfTheFirstFile checks.
    bool desktopShowsProperties = false;
    // Set by installFileCommands in the constructor; tests read propertiesWindow through it.
    FileCommands *commands = nullptr;

    Fixture()
    {
        for (const QString &folder : {src, one, two})
            QDir().mkpath(folder);
        // Each file holds "old " plus its name, so a check can tell an original from a copy, a
        // replacement or an empty new file.
        for (const char *name : {"a.nc", "b.nc", "c.nc"})
            put(QDir(src).filePath(name), QByteArray("old ") + name);
        // rename expects its dialog title and prompt to be exactly these texts.
        ctx.messages.setSlot(11, QStringLiteral("Rename title"));
        ctx.messages.setSlot(12, QStringLiteral("Rename prompt"));
        FileCommandsEnvironment env;
        env.op = &op;
        env.questions = &questions;
        env.fs = &fs;
        // Reads openWorks at call time, so a test can make opening fail by changing the field
        // after construction.
        env.openUrl = [this](const QUrl &url) {
            opened << url;
            return openWorks;
        };
        env.showItemProperties = [this](const QStringList &uris) {
            propertiesCalls << uris;
            return desktopShowsProperties;
        };
        commands = installFileCommands(ctx, env);
        show(src);
    }
    // The file commands use the doubles above until the window's end.
    ~Fixture() { closeWindow(); }

    void show(const QString &folder)
    {
        // qFatal ends the whole test run, not just the current test, if the window refuses the
        // folder.
        if (!mainWindow->setCurrentFolder(folder))
            qFatal("cannot show %s", qPrintable(folder));
    }

    void select(const QStringList &names)
    {
        // Selects exactly the given names and clears every other item, so an empty list clears the
        // selection; names the list does not hold are ignored.
        for (int i = 0; i < mainWindow->file1()->count(); ++i) {
            QListWidgetItem *item = mainWindow->file1()->item(i);
            item->setSelected(names.contains(item->text()));
        }
    }

    QStringList listed() const
    {
        // Names in the order the widget shows them.
        QStringList names;
        for (int i = 0; i < mainWindow->file1()->count(); ++i)
            names << mainWindow->file1()->item(i)->text();
        return names;
    }

    QStringList selectedNames() const
    {
        QStringList names;
        // Goes through the window's selectedPaths rather than the widget, so it reflects what the
        // commands will act on.
        for (const QString &path : mainWindow->selectedPaths())
            names << QFileInfo(path).fileName();
        return names;
    }

    // Both look actions up by object name: main in the main window's menus, context in sysMenus.
    QAction *main(const char *name) const { return mainWindow->menuItem(QString::fromUtf8(name)); }
    QAction *context(const char *name) const { return sysMenus.menuItem(QString::fromUtf8(name)); }

    // Opens the main File menu's rule as its opening does.
    void openFileMenu() { Q_EMIT main("Mnu_File")->menu()->aboutToShow(); }
};

// Nothing was told when told is empty; else one message, holding told.
bool toldOnly(const ScriptedOperator &op, const QString &told)
{
    const QStringList messages = op.messages();
    // A non-empty told need only appear inside the single message, so "exists already" matches a
    // longer text; two messages fail even if one matches.
    const bool ok = told.isEmpty() ? messages.isEmpty()
                                   : messages.size() == 1 && messages.first().contains(told);
    // Prints every message on failure so the log shows what was actually told.
    if (!ok)
        qWarning("told: %s", qPrintable(messages.join(QStringLiteral(" | "))));
    return ok;
}


QStringList paths(const QString &folder, const QStringList &names)
{
    // Joins each name to folder; src with {"a.nc", "c.nc"} gives src/a.nc and src/c.nc, the form
    // the delete question records.
    QStringList list;
    for (const QString &name : names)
        list << QDir(folder).filePath(name);
    return list;
}

} // namespace

void TestFileCommands::initTestCase()
{
    // The trash goes under a temporary data folder, never the user's.
    static QTemporaryDir desktopHome;
    // Static so the folder outlives this function and every test that follows.
    QVERIFY(desktopHome.isValid());
    qputenv("HOME", QFile::encodeName(desktopHome.path()));
    // Tests read XDG_DATA_HOME back to find the trash, so it must be set before any Fixture
    // exists.
    qputenv("XDG_DATA_HOME", QFile::encodeName(desktopHome.filePath("share")));
}

void TestFileCommands::init()
{
    // The clipboard survives from one test to the next; clearing it stops an earlier copy or cut
    // from enabling paste.
    QGuiApplication::clipboard()->clear();
}

void TestFileCommands::clipboardRoundTrip_data()
{
    QTest::addColumn<bool>("cut");
    QTest::newRow("copy, pasted twice") << false;
    QTest::newRow("cut, pasted once") << true;
}

void TestFileCommands::clipboardRoundTrip()
{
    QFETCH(bool, cut);
    Fixture f;
    f.select({"a.nc", "b.nc"});

    // Picks copy or cut by object name; both act on a.nc and b.nc.
    f.main(cut ? "mnuFileCortar" : "mnuFileCopiar")->trigger();

    // A cut reads the list again, which clears the selection; a copy keeps it.
    QCOMPARE(f.selectedNames(), cut ? QStringList{} : (QStringList{"a.nc", "b.nc"}));
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data && data->hasUrls());
    // The clipboard holds file URLs in selection order.
    QCOMPARE(data->urls(), (QList<QUrl>{QUrl::fromLocalFile(f.src + "/a.nc"),
                                        QUrl::fromLocalFile(f.src + "/b.nc")}));
    // The copied-files entry must begin with a "cut" line for a cut and must not for a copy.
    QCOMPARE(data->data("x-special/gnome-copied-files").startsWith("cut\n"), cut);

    f.show(f.one);
    // The context item pastes into the shown folder, one; for a cut src keeps only c.nc
    // afterwards.
    f.context("mnuFilePegar")->trigger();
    QCOMPARE(f.listed(), (QStringList{"a.nc", "b.nc"}));
    QCOMPARE(content(f.one + "/a.nc"), QByteArray("old a.nc"));
    QCOMPARE(entries(f.src), cut ? QStringList{"c.nc"} : (QStringList{"a.nc", "b.nc", "c.nc"}));

    // A cut is pasted once: the clipboard was emptied and the paste item follows.
    f.openFileMenu();
    // Opening the menu runs its enabling rule: after a cut has been pasted the clipboard is empty
    // and paste is off.
    QCOMPARE(f.main("mnuFilePegar")->isEnabled(), !cut);
    f.show(f.two);
    f.main("mnuFilePegar")->trigger(); // a shortcut acts on the clipboard as it is
    // For a cut nothing reaches two; for a copy the same two files arrive again.
    QCOMPARE(f.listed(), cut ? QStringList{} : (QStringList{"a.nc", "b.nc"}));
    // No replace question arises, because one and two were empty before their paste.
    QVERIFY(f.questions.replaceAsked.isEmpty());
    QVERIFY(f.op.messages().isEmpty());
}

void TestFileCommands::pasteIntoTheFolderOfTheFilesDoesNothing()
{
    Fixture f;
    // Pasting a copy into the folder it came from must neither ask to replace nor touch the
    // folder.
    f.select({"a.nc"});
    f.main("mnuFileCopiar")->trigger();
    // A file appearing now shows whether the list was read again.
    put(f.src + "/late.nc", "x");

    f.main("mnuFilePegar")->trigger();

    // late.nc stays off the list, which shows the paste did not read the folder again.
    QCOMPARE(f.listed(), (QStringList{"a.nc", "b.nc", "c.nc"}));
    QCOMPARE(entries(f.src), (QStringList{"a.nc", "b.nc", "c.nc", "late.nc"}));
    QVERIFY(f.questions.replaceAsked.isEmpty());
}

void TestFileCommands::mainMenuEnabling_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<bool>("filesOnClipboard");
    QTest::addColumn<QString>("portUser"); // "", "ppr mark", "ppr", "transfer"
    // selectionItems says whether delete, cut, copy, open and properties are on; sendReceive
    // covers the send and receive items.
    QTest::addColumn<bool>("selectionItems");
    QTest::addColumn<bool>("sendReceive");

    QTest::newRow("nothing selected, text on the clipboard")
        << QStringList{} << false << "" << false << true;
    QTest::newRow("one selected, files on the clipboard")
        << QStringList{"a.nc"} << true << "" << true << true;
    QTest::newRow("three selected")
        << QStringList{"a.nc", "b.nc", "c.nc"} << false << "" << true << true;
    // PPR mode through the menu's check mark or through portUse must both turn send and receive
    // off.
    QTest::newRow("PPR mode (check mark)")
        << QStringList{"a.nc"} << true << "ppr mark" << true << false;
    QTest::newRow("PPR mode") << QStringList{} << false << "ppr" << false << false;
    QTest::newRow("transfer running")
        << QStringList{"a.nc", "b.nc"} << false << "transfer" << true << false;
}

void TestFileCommands::mainMenuEnabling()
{
    QFETCH(QStringList, selected);
    QFETCH(bool, filesOnClipboard);
    QFETCH(QString, portUser);
    QFETCH(bool, selectionItems);
    QFETCH(bool, sendReceive);
    Fixture f;
    // Files on the clipboard enable paste; plain text must not.
    if (filesOnClipboard)
        QGuiApplication::clipboard()->setMimeData(
            FileClipboard::makeMimeData({f.src + "/c.nc"}, FileClipboard::Effect::Copy));
    else
        QGuiApplication::clipboard()->setText(QStringLiteral("G0 X0"));
    // The check mark, portUse's PPR flag and a running transfer are the three port users the rows
    // set up.
    if (portUser == "ppr mark")
        f.main("mnuPPRactivo")->setChecked(true);
    else if (portUser == "ppr")
        f.portUse.setPprActive(true);
    else if (portUser == "transfer")
        f.portUse.setTransferRunning(true);
    f.select(selected);

    f.openFileMenu();

    QCOMPARE(f.main("mnuFilePegar")->isEnabled(), filesOnClipboard);
    for (const char *name :
         {"mnuFileDelete", "mnuFileCortar", "mnuFileCopiar", "mnuFileAbrir", "mnuFileProperties"})
        QVERIFY2(f.main(name)->isEnabled() == selectionItems, name);
    QCOMPARE(f.main("MnuFile_Manda")->isEnabled(), sendReceive);
    QCOMPARE(f.main("MnuFile_Ricevi")->isEnabled(), sendReceive);
    // New, separate and exit stay enabled in every row.
    for (const char *name : {"mnuFileNuevo", "MnuFile_SepareNUM", "MnuFile_Exit"})
        QVERIFY2(f.main(name)->isEnabled(), name);

    // The end of a transfer gives its items back (the transfer enables them itself), but not
    // while PPR mode is on; a transfer never gets them while it runs.
    if (portUser == "transfer") {
        // Enabled by hand as the transfer would do; opening the menu again must take it back while
        // the transfer runs.
        f.main("MnuFile_Manda")->setEnabled(true);
        f.openFileMenu();
        QVERIFY(!f.main("MnuFile_Manda")->isEnabled());
        // Ending the transfer re-enables the item by itself, without opening the menu.
        f.portUse.setTransferRunning(false);
        QVERIFY(f.main("MnuFile_Manda")->isEnabled());
    }
}

void TestFileCommands::contextMenuEnabling_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<bool>("filesOnClipboard");
    QTest::addColumn<QString>("portUser");
    QTest::addColumn<QStringList>("enabled"); // every other item is disabled

    // many is what any selection enables; each row adds what depends on the count, the port and
    // the clipboard.
    const QStringList always{"mnuFileNew"};
    const QStringList many{"mnuFileNew",    "mnuFileOpen",   "mnuFileCortar",
                           "mnuFileCopiar", "mnuFileDelete", "mnuFileProperties"};
    QTest::newRow("none") << QStringList{} << false << "" << always;
    QTest::newRow("none, files on the clipboard")
        << QStringList{} << true << "" << (always + QStringList{"mnuFilePegar"});
    // Only a single selection gets separate and rename; send and receive also need the port free.
    QTest::newRow("one") << QStringList{"b.nc"} << false << ""
                         << (many + QStringList{"mnuFileSend", "mnuFileReceive", "mnuFileNUMsepare",
                                                "mnuFileRename"});
    QTest::newRow("two") << QStringList{"a.nc", "c.nc"} << false << ""
                         << (many + QStringList{"mnuFileSend"});
    // In PPR mode send and receive are off, but separate and rename still follow the selection.
    QTest::newRow("one, PPR mode") << QStringList{"b.nc"} << false << "ppr"
                                   << (many + QStringList{"mnuFileNUMsepare", "mnuFileRename"});
    // A running transfer turns send off, while paste still follows the clipboard.
    QTest::newRow("two, transfer running") << QStringList{"a.nc", "c.nc"} << true << "transfer"
                                           << (many + QStringList{"mnuFilePegar"});
}

void TestFileCommands::contextMenuEnabling()
{
    QFETCH(QStringList, selected);
    QFETCH(bool, filesOnClipboard);
    QFETCH(QString, portUser);
    QFETCH(QStringList, enabled);
    Fixture f;
    if (filesOnClipboard)
        QGuiApplication::clipboard()->setMimeData(
            FileClipboard::makeMimeData({f.one + "/x"}, FileClipboard::Effect::Move));
    if (portUser == "ppr")
        f.main("mnuPPRactivo")->setChecked(true);
    else if (portUser == "transfer")
        f.portUse.setTransferRunning(true);
    f.select(selected);
    QMenu *menu = f.sysMenus.mnuFileBox();
    QStringList seen;
    QAction *defaultItem = nullptr;
    bool wasOpen = false;
    // Queued with a zero timer so it runs once the request below has shown the menu; hiding the
    // menu from there lets the request return.
    QTimer::singleShot(0, menu, [&] {
        wasOpen = menu->isVisible();
        defaultItem = menu->defaultAction();
        for (const QAction *item : menu->actions()) {
            // Separators are skipped; only enabled items are collected, by object name.
            if (!item->isSeparator() && item->isEnabled())
                seen << item->objectName();
        }
        menu->hide();
    });

    Q_EMIT f.mainWindow->fileContextMenuRequested(QPoint(20, 20));

    QVERIFY(wasOpen);
    // mnuFileOpen is the default item in every row, whatever is selected.
    QCOMPARE(defaultItem, f.context("mnuFileOpen"));
    // Both lists are sorted so the comparison ignores menu order.
    seen.sort();
    enabled.sort();
    QCOMPARE(seen, enabled);
}

void TestFileCommands::newFile_data()
{
    QTest::addColumn<QString>("extension"); // the default extension
    QTest::addColumn<QVariant>("typed");    // null: cancelled
    QTest::addColumn<QString>("created");   // empty: nothing
    QTest::addColumn<QString>("told");      // part of the message; empty: none
    QTest::addColumn<bool>("denied");       // the folder refuses new files

    // An extension is added only to a name without a dot, after trimming: " O2000 " with "num"
    // gives O2000.num.
    QTest::newRow("without a dot") << "TXT" << QVariant("O2000") << "O2000.TXT"
                                   << "" << false;
    QTest::newRow("own default extension") << "num" << QVariant(" O2000 ") << "O2000.num"
                                           << "" << false;
    QTest::newRow("with a dot") << "TXT" << QVariant("O2000.nc") << "O2000.nc"
                                << "" << false;
    QTest::newRow("cancelled") << "TXT" << QVariant() << ""
                               << "" << false;
    QTest::newRow("only spaces") << "TXT" << QVariant("   ") << ""
                                 << "" << false;
    // An existing name is not made again: a.nc keeps its content, is still opened, and the message
    // says it exists.
    QTest::newRow("existing file kept") << "TXT" << QVariant("a.nc") << "a.nc"
                                        << "exists already" << false;
    // A name that reaches into another folder is refused and nothing is made anywhere in the work
    // folder.
    QTest::newRow("a folder in the name") << "TXT" << QVariant("../x.nc") << ""
                                          << "cannot hold" << false;
    QTest::newRow("folder refuses") << "TXT" << QVariant("new.nc") << ""
                                    << "Permission denied" << true;
}

void TestFileCommands::newFile()
{
    QFETCH(QString, extension);
    QFETCH(QVariant, typed);
    QFETCH(QString, created);
    QFETCH(QString, told);
    QFETCH(bool, denied);
    Fixture f;
    f.ctx.defaultExtension = extension;
    if (denied)
        f.fs.writeDeniedIn = f.src;
    // A null QVariant scripts a cancelled dialog as std::nullopt.
    f.op.pushText(typed.isNull() ? std::nullopt : std::optional<QString>(typed.toString()));
    const QStringList before = entries(f.src);

    f.context("mnuFileNew")->trigger();

    const QList<ScriptedOperator::Shown> shown = f.op.shown();
    QVERIFY(!shown.isEmpty());
    QCOMPARE(shown.first().kind, ScriptedOperator::Kind::AskText);
    // These prompt and title texts are fixed, unlike rename's, which come from the message slots.
    QCOMPARE(shown.first().text, QStringLiteral("Nombre del nuevo archivo"));
    QCOMPARE(shown.first().title, QStringLiteral("Nuevo archivo"));
    // The folder as before plus the created name once, sorted to match entries.
    QStringList expected = before;
    if (!created.isEmpty() && !expected.contains(created))
        expected << created;
    expected.sort();
    QCOMPARE(entries(f.src), expected);
    // The work folder still holds only its three folders, so ../x.nc created nothing beside them.
    QCOMPARE(entries(f.work.path()), (QStringList{"one", "src", "two"}));
    if (!created.isEmpty()) {
        const QString path = QDir(f.src).filePath(created);
        // A new file is empty; an existing one keeps its content.
        QCOMPARE(content(path), before.contains(created) ? QByteArray("old a.nc") : QByteArray());
        // Exactly one open, for the created or existing file.
        QCOMPARE(f.opened, QList<QUrl>{QUrl::fromLocalFile(path)});
        QVERIFY(f.listed().contains(created));
    } else {
        QVERIFY(f.opened.isEmpty());
    }
    QVERIFY(toldOnly(f.op, told));
}

void TestFileCommands::rename_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QVariant>("typed");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("told");

    // The typed name is trimmed before use, so " d.nc " renames a.nc to d.nc.
    QTest::newRow("free name") << QStringList{"a.nc"} << QVariant(" d.nc ")
                               << QStringList{"b.nc", "c.nc", "d.nc"} << "";
    QTest::newRow("name taken") << QStringList{"a.nc"} << QVariant("b.nc")
                                << QStringList{"a.nc", "b.nc", "c.nc"} << "exists already";
    QTest::newRow("cancelled") << QStringList{"a.nc"} << QVariant()
                               << QStringList{"a.nc", "b.nc", "c.nc"} << "";
    // With two selected only the last one, b.nc, is renamed.
    QTest::newRow("the last of two") << QStringList{"a.nc", "b.nc"} << QVariant("d.nc")
                                     << QStringList{"a.nc", "c.nc", "d.nc"} << "";
    QTest::newRow("into another folder") << QStringList{"a.nc"} << QVariant("../a.nc")
                                         << QStringList{"a.nc", "b.nc", "c.nc"} << "cannot hold";
}

void TestFileCommands::rename()
{
    QFETCH(QStringList, selected);
    QFETCH(QVariant, typed);
    QFETCH(QStringList, after);
    QFETCH(QString, told);
    Fixture f;
    f.select(selected);
    f.op.pushText(typed.isNull() ? std::nullopt : std::optional<QString>(typed.toString()));

    f.context("mnuFileRename")->trigger();

    // value(0) gives a default Shown if nothing was shown, so the checks fail rather than crash.
    const ScriptedOperator::Shown asked = f.op.shown().value(0);
    QCOMPARE(asked.kind, ScriptedOperator::Kind::AskText);
    QCOMPARE(asked.text, QStringLiteral("Rename prompt"));
    QCOMPARE(asked.title, QStringLiteral("Rename title"));
    QCOMPARE(entries(f.src), after);
    QCOMPARE(f.listed(), after);
    // Both files of a refused rename keep their content.
    QCOMPARE(content(f.src + "/b.nc"),
             after.contains("b.nc") ? QByteArray("old b.nc") : QByteArray("<absent>"));
    if (after.contains("d.nc"))
        QCOMPARE(content(f.src + "/d.nc"), QByteArray("old ") + selected.last().toUtf8());
    QVERIFY(toldOnly(f.op, told));
}

void TestFileCommands::deleteGoesToTheTrash_data()
{
    // trashMissing leaves the data folder absent, so the trash has to be made on demand.
    QTest::addColumn<bool>("trashMissing");
    QTest::addColumn<bool>("answer");
    QTest::newRow("trash folder there") << false << true;
    QTest::newRow("no data folder yet") << true << true;
    QTest::newRow("refused") << false << false;
}

void TestFileCommands::deleteGoesToTheTrash()
{
    QFETCH(bool, trashMissing);
    QFETCH(bool, answer);
    Fixture f;
    const QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    // Removed every time so no earlier test leaves files in the trash.
    QDir(data).removeRecursively();
    if (!trashMissing) {
        QVERIFY(QDir().mkpath(data + "/Trash/files"));
        QVERIFY(QDir().mkpath(data + "/Trash/info"));
    }
    f.questions.deleteAnswer = answer;
    f.select({"a.nc", "c.nc"});

    f.main("mnuFileDelete")->trigger();

    // The question is asked once, with the full paths of both files, whatever the answer.
    QCOMPARE(f.questions.deleteAsked, QList<QStringList>{paths(f.src, {"a.nc", "c.nc"})});
    const QStringList left = answer ? QStringList{"b.nc"} : QStringList{"a.nc", "b.nc", "c.nc"};
    QCOMPARE(entries(f.src), left);
    QCOMPARE(f.listed(), left);
    // With a refusal the trash folder is empty or missing, and entries gives an empty list.
    QCOMPARE(entries(data + "/Trash/files"),
             answer ? (QStringList{"a.nc", "c.nc"}) : QStringList{});
    if (answer)
        QCOMPARE(content(data + "/Trash/files/c.nc"), QByteArray("old c.nc"));
    // Moving to the trash, even one just made, tells the operator nothing.
    QVERIFY(f.op.messages().isEmpty());
}

void TestFileCommands::shortcutsActFromAnywhereInTheWindow_data()
{
    QTest::addColumn<QString>("box"); // the control with the focus
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("effect"); // "delete asked", "copied", "box"

    // Delete in the filter box with files selected deletes them instead of editing the text.
    QTest::newRow("Del in the filter box")
        << "FileFilter" << int(Qt::Key_Delete) << int(Qt::NoModifier) << QStringList{"a.nc", "b.nc"}
        << "delete asked";
    // With nothing selected the key stays in the box: "*.nc" with the cursor at the start loses
    // its first character and becomes ".nc".
    QTest::newRow("Del with nothing selected stays in the box")
        << "FileFilter" << int(Qt::Key_Delete) << int(Qt::NoModifier) << QStringList{} << "box";
    QTest::newRow("Ctrl+C in the line settings")
        << "Settings" << int(Qt::Key_C) << int(Qt::ControlModifier) << QStringList{"b.nc"}
        << "copied";
    QTest::newRow("Ctrl+C in the file list")
        << "File1" << int(Qt::Key_C) << int(Qt::ControlModifier) << QStringList{"b.nc"} << "copied";
    QTest::newRow("Del in the file list") << "File1" << int(Qt::Key_Delete) << int(Qt::NoModifier)
                                          << QStringList{"c.nc"} << "delete asked";
}

void TestFileCommands::shortcutsActFromAnywhereInTheWindow()
{
    QFETCH(QString, box);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QStringList, selected);
    QFETCH(QString, effect);
    Fixture f;
    // The window must be shown and active for a shortcut to reach it from a focused child.
    f.mainWindow->show();
    QVERIFY(QTest::qWaitForWindowActive(f.mainWindow));
    auto *target = f.mainWindow->findChild<QWidget *>(box);
    QVERIFY(target);
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    auto *edit = qobject_cast<QLineEdit *>(target);
    if (edit) {
        edit->setText(QStringLiteral("*.nc"));
        // Cursor at the start makes a Delete that reaches the box remove the asterisk, a change
        // the last check can see.
        edit->setCursorPosition(0);
    }
    f.select(selected);
    // Cleared again after setup so only the key click can put URLs there.
    QGuiApplication::clipboard()->clear();

    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    QCOMPARE(f.questions.deleteAsked, effect == "delete asked"
                                          ? QList<QStringList>{paths(f.src, selected)}
                                          : QList<QStringList>{});
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    QCOMPARE(data && data->hasUrls(), effect == "copied");
    if (effect == "copied")
        QCOMPARE(data->urls(), QList<QUrl>{QUrl::fromLocalFile(f.src + "/b.nc")});
    if (edit)
        QCOMPARE(edit->text(), effect == "box" ? QStringLiteral(".nc") : QStringLiteral("*.nc"));
}

void TestFileCommands::propertiesOfTheFirstFile_data()
{
    QTest::addColumn<bool>("desktopAnswers");
    QTest::newRow("no file manager answers: our own window") << false;
    QTest::newRow("the desktop's window") << true;
}

void TestFileCommands::propertiesOfTheFirstFile()
{
    QFETCH(bool, desktopAnswers);
    Fixture f;
    f.desktopShowsProperties = desktopAnswers;
    // a.nc is rewritten with 1234 bytes so the shown size can be recognised.
    put(f.src + "/a.nc", QByteArray(1234, 'a'));
    f.select({"a.nc", "b.nc", "c.nc"});

    f.main("mnuFileProperties")->trigger();

    // Only the first selected file is passed, as a file URL string, and the desktop is asked first
    // in both rows.
    QCOMPARE(f.propertiesCalls,
             QList<QStringList>{{QUrl::fromLocalFile(f.src + "/a.nc").toString()}});
    PropertiesWindow *window = f.commands->propertiesWindow();
    // The own window appears only when the desktop callback returns false.
    QCOMPARE(window != nullptr, !desktopAnswers);
    if (!window)
        return;
    QVERIFY(window->isVisible());
    QCOMPARE(window->shown("Name"), QStringLiteral("a.nc"));
    QCOMPARE(window->shown("Folder"), QDir::toNativeSeparators(f.src));
    // The size may be printed plainly or with the locale's digit grouping, such as 1,234.
    QVERIFY2(window->shown("Size").contains("1234") ||
                 window->shown("Size").contains(QLocale().toString(1234)),
             qPrintable(window->shown("Size")));
    // Permissions read as nine characters, like rw-r--r--.
    QCOMPARE(window->shown("Permissions").size(), 9);
    window->close();
}

void TestFileCommands::openSelected_data()
{
    QTest::addColumn<bool>("works");
    QTest::newRow("opened") << true;
    QTest::newRow("no program for it") << false;
}

void TestFileCommands::openSelected()
{
    QFETCH(bool, works);
    Fixture f;
    f.openWorks = works;
    // Selected in reverse order, yet expected to open in list order, a before c.
    f.select({"c.nc", "a.nc"});

    // The signal and the context item each open both files, so each file is opened twice.
    Q_EMIT f.mainWindow->openSelectedRequested();
    f.context("mnuFileOpen")->trigger();

    const QList<QUrl> each{QUrl::fromLocalFile(f.src + "/a.nc"),
                           QUrl::fromLocalFile(f.src + "/c.nc")};
    QCOMPARE(f.opened, each + each);
    // Each failed open tells one message: four for two files opened twice, the first naming a.nc
    // with native separators.
    QCOMPARE(f.op.messages().size(), works ? 0 : 4);
    if (!works)
        QVERIFY(f.op.messages().first().contains(QDir::toNativeSeparators(f.src + "/a.nc")));
}

void TestFileCommands::droppedFilesAreCopiedOrMoved_data()
{
    QTest::addColumn<bool>("move");
    QTest::newRow("copy") << false;
    QTest::newRow("move") << true;
}

void TestFileCommands::droppedFilesAreCopiedOrMoved()
{
    QFETCH(bool, move);
    Fixture f;
    put(f.one + "/a.nc", "kept");
    // The one replace question, for one/a.nc, is answered Skip.
    f.questions.replaceAnswers = {FileQuestions::Replace::Skip};

    // Drops src's a.nc and b.nc onto one; the last argument chooses a move over a copy.
    Q_EMIT f.mainWindow->filesDropped(paths(f.src, {"a.nc", "b.nc"}), f.one, move);

    QCOMPARE(f.questions.replaceAsked, QStringList{f.one + "/a.nc"});
    QCOMPARE(entries(f.one), (QStringList{"a.nc", "b.nc"}));
    QCOMPARE(content(f.one + "/a.nc"), QByteArray("kept"));
    QCOMPARE(content(f.one + "/b.nc"), QByteArray("old b.nc"));
    // A move takes b.nc from src, but the skipped a.nc stays in its source even when moving.
    QCOMPARE(entries(f.src),
             move ? (QStringList{"a.nc", "c.nc"}) : (QStringList{"a.nc", "b.nc", "c.nc"}));
}

QTEST_MAIN(TestFileCommands)
void TestFileCommands::dropOnTheFileListCopiesOrMovesThere_data()
{
    QTest::addColumn<bool>("shift");
    QTest::newRow("plain drop copies") << false;
    QTest::newRow("Shift alone moves") << true;
}

void TestFileCommands::dropOnTheFileListCopiesOrMovesThere()
{
    // Files of another folder, dragged in from a file manager as a list of file URLs, and let
    // go over the file list: they arrive in its folder and the list shows them.
    QFETCH(bool, shift);
    Fixture f;
    put(f.one + "/x.nc", "x from one");
    put(f.one + "/y.nc", "y from one");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(f.one + "/x.nc"), QUrl::fromLocalFile(f.one + "/y.nc")});
    QWidget *viewport = f.mainWindow->file1()->viewport();
    // The centre of the first item, on the viewport, which is where an item view receives drag
    // events.
    const QPoint pos = f.mainWindow->file1()->visualItemRect(f.mainWindow->file1()->item(0)).center();
    // Shift alone makes the drop a move; no modifier copies.
    const Qt::KeyboardModifiers keys = shift ? Qt::ShiftModifier : Qt::NoModifier;
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    // Enter, move and drop are sent in the order a real drag delivers them; the first two must be
    // accepted for the drop to count.
    QDragEnterEvent enter(pos, offered, &data, Qt::LeftButton, keys);
    QApplication::sendEvent(viewport, &enter);
    QVERIFY(enter.isAccepted());
    QDragMoveEvent move(pos, offered, &data, Qt::LeftButton, keys);
    QApplication::sendEvent(viewport, &move);
    QVERIFY(move.isAccepted());
    QDropEvent drop(pos, offered, &data, Qt::NoButton, keys);
    QApplication::sendEvent(viewport, &drop);

    QCOMPARE(content(f.src + "/x.nc"), QByteArray("x from one"));
    QCOMPARE(content(f.src + "/y.nc"), QByteArray("y from one"));
    // A move empties one; a copy leaves x.nc and y.nc there.
    QCOMPARE(entries(f.one), shift ? QStringList{} : (QStringList{"x.nc", "y.nc"}));
    QStringList listed;
    for (int i = 0; i < f.mainWindow->file1()->count(); ++i)
        listed << f.mainWindow->file1()->item(i)->text();
    // The list shows the new files after the old ones with no reread by the test.
    QCOMPARE(listed, (QStringList{"a.nc", "b.nc", "c.nc", "x.nc", "y.nc"}));
}

void TestFileCommands::faultsAreToldAndLeaveNothingHalfDone_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<Fault>("fault");
    // The one message told ({src} and {one} stand for the folders); empty: the operation
    // succeeds.
    QTest::addColumn<QString>("told");

    // {one} and {src} are swapped for the native folder paths before comparing.
    const QString full = QStringLiteral("Cannot write \"{one}/a.nc\": No space left on device.");
    const QString noteLost =
        QStringLiteral("Cannot move \"{src}/a.nc\" to the trash: the note that lets the desktop "
                       "put it back cannot be written (is the disk full?). The file stays in its "
                       "place.");
    const QString denied = QStringLiteral("Cannot write \"{one}/a.nc\": Permission denied.");
    const QString moveDenied =
        QStringLiteral("Cannot move \"{src}/a.nc\" to \"{one}/a.nc\": Permission denied.");
    // A file that cannot go to the trash is kept unless the operator says otherwise (the
    // script gives no answer: the file stays).
    const QString forGood = QStringLiteral("\nDelete it for good? It cannot be restored.");
    const QString trashDenied =
        QStringLiteral("Cannot move \"{src}/a.nc\" to the trash: Permission denied.") + forGood;
    const QString busy =
        QStringLiteral("Cannot put the copy in place as \"{one}/a.nc\": Text file busy.");
    const QString moveBusy =
        QStringLiteral("Cannot move \"{src}/a.nc\" to \"{one}/a.nc\": Text file busy.");
    const QString trashBusy =
        QStringLiteral("Cannot move \"{src}/a.nc\" to the trash: Text file busy.") + forGood;

    QTest::newRow("copy, the disk fills mid-copy") << Operation::Copy << Fault::Full << full;
    // A move within one file system renames and writes no data, so a full disk does not stop it.
    QTest::newRow("move, full disk: a rename needs no room")
        << Operation::Move << Fault::Full << QString();
    QTest::newRow("move to another file system, the disk fills mid-copy")
        << Operation::MoveAcross << Fault::Full << full;
    QTest::newRow("delete, full disk: the trash's note is not written")
        << Operation::Delete << Fault::Full << noteLost;
    QTest::newRow("copy into a folder without the right to write")
        << Operation::Copy << Fault::Denied << denied;
    QTest::newRow("move into a folder without the right to write")
        << Operation::Move << Fault::Denied << moveDenied;
    // A move across file systems writes a copy first, so it fails with the copy's message, not the
    // move's.
    QTest::newRow("move to another file system, into a folder without the right to write")
        << Operation::MoveAcross << Fault::Denied << denied;
    QTest::newRow("delete from a folder without the right to write")
        << Operation::Delete << Fault::Denied << trashDenied;
    QTest::newRow("copy onto a file another program holds")
        << Operation::Copy << Fault::Held << busy;
    QTest::newRow("move onto a file another program holds")
        << Operation::Move << Fault::Held << moveBusy;
    QTest::newRow("move to another file system, onto a file another program holds")
        << Operation::MoveAcross << Fault::Held << busy;
    QTest::newRow("delete a file another program holds")
        << Operation::Delete << Fault::Held << trashBusy;
}

void TestFileCommands::faultsAreToldAndLeaveNothingHalfDone()
{
    // The file system fails on purpose, with the errno the system gives. The operator is told
    // what failed, with which file and why; the target folder holds no part of a copy and its
    // file is as it was; the source is whole and in its place; the trash holds nothing.
    QFETCH(Operation, operation);
    QFETCH(Fault, fault);
    QFETCH(QString, told);
    Fixture f;
    const QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    QDir(data).removeRecursively();
    // Three pieces of a copy long: a disk that fills after the first piece stops it halfway.
    QByteArray a(600 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < a.size(); ++i)
        a[i] = char('a' + i % 23);
    put(f.src + "/a.nc", a);
    const QByteArray old("a.nc as it was in one");
    put(f.one + "/a.nc", old);
    // Replace is scripted so the operation reaches one/a.nc and the fault, not the question, stops
    // it.
    f.questions.replaceAnswers = {FileQuestions::Replace::Replace};
    f.questions.deleteAnswer = true;
    const bool deleting = operation == Operation::Delete;
    if (operation == Operation::MoveAcross)
        f.fs.otherFileSystems = {f.one};
    // Full allows 300 KiB of writes, half of the 600 KiB file; Denied and Held hit src when
    // deleting and one otherwise.
    if (fault == Fault::Full)
        f.fs.writeLimit = 300 * 1024;
    else if (fault == Fault::Denied)
        f.fs.writeDeniedIn = deleting ? f.src : f.one;
    else
        f.fs.held = deleting ? f.src + "/a.nc" : f.one + "/a.nc";

    if (deleting) {
        f.select({"a.nc"});
        f.main("mnuFileDelete")->trigger();
    } else {
        // Every operation other than Copy is a move.
        Q_EMIT f.mainWindow->filesDropped({f.src + "/a.nc"}, f.one, operation != Operation::Copy);
    }

    if (told.isEmpty()) {
        // A rename on the disk that is full: the file moved whole.
        QVERIFY(toldOnly(f.op, QString()));
        QCOMPARE(entries(f.one), QStringList{"a.nc"});
        QCOMPARE(content(f.one + "/a.nc"), a);
        QCOMPARE(entries(f.src), (QStringList{"b.nc", "c.nc"}));
        return;
    }
    told.replace(QLatin1String("{src}"), QDir::toNativeSeparators(f.src));
    told.replace(QLatin1String("{one}"), QDir::toNativeSeparators(f.one));
    // Exactly one message, equal to the whole expected text.
    QCOMPARE(f.op.messages(), QStringList{told});
    QCOMPARE(entries(f.one), QStringList{"a.nc"});
    QCOMPARE(content(f.one + "/a.nc"), old);
    QCOMPARE(entries(f.src), (QStringList{"a.nc", "b.nc", "c.nc"}));
    QCOMPARE(content(f.src + "/a.nc"), a);
    // The trash's files and info folders stay empty for a failed delete as well.
    QCOMPARE(entries(data + "/Trash/files"), QStringList{});
    QCOMPARE(entries(data + "/Trash/info"), QStringList{});
    QVERIFY(f.listed().contains("a.nc"));
}

void TestFileCommands::namesThatAreNotUtf8_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("open") << "mnuFileOpen";
    QTest::newRow("copy and paste") << "mnuFileCopiar";
    QTest::newRow("delete") << "mnuFileDelete";
    QTest::newRow("rename") << "mnuFileRename";
    QTest::newRow("properties") << "mnuFileProperties";
}

void TestFileCommands::namesThatAreNotUtf8()
{
    // A file saved under a name in Latin-1 (as an old control's or PC's software names them):
    // each command acts on that very file, found by its bytes.
    QFETCH(QString, command);
    Fixture f;
    // The name is kept as raw bytes and written with system calls, so no text conversion takes
    // part in making the file.
    const QByteArray name("caf\xe9.nc");
    const QByteArray program("N1 G0 X0\r\n");
    // src as bytes, so raw calls can join it with name.
    const QByteArray src = FileName::encode(f.src);
    const auto rawExists = [](const QByteArray &path) {
        struct stat st
        {
        };
        // lstat, so a link counts as existing even if its target does not.
        return ::lstat(path.constData(), &st) == 0;
    };
    const auto rawContent = [](const QByteArray &path) {
        QByteArray bytes;
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        // A file that cannot be opened reads as <absent>.
        if (fd < 0)
            return QByteArray("<absent>");
        char buffer[256];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, n);
        ::close(fd);
        return bytes;
    };
    {
        // O_EXCL makes the call fail if the file already exists.
        const int fd = ::open(src + "/" + name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, program.constData(), size_t(program.size())), ssize_t(program.size()));
        QCOMPARE(::close(fd), 0);
    }
    // The window reads its folder again to pick up the file made behind its back.
    f.mainWindow->rereadLists();
    // The listed text is what FileName::decode makes of the bytes; selecting it must give exactly
    // one path.
    const QString listedName = FileName::decode(name);
    QVERIFY(f.listed().contains(listedName));
    f.select({listedName});
    QCOMPARE(f.mainWindow->selectedPaths().size(), 1);
    f.questions.deleteAnswer = true;
    // Used by rename; the other commands leave it unasked.
    f.op.pushText(QStringLiteral("cafe.nc"));

    f.context(command.toUtf8().constData())->trigger();

    // The expected URL percent-encodes the raw bytes, so it names that very file and no converted
    // name.
    const QByteArray url = "file://" + src.toPercentEncoding("/") + "/caf%E9.nc";
    if (command == "mnuFileOpen") {
        QCOMPARE(f.opened.size(), 1);
        QCOMPARE(f.opened.first().toEncoded(), url);
    } else if (command == "mnuFileCopiar") {
        f.show(f.one);
        f.context("mnuFilePegar")->trigger();
        QCOMPARE(rawContent(FileName::encode(f.one) + "/" + name), program);
        QCOMPARE(rawContent(src + "/" + name), program);
    } else if (command == "mnuFileDelete") {
        QVERIFY(!rawExists(src + "/" + name));
        const QByteArray trash = qgetenv("XDG_DATA_HOME") + "/Trash";
        QCOMPARE(rawContent(trash + "/files/" + name), program);
        // The trash note keeps the original path percent-encoded.
        QVERIFY(rawContent(trash + "/info/" + name + ".trashinfo").contains("/caf%E9.nc\n"));
        // Clears the trash entries by their raw names.
        QVERIFY(::unlink(trash + "/files/" + name) == 0);
        QVERIFY(::unlink(trash + "/info/" + name + ".trashinfo") == 0);
    } else if (command == "mnuFileRename") {
        QVERIFY(!rawExists(src + "/" + name));
        QCOMPARE(content(f.src + "/cafe.nc"), program);
    } else {
        QCOMPARE(f.propertiesCalls, QList<QStringList>{{QString::fromLatin1(url)}});
        PropertiesWindow *window = f.commands->propertiesWindow();
        QVERIFY(window);
        // The program is 10 bytes: 8 visible characters plus CR and LF.
        QVERIFY2(window->shown("Size").contains("10"), qPrintable(window->shown("Size")));
        // The 0644 mode given at creation.
        QCOMPARE(window->shown("Permissions"), QStringLiteral("rw-r--r--"));
        window->close();
    }
    // Every command must finish without telling anything.
    QVERIFY2(f.op.messages().isEmpty(), qPrintable(f.op.messages().join('\n')));
}

void TestFileCommands::longNamesInThePanel_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QString>("command");

    // Rows cover names at and just below the 255-byte limit that the check below uses.
    QTest::newRow("copy and paste, 255 bytes") << 255 << "mnuFileCopiar";
    QTest::newRow("delete to the trash, 245 bytes") << 245 << "mnuFileDelete";
    QTest::newRow("delete to the trash, 250 bytes") << 250 << "mnuFileDelete";
    QTest::newRow("delete to the trash, 255 bytes") << 255 << "mnuFileDelete";
}

void TestFileCommands::longNamesInThePanel()
{
    // Names as long as the system allows, through the panel's commands: nothing loops, and a
    // name too long for the trash's note goes there under a shorter name, its note keeping the
    // full path.
    QFETCH(int, bytes);
    QFETCH(QString, command);
    Fixture f;
    const QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    QDir(data).removeRecursively();
    // bytes - 3 letters plus ".nc" makes a name of exactly bytes bytes, e.g. 252 p's for 255.
    const QString name = QString(bytes - 3, QLatin1Char('p')) + ".nc";
    put(f.src + "/" + name, "N1 M30\r\n");
    // The file was made after the window listed src, so it must read the folder again before the
    // name can be selected.
    f.mainWindow->rereadLists();
    f.select({name});
    f.questions.deleteAnswer = true;

    f.context(command.toUtf8().constData())->trigger();

    if (command == "mnuFileCopiar") {
        f.show(f.one);
        f.context("mnuFilePegar")->trigger();
        QCOMPARE(entries(f.one), QStringList{name});
        QCOMPARE(content(f.one + "/" + name), QByteArray("N1 M30\r\n"));
        // The copy keeps the full long name and content, and nothing is told.
        QVERIFY(f.op.messages().isEmpty());
        return;
    }
    // The note's name adds ".trashinfo", 10 bytes: 245 + 10 = 255 fits, while 250 and 255 go past
    // 255 and need a shorter name.
    const bool shortened = bytes + int(strlen(".trashinfo")) > 255;
    QVERIFY(!entries(f.src).contains(name));
    QVERIFY(!f.listed().contains(name));
    const QStringList inTrash = entries(data + "/Trash/files");
    QCOMPARE(inTrash.size(), 1);
    // A shortened entry has a name different from the original; otherwise it keeps the name.
    QCOMPARE(inTrash.first() != name, shortened);
    // The note's Path line holds the full original path, percent-encoded with the slashes kept.
    QVERIFY(content(data + "/Trash/info/" + inTrash.first() + ".trashinfo")
                .contains("\nPath=" + QUrl::toPercentEncoding(f.src + "/" + name, "/") + "\n"));
    QCOMPARE(f.op.messages(), QStringList{});
}

#include "tst_filecommands.moc"
