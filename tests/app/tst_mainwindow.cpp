/*
 * Tests the main window, each case over its own fresh temporary program folder. Every test builds
 * a Fixture, drives widgets found by object name or through accessors, and checks both what the
 * widgets show and what the settings file on disk holds. Data-driven cases pair a _data slot,
 * which adds columns and rows, with a test of the same name that fetches them by column name.
 * Leaving a field is simulated by sending a FocusOut event. The file-dialog case queues its checks
 * on a zero-delay timer before the blocking open call, so they run while the dialog is shown.
 */
#include "app/MainWindow.h"
#include "app/QtOperator.h"
#include "app/SysMenus.h"
#include "core/IniFile.h"
#include "core/ProgramFolder.h"
#include "core/SettingsStore.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFocusEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// A main window over its own temporary program folder.
struct Fixture
{
    // Members are built in declaration order: the temporary folder exists before the store takes
    // its path, and the window is built last, over the store and the menus. The folder is removed
    // when the fixture goes.
    QTemporaryDir home;
    SettingsStore store{ProgramFolder(home.path(), QStringLiteral("dorvane"))};
    SysMenus sysMenus;
    MainWindow mainWindow{store, &sysMenus};

    // Reads the key from the settings file itself, so a comparison checks what was written to disk
    // and not a value held in memory.
    QString stored(const char *section, const char *key) const
    {
        return QString::fromLocal8Bit(IniFile::read(store.folder().settingsFile(), section, key));
    }
};

// The event goes straight to the widget instead of moving real focus, so its focus-out handling
// runs at once, with no shown window and no second widget to take the focus.
void loseFocus(QWidget *w)
{
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(w, &out);
}

// Opening for writing creates an empty file, or empties an existing one. The file is closed when f
// goes out of scope. A failed QVERIFY here only returns from this helper; the failure is still
// recorded.
void touch(const QString &path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

// Returns the first visible file dialog among the top-level windows. It returns null while none is
// shown yet, which is what the caller polls for.
QFileDialog *shownFileDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QFileDialog *>(w); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// The names a file dialog lists, sorted, once they are the ones expected (the listing is read in
// the background and may come in pieces); what it lists after 5 s otherwise.
QStringList listedNames(QFileDialog *box, const QStringList &expected)
{
    // The list is found by the object name of the view inside Qt's own dialog widgets.
    auto *view = box->findChild<QAbstractItemView *>(QStringLiteral("listView"));
    auto names = [view] {
        QStringList list;
        // Rows are counted under the view's root index, that is, the folder the dialog shows, and
        // not at the model's top level.
        for (int i = 0; i < view->model()->rowCount(view->rootIndex()); ++i)
            list << view->model()->index(i, 0, view->rootIndex()).data().toString();
        // Sorted without regard to case, so "notes.txt" comes before "O1000", as in the expected
        // lists.
        list.sort(Qt::CaseInsensitive);
        return list;
    };
    (void)QTest::qWaitFor([&] { return names() == expected; }, 5000);
    return names();
}

} // namespace

// Each private slot is one test run by QTEST_MAIN. A slot whose name ends in _data gives the rows
// for the slot of the same name without the suffix.
class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void shortcutsAndCheckMarks_data();
    void shortcutsAndCheckMarks();
    void contextMenuHasNoShortcuts();
    void typingStoresAtOnce_data();
    void typingStoresAtOnce();
    void emptiedCharDelayBecomesZeroOnLeaving_data();
    void emptiedCharDelayBecomesZeroOnLeaving();
    void portPickIsStoredTypedNumberIsNot_data();
    void portPickIsStoredTypedNumberIsNot();
    void loadPortSelectsOnlyAnExactEntry_data();
    void loadPortSelectsOnlyAnExactEntry();
    void portListShowsEntriesWhole();
    void headerAndFooterOnlyInAsciiMode();
    void captionsByControlName();
    void folderChangeIsStoredAndFileListFollows();
    void filterTextWithFolderMovesTheLists_data();
    void filterTextWithFolderMovesTheLists();
    void filterTextWithMissingFolderChangesNothing();
    void selectedPathsInListOrder();
    void openDialogListsEveryFileAndTakesTheNameTyped_data();
    void openDialogListsEveryFileAndTakesTheNameTyped();
};

void TestMainWindow::shortcutsAndCheckMarks_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::addColumn<bool>("checkable");
    // Each row gives a menu item's object name, its expected shortcut, and whether it carries a
    // check mark. An empty QKeySequence means the item has no shortcut.
    QTest::newRow("properties") << "mnuFileProperties" << QKeySequence("Ctrl+Z") << false;
    QTest::newRow("new") << "mnuFileNuevo" << QKeySequence("Ctrl+N") << false;
    QTest::newRow("open") << "mnuFileAbrir" << QKeySequence("Ctrl+A") << false;
    QTest::newRow("cut") << "mnuFileCortar" << QKeySequence("Ctrl+X") << false;
    QTest::newRow("copy") << "mnuFileCopiar" << QKeySequence("Ctrl+C") << false;
    QTest::newRow("paste") << "mnuFilePegar" << QKeySequence("Ctrl+V") << false;
    QTest::newRow("delete") << "mnuFileDelete" << QKeySequence(Qt::Key_Delete) << false;
    QTest::newRow("send") << "MnuFile_Manda" << QKeySequence("Ctrl+S") << false;
    QTest::newRow("receive") << "MnuFile_Ricevi" << QKeySequence("Ctrl+R") << false;
    QTest::newRow("split") << "MnuFile_SepareNUM" << QKeySequence() << false;
    QTest::newRow("exit") << "MnuFile_Exit" << QKeySequence() << false;
    QTest::newRow("PPR active") << "mnuPPRactivo" << QKeySequence() << true;
    QTest::newRow("PPR keep values") << "mnuPPRautovalue" << QKeySequence() << true;
    QTest::newRow("PPR header") << "mnuPPRcabezero" << QKeySequence() << false;
    QTest::newRow("language 0") << "mnuLanguage(0)" << QKeySequence() << true;
    QTest::newRow("about") << "MnuHelp_About" << QKeySequence() << false;
    QTest::newRow("read-me") << "MnuHelp_Readme" << QKeySequence() << false;
}

void TestMainWindow::shortcutsAndCheckMarks()
{
    QFETCH(QString, item);
    QFETCH(QKeySequence, shortcut);
    QFETCH(bool, checkable);
    Fixture f;
    QAction *action = f.mainWindow.menuItem(item);
    // menuItem gives null for a name it does not know, so this is checked before the action is
    // used.
    QVERIFY(action);
    QCOMPARE(action->shortcut(), shortcut);
    QCOMPARE(action->isCheckable(), checkable);
}

void TestMainWindow::contextMenuHasNoShortcuts()
{
    // The context menu is checked on a SysMenus of its own, with no main window built.
    SysMenus menus;
    const QStringList names{
        "mnuFileNew",   "mnuFileOpen",      "mnuFileSep0",       "mnuFileCortar", "mnuFileCopiar",
        "mnuFilePegar", "mnuFileDelete",    "mnuFileSep1",       "mnuFileSend",   "mnuFileReceive",
        "mnuFileSep2",  "mnuFileNUMsepare", "mnuFileProperties", "mnuFileRename"};
    const QList<QAction *> actions = menus.mnuFileBox()->actions();
    // Comparing the counts first makes a missing or extra action fail here, before the loop
    // indexes both lists. The loop then checks the order (separators included), that there is no
    // shortcut, and that menuItem finds each action by its name.
    QCOMPARE(actions.size(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(actions[i]->objectName(), names[i]);
        QVERIFY(actions[i]->shortcut().isEmpty());
        QCOMPARE(menus.menuItem(names[i]), actions[i]);
    }
}

void TestMainWindow::typingStoresAtOnce_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("key");
    QTest::newRow("character delay") << "CharDelay"
                                     << "CharDelay";
    QTest::newRow("line settings") << "Settings"
                                   << "Settings";
}

void TestMainWindow::typingStoresAtOnce()
{
    QFETCH(QString, box);
    QFETCH(QString, key);
    Fixture f;
    auto *edit = f.mainWindow.findChild<QLineEdit *>(box);
    QVERIFY(edit);
    // Clearing the box first must already store an empty value, so the typing below starts from
    // nothing in the file too.
    edit->clear();
    QCOMPARE(f.stored("Serial", key.toLatin1()), QString());
    // Keystroke by keystroke: after each one the file holds the text typed so far.
    const QString typed = QStringLiteral("19200");
    // After "1" the file holds "1", after "9" it holds "19", and so on, up to "19200" after the
    // fifth key.
    for (int i = 0; i < typed.size(); ++i) {
        QTest::keyClick(edit, typed.at(i).toLatin1());
        QCOMPARE(f.stored("Serial", key.toLatin1()), typed.left(i + 1));
    }
}

void TestMainWindow::emptiedCharDelayBecomesZeroOnLeaving_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("after");
    QTest::newRow("empty") << ""
                           << "0";
    QTest::newRow("blanks only") << "   "
                                 << "0";
    QTest::newRow("a number stays") << "25"
                                    << "25";
    QTest::newRow("text stays unchecked") << "abc"
                                          << "abc";
}

void TestMainWindow::emptiedCharDelayBecomesZeroOnLeaving()
{
    QFETCH(QString, text);
    QFETCH(QString, after);
    Fixture f;
    f.mainWindow.charDelay()->setText(text);
    // The text is set while the box has no focus; only the focus-out applies the rule. Empty or
    // blanks-only text becomes "0" in both the box and the file, while a number or other text is
    // kept as typed.
    loseFocus(f.mainWindow.charDelay());
    QCOMPARE(f.mainWindow.charDelay()->text(), after);
    QCOMPARE(f.stored("Serial", "CharDelay"), after);
}

void TestMainWindow::portPickIsStoredTypedNumberIsNot_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("number outside the list") << "12";
    QTest::newRow("number of a list entry") << "3";
    QTest::newRow("number of a list entry, then Enter") << "3\r";
}

void TestMainWindow::portPickIsStoredTypedNumberIsNot()
{
    QFETCH(QString, typed);
    Fixture f;
    QComboBox *port = f.mainWindow.port();
    // The operator picks the fifth entry of the list.
    port->showPopup();
    port->view()->setCurrentIndex(port->model()->index(4, 0));
    QTest::keyClick(port->view(), Qt::Key_Return);
    QCOMPARE(f.stored("Serial", "Port"), QStringLiteral("5"));
    port->lineEdit()->clear();
    // Typing replaces the shown text, but even a number that names a list entry, with or without
    // Return, leaves the stored port at the last pick. The box shows the typed text without the
    // trailing "\r".
    QTest::keyClicks(port->lineEdit(), typed);
    loseFocus(port->lineEdit());
    QCOMPARE(port->currentText(), typed.trimmed());
    QCOMPARE(f.stored("Serial", "Port"), QStringLiteral("5"));
}

void TestMainWindow::loadPortSelectsOnlyAnExactEntry_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("index");
    // The entries are "1" to "8" at indexes 0 to 7. The stored text is always shown, but an entry
    // is selected only on exact equality of text: "03" and "3 " select nothing, though as numbers
    // they name entry 3.
    QTest::newRow("first entry") << "1" << 0;
    QTest::newRow("last entry") << "8" << 7;
    QTest::newRow("outside the list") << "9" << -1;
    QTest::newRow("leading zero is not equal") << "03" << -1;
    QTest::newRow("blank is not equal") << "3 " << -1;
    QTest::newRow("device path") << "/dev/ttyUSB0" << -1;
}

void TestMainWindow::loadPortSelectsOnlyAnExactEntry()
{
    QFETCH(QString, stored);
    QFETCH(int, index);
    Fixture f;
    f.mainWindow.loadPort(stored);
    QCOMPARE(f.mainWindow.port()->currentText(), stored);
    QCOMPARE(f.mainWindow.port()->currentIndex(), index);
}

// The drop-down is as wide as its longest entry (a /dev/serial/by-id/... path), the box keeps
// the size of the window's layout.
void TestMainWindow::portListShowsEntriesWhole()
{
    Fixture f;
    QComboBox *port = f.mainWindow.port();
    // The width is taken before the list is filled and compared after, so long entries widen only
    // the drop-down and not the box.
    const int boxWidth = port->width();
    f.mainWindow.fillPortList();
    // The drop-down's minimum width is at least the size hint of its widest entry, so no entry is
    // cut off.
    QVERIFY(port->view()->sizeHintForColumn(0) > 0);
    QVERIFY2(port->view()->minimumWidth() >= port->view()->sizeHintForColumn(0),
             qPrintable(QString::number(port->view()->minimumWidth())));
    QCOMPARE(port->width(), boxWidth);
}

void TestMainWindow::headerAndFooterOnlyInAsciiMode()
{
    Fixture f;
    const QStringList names{"Header", "Footer", "HeaderLbl", "FooterLbl"};
    // A new window starts in ASCII mode, with the footer holding the single character of code 19.
    QVERIFY(f.mainWindow.asciiMode());
    QCOMPARE(f.mainWindow.footer()->text(), QString(QChar(19)));
    // Checking the control named ASCII(1) is enough to leave ASCII mode and hide all four widgets;
    // setAsciiMode(true) shows them again.
    f.mainWindow.findChild<QWidget *>("ASCII(1)")->setProperty("checked", true);
    QVERIFY(!f.mainWindow.asciiMode());
    for (const QString &name : names)
        QVERIFY2(f.mainWindow.findChild<QWidget *>(name)->isHidden(), qPrintable(name));
    f.mainWindow.setAsciiMode(true);
    for (const QString &name : names)
        QVERIFY2(!f.mainWindow.findChild<QWidget *>(name)->isHidden(), qPrintable(name));
    // Neither the mode nor the header and footer texts are stored.
    QVERIFY(!QFile::exists(f.store.folder().settingsFile()));
}

void TestMainWindow::captionsByControlName()
{
    Fixture f;
    // setCaption takes a control name and an index, -1 for a control without one; index 1 reaches
    // "ASCII(1)". A menu's caption becomes its title. An unknown name gives false.
    QVERIFY(f.mainWindow.setCaption("Mnu_File", -1, "&File"));
    QCOMPARE(f.mainWindow.menuItem("Mnu_File")->menu()->title(), QStringLiteral("&File"));
    QVERIFY(f.mainWindow.setCaption("PortLbl", -1, "Porta"));
    QCOMPARE(f.mainWindow.findChild<QWidget *>("PortLbl")->property("text").toString(), "Porta");
    QVERIFY(f.mainWindow.setCaption("ASCII", 1, "Binario"));
    QCOMPARE(f.mainWindow.findChild<QWidget *>("ASCII(1)")->property("text").toString(), "Binario");
    QVERIFY(!f.mainWindow.setCaption("NoSuchControl", -1, "x"));
}

void TestMainWindow::folderChangeIsStoredAndFileListFollows()
{
    Fixture f;
    QTemporaryDir work;
    QDir(work.path()).mkdir("sub");
    touch(work.filePath("b.nc"));
    touch(work.filePath("A.NC"));
    touch(work.filePath(".hidden.nc"));
    // With a subfolder, a hidden file and two visible ones, the file list counts 2: the hidden
    // file and the folder are left out, and "A.NC" is listed first.
    QVERIFY(f.mainWindow.setCurrentFolder(work.path()));
    QCOMPARE(f.stored("Directory", "LastDirectory"), work.path());
    QCOMPARE(f.mainWindow.file1()->count(), 2);
    QCOMPARE(f.mainWindow.file1()->item(0)->text(), QStringLiteral("A.NC"));
    // Dir1 lists the way down from the root, then the subfolders.
    QListWidget *dir = f.mainWindow.dir1();
    QCOMPARE(dir->item(dir->count() - 1)->data(Qt::UserRole).toString(),
             QDir(work.path()).filePath("sub"));
    // A folder that does not exist is refused, and the current folder stays as it was.
    QVERIFY(!f.mainWindow.setCurrentFolder(work.filePath("missing")));
    QCOMPARE(f.mainWindow.currentFolder(), work.path());
}

void TestMainWindow::filterTextWithFolderMovesTheLists_data()
{
    QTest::addColumn<bool>("relative");
    QTest::newRow("full path") << false;
    QTest::newRow("folder from the current one") << true;
}

void TestMainWindow::filterTextWithFolderMovesTheLists()
{
    QFETCH(bool, relative);
    Fixture f;
    QTemporaryDir work;
    QVERIFY(QDir(work.path()).mkdir("progs"));
    const QString progs = work.filePath("progs");
    touch(progs + "/p1.nc");
    touch(progs + "/p2.txt");
    QVERIFY(f.mainWindow.setCurrentFolder(work.path()));
    // The filter may carry a folder, full or relative to the current one. On leaving the box, the
    // lists move to that folder and the box keeps only the pattern, so only p1.nc is listed. The
    // folder list ends at progs, the drive box shows its root, and both the pattern and the folder
    // are stored.
    f.mainWindow.fileFilter()->setText(relative ? QStringLiteral("progs/*.nc") : progs + "/*.nc");
    loseFocus(f.mainWindow.fileFilter());
    QCOMPARE(f.mainWindow.currentFolder(), progs);
    QCOMPARE(f.mainWindow.file1()->count(), 1);
    QCOMPARE(f.mainWindow.fileFilter()->text(), QStringLiteral("*.nc"));
    QCOMPARE(f.mainWindow.dir1()->item(f.mainWindow.dir1()->count() - 1)->data(Qt::UserRole).toString(),
             progs);
    QCOMPARE(f.mainWindow.drive1()->currentData().toString(), QStorageInfo(progs).rootPath());
    QCOMPARE(f.stored("Directory", "FileFilter"), QStringLiteral("*.nc"));
    QCOMPARE(f.stored("Directory", "LastDirectory"), progs);
}

void TestMainWindow::filterTextWithMissingFolderChangesNothing()
{
    Fixture f;
    QTemporaryDir work;
    // The result is not checked here; the folder exists, so the change succeeds.
    f.mainWindow.setCurrentFolder(work.path());
    f.mainWindow.setFilePattern("*.nc");
    // The folder part names a folder that does not exist. Nothing moves, the typed text stays in
    // the box for correcting, and the stored filter and pattern keep "*.nc".
    const QString typed = work.path() + "/missing/*.txt";
    f.mainWindow.fileFilter()->setText(typed);
    loseFocus(f.mainWindow.fileFilter());
    QCOMPARE(f.mainWindow.currentFolder(), work.path());
    QCOMPARE(f.mainWindow.filePattern(), QStringLiteral("*.nc"));
    QCOMPARE(f.mainWindow.fileFilter()->text(), typed);
    QCOMPARE(f.stored("Directory", "FileFilter"), QStringLiteral("*.nc"));
}

void TestMainWindow::selectedPathsInListOrder()
{
    Fixture f;
    QTemporaryDir work;
    // Created out of order and listed sorted, so item 0 is a.nc and item 2 is c.nc. They are
    // selected last-first, but the paths come back in list order.
    for (const char *name : {"c.nc", "a.nc", "b.nc"})
        touch(work.filePath(name));
    f.mainWindow.setCurrentFolder(work.path());
    f.mainWindow.file1()->item(2)->setSelected(true);
    f.mainWindow.file1()->item(0)->setSelected(true);
    QCOMPARE(f.mainWindow.selectedPaths(), QStringList({work.filePath("a.nc"), work.filePath("c.nc")}));
    // A file that sorts in front does not shift the selection: it is kept by name.
    touch(work.filePath("0.nc"));
    // Refreshing lists the folder again with the applied pattern; the text in the box is neither
    // applied nor replaced.
    f.mainWindow.fileFilter()->setText("*.n"); // typed, not yet applied
    f.mainWindow.refreshFileList();
    QCOMPARE(f.mainWindow.selectedPaths(), QStringList({work.filePath("a.nc"), work.filePath("c.nc")}));
    QCOMPARE(f.mainWindow.fileFilter()->text(), QStringLiteral("*.n"));
    // Another folder starts with nothing selected, and the box shows the pattern again.
    QTemporaryDir other;
    for (const char *name : {"x.nc", "y.nc"})
        touch(other.filePath(name));
    QVERIFY(f.mainWindow.setCurrentFolder(other.path()));
    QCOMPARE(f.mainWindow.selectedPaths(), QStringList());
    QCOMPARE(f.mainWindow.fileFilter()->text(), QStringLiteral("*.*"));
}

void TestMainWindow::openDialogListsEveryFileAndTakesTheNameTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("opened");
    // O1000 exists both bare and with .NUM: a name typed without a dot opens the bare file when it
    // exists, and gains the default suffix only when it does not (P2). A name with a dot is taken
    // as typed.
    QTest::newRow("a name without a dot that exists") << "O1000"
                                                      << "O1000";
    QTest::newRow("a name that exists with the suffix") << "P2"
                                                        << "P2.NUM";
    QTest::newRow("a name with a dot") << "notes.txt"
                                       << "notes.txt";
}

void TestMainWindow::openDialogListsEveryFileAndTakesTheNameTyped()
{
    QFETCH(QString, typed);
    QFETCH(QString, opened);
    Fixture f;
    QTemporaryDir work;
    for (const char *name : {"O1000", "O1000.NUM", "P2.NUM", "notes.txt"})
        touch(work.filePath(name));
    QtOperator op(&f.mainWindow);
    // Under the NUM filter only the two .NUM files are listed. Under All Files all four are, in
    // the order listedNames sorts them.
    const QStringList kListedNum{"O1000.NUM", "P2.NUM"};
    const QStringList kListedAll{"notes.txt", "O1000", "O1000.NUM", "P2.NUM"};
    QStringList filterTexts;
    QStringList listedNum;
    QStringList listedAll;
    // chooseOpenFile shows the dialog and returns only once it is closed, so these steps are
    // queued before the call and run from the dialog's own event loop. If no dialog appears within
    // 5 s, nothing is recorded and the comparisons below fail.
    QTimer::singleShot(0, [&] {
        QFileDialog *box = nullptr;
        (void)QTest::qWaitFor([&] { return (box = shownFileDialog()) != nullptr; }, 5000);
        if (!box)
            return;
        auto *combo = box->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        for (int i = 0; combo && i < combo->count(); ++i)
            filterTexts << combo->itemText(i);
        listedNum = listedNames(box, kListedNum);
        // The last filter is "All Files", which lists every file, including one without a dot.
        box->selectNameFilter(box->nameFilters().constLast());
        listedAll = listedNames(box, kListedAll);
        box->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(typed);
        // accept is called by name, as pressing Open would, so the typed name goes through the
        // dialog's own handling of the default suffix.
        QMetaObject::invokeMethod(box, "accept");
    });
    Operator::FileDialog dialog;
    dialog.title = QStringLiteral("Open File to send");
    // Given with two blanks before the pattern, while the expected texts below have one.
    dialog.filters = {QStringLiteral("NUM Files  (*.NUM)"), QStringLiteral("All Files  (*.*)")};
    dialog.folder = work.path();
    dialog.defaultSuffix = QStringLiteral("NUM");
    const std::optional<QString> chosen = op.chooseOpenFile(dialog);

    // The system's own texts; "*.*" lists every file, also one without a dot.
    QCOMPARE(filterTexts, QStringList({"NUM Files (*.NUM)", "All Files (*.*)"}));
    QCOMPARE(listedNum, kListedNum);
    QCOMPARE(listedAll, kListedAll);
    // The result is compared as the full path in the work folder; a cancelled dialog would give an
    // empty optional.
    QCOMPARE(chosen, std::optional<QString>(work.filePath(opened)));
}

// QTEST_MAIN creates the application object and runs every slot. The .moc include is needed
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
