/*
 * Checks the main window's file browser panel by sending raw Qt events to its list widgets and
 * reading back the signals, selection, list contents, stored LastDirectory and message boxes.
 * Fixture builds a throwaway program folder with a settings store, a shown main window over a work
 * folder, and a ScriptedOperator that records every box. Helpers turn gestures into event
 * sequences: sendMouse, pressAndPull for the start of a drag, and dragAndDrop for enter, move and
 * drop. Drops only emit filesDropped, so the tests connect receivers that create files, which
 * proves both lists are read again afterwards. Drags out are caught through a drag runner that
 * stands in for the real drag loop.
 */
#include "app/MainWindow.h"
#include "app/SysMenus.h"
#include "core/IniFile.h"
#include "core/ProgramFolder.h"
#include "core/SettingsStore.h"
#include "files/Drives.h"
#include "files/FileList.h"
#include "files/FolderList.h"
#include "support/ScriptedOperator.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFocusEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

// The file browser panel of the main window through its widgets: the folder list's and the file
// list's reactions, the drops onto them, the right button, opening, the re-read on focus and a
// drive that cannot be read.
class TestBrowserPanel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rowsAreWhereTheEstimateFindsThem();
    void focusRestoresSelectionByName_data();
    void focusRestoresSelectionByName();
    void emptyListIsNotReadOnFocus();
    void rightButtonSelection_data();
    void rightButtonSelection();
    void openRequests_data();
    void openRequests();
    void dropOnFileList_data();
    void dropOnFileList();
    void dropOnFolderList_data();
    void dropOnFolderList();
    void dropOnAScrolledFolderList();
    void dragWithoutFileListIsRefused_data();
    void dragWithoutFileListIsRefused();
    void dragOutCarriesTheSelection();
    void noDragWhileTheMenuIsOpenOrNothingIsSelected();
    void drivePicked_data();
    void drivePicked();
    void folderThatCannotBeEntered_data();
    void folderThatCannotBeEntered();
};

namespace {

// Creates an empty file, or empties an existing one. It stops the whole run when it fails, as
// every later check counts on these files.
void touch(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot make %s", qPrintable(path));
}

// A shown main window over its own program folder, in a work folder that holds "here" (the
// current folder, with files a.nc, b.nc, c.nc and the subfolders "sub1", "sub2") and "there"
// (files x.nc, y.nc).
struct Fixture
{
    // Declaration order matters: both folders exist before the store and window that use them, and
    // outlive them on destruction.
    QTemporaryDir home;
    QTemporaryDir work;
    SettingsStore store{ProgramFolder(home.path(), QStringLiteral("dorvane"))};
    SysMenus sysMenus;
    MainWindow mainWindow{store, &sysMenus};
    ScriptedOperator op;

    // The tree is built before setCurrentFolder so the first listing shows it, and the operator is
    // set first so any box lands in op. Waiting for the window to be exposed gives the rows real
    // geometry for visualItemRect.
    Fixture()
    {
        QDir w(work.path());
        w.mkpath(QStringLiteral("here/sub1"));
        w.mkpath(QStringLiteral("here/sub2"));
        w.mkpath(QStringLiteral("there"));
        for (const char *name : {"here/a.nc", "here/b.nc", "here/c.nc", "there/x.nc", "there/y.nc"})
            touch(work.filePath(QString::fromLatin1(name)));
        mainWindow.setOperator(&op);
        mainWindow.setCurrentFolder(here());
        mainWindow.show();
        if (!QTest::qWaitForWindowExposed(&mainWindow))
            qFatal("the window did not show");
    }

    QString here() const { return work.filePath(QStringLiteral("here")); }
    QString there() const { return work.filePath(QStringLiteral("there")); }

    // Reads the value straight from the settings file, bypassing the store, to check what was
    // actually written.
    QString stored(const char *key) const
    {
        return QString::fromLocal8Bit(
            IniFile::read(store.folder().settingsFile(), "Directory", key));
    }

    // Item texts in row order, as the list shows them.
    QStringList names(QListWidget *list) const
    {
        QStringList all;
        for (int i = 0; i < list->count(); ++i)
            all << list->item(i)->text();
        return all;
    }

    QList<int> selected() const { return mainWindow.fileList()->selectedRows(); }

    // Clears first, so an empty list leaves nothing selected.
    void select(const QList<int> &rows)
    {
        mainWindow.file1()->clearSelection();
        for (int row : rows)
            mainWindow.file1()->item(row)->setSelected(true);
    }

    // The middle of a row as the list draws it, in viewport coordinates.
    static QPoint rowCentre(QListWidget *list, int row)
    {
        // Viewport coordinates, the ones the mouse and drag events below expect.
        return list->visualItemRect(list->item(row)).center();
    }
    // A point below the last row.
    static QPoint belowLastRow(QListWidget *list)
    {
        // Three pixels under the last row's bottom edge, a point that lies on no row while the
        // viewport reaches below it.
        const QRect last = list->visualItemRect(list->item(list->count() - 1));
        return QPoint(last.center().x(), last.bottom() + 3);
    }
};

// The caller owns the returned object; the tests hold it in a unique_ptr.
QMimeData *fileListOf(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    auto *data = new QMimeData;
    data->setUrls(urls);
    return data;
}

// What a list answers while a drag moves over it at pos, and what its drop does.
struct DragOutcome
{
    bool entered = false;
    Qt::DropAction answer = Qt::IgnoreAction; // of the last move; IgnoreAction when refused
    bool dropAccepted = false;
};

// Sends enter, move and drop to the viewport as a real drag would, and stops at the first refusal.
// If enter is refused, the result keeps entered false, answer IgnoreAction and dropAccepted false.
// The drop carries no pressed button, as at the moment of a real release.
DragOutcome dragAndDrop(QListWidget *list, const QPoint &pos, const QMimeData *data,
                        Qt::DropActions offered, Qt::KeyboardModifiers keys)
{
    DragOutcome outcome;
    QWidget *target = list->viewport();
    QDragEnterEvent enter(pos, offered, data, Qt::LeftButton, keys);
    QApplication::sendEvent(target, &enter);
    outcome.entered = enter.isAccepted();
    if (!outcome.entered)
        return outcome;
    QDragMoveEvent move(pos, offered, data, Qt::LeftButton, keys);
    QApplication::sendEvent(target, &move);
    outcome.answer = move.isAccepted() ? move.dropAction() : Qt::IgnoreAction;
    if (!move.isAccepted())
        return outcome;
    QDropEvent drop(pos, offered, data, Qt::NoButton, keys);
    QApplication::sendEvent(target, &drop);
    outcome.dropAccepted = drop.isAccepted();
    return outcome;
}

void sendMouse(QWidget *viewport, QEvent::Type type, Qt::MouseButton button,
               Qt::MouseButtons buttons, const QPoint &pos)
{
    // button is the one that changed and buttons the set held after the event; the global position
    // is mapped from the viewport.
    QMouseEvent event(type, pos, viewport->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

// The left button goes down at start and the pointer moves away, as a hand does: a first step,
// then past the drag distance.
void pressAndPull(QWidget *viewport, const QPoint &start)
{
    sendMouse(viewport, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, start);
    // A first step of one pixel stays under the drag distance; the second goes two pixels past it,
    // so a drag starts there and not on the first move.
    sendMouse(viewport, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, start + QPoint(1, 0));
    sendMouse(viewport, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton,
              start + QPoint(QApplication::startDragDistance() + 2, 0));
}

} // namespace

void TestBrowserPanel::rowsAreWhereTheEstimateFindsThem()
{
    // The right button and the drops find rows by the estimate alone: it must hit the row the
    // list draws there, for the first and the last pixel of every visible row.
    Fixture f;
    // Sixty files make the file list scroll; the zero-padded names sort in number order.
    for (int n = 0; n < 60; ++n)
        touch(f.here() + QStringLiteral("/f%1.nc").arg(n, 2, 10, QLatin1Char('0')));
    f.mainWindow.rereadLists();
    for (BrowserList *list : {static_cast<BrowserList *>(f.mainWindow.fileList()),
                              static_cast<BrowserList *>(f.mainWindow.folderList())}) {
        // Only the file list is scrolled, by 5, so the estimate is checked both with and without
        // an offset.
        list->verticalScrollBar()->setValue(list == f.mainWindow.fileList() ? 5 : 0);
        for (int row = 0; row < list->count(); ++row) {
            const QRect r = list->visualItemRect(list->item(row));
            // Rows scrolled out of view are skipped; only those drawn in the viewport must map
            // back.
            if (!r.intersects(list->viewport()->rect()))
                continue;
            QCOMPARE(list->rowUnderPointer(r.top()), row);
            QCOMPARE(list->rowUnderPointer(r.bottom()), row);
        }
    }
}

void TestBrowserPanel::focusRestoresSelectionByName_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("added");   // by another program while the list was away
    QTest::addColumn<QStringList>("removed"); // the same
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("selectedAfter");

    // Rows give the names selected, files added and removed while the list was away, the expected
    // listing and the expected selection. In the "replaced" row ba.nc takes b.nc's row, yet
    // nothing stays selected, which proves the selection is kept by name and not by row.
    QTest::newRow("a file received in front of the selection")
        << QStringList{"b.nc"} << QStringList{"ab.nc"} << QStringList{}
        << QStringList{"a.nc", "ab.nc", "b.nc", "c.nc"} << QStringList{"b.nc"};
    QTest::newRow("a file received in front of two selected")
        << QStringList{"a.nc", "c.nc"} << QStringList{"0.nc", "b1.nc"} << QStringList{}
        << QStringList{"0.nc", "a.nc", "b.nc", "b1.nc", "c.nc"} << QStringList{"a.nc", "c.nc"};
    QTest::newRow("a selected file gone")
        << QStringList{"a.nc", "c.nc"} << QStringList{} << QStringList{"c.nc"}
        << QStringList{"a.nc", "b.nc"} << QStringList{"a.nc"};
    QTest::newRow("a file gone in front of the selection")
        << QStringList{"c.nc"} << QStringList{} << QStringList{"a.nc"}
        << QStringList{"b.nc", "c.nc"} << QStringList{"c.nc"};
    QTest::newRow("the selected file replaced by another in its row")
        << QStringList{"b.nc"} << QStringList{"ba.nc"} << QStringList{"b.nc"}
        << QStringList{"a.nc", "ba.nc", "c.nc"} << QStringList{};
    QTest::newRow("files received at the end")
        << QStringList{"b.nc", "c.nc"} << QStringList{"d.nc"} << QStringList{}
        << QStringList{"a.nc", "b.nc", "c.nc", "d.nc"} << QStringList{"b.nc", "c.nc"};
}

void TestBrowserPanel::focusRestoresSelectionByName()
{
    // The selection is what the next send sends: when the list is read again, the files
    // selected stay selected by name, whatever came or went around them.
    QFETCH(QStringList, selected);
    QFETCH(QStringList, added);
    QFETCH(QStringList, removed);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, selectedAfter);

    Fixture f;
    QList<int> rows;
    for (const QString &name : selected)
        rows << int(f.names(f.mainWindow.file1()).indexOf(name));
    f.select(rows);
    for (const QString &name : added)
        touch(f.here() + "/" + name);
    for (const QString &name : removed)
        QVERIFY(QFile::remove(f.here() + "/" + name));

    // A focus-in sent straight to the list triggers the re-read.
    QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(f.mainWindow.file1(), &in);

    QCOMPARE(f.names(f.mainWindow.file1()), listed);
    QStringList paths;
    for (const QString &name : selectedAfter)
        paths << f.here() + "/" + name;
    QCOMPARE(f.mainWindow.selectedPaths(), paths);
}

void TestBrowserPanel::emptyListIsNotReadOnFocus()
{
    Fixture f;
    // sub1 is empty, so the file list starts with no rows.
    QVERIFY(f.mainWindow.setCurrentFolder(f.here() + "/sub1"));
    QCOMPARE(f.mainWindow.file1()->count(), 0);
    touch(f.here() + "/sub1/new.nc");
    QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
    // A list that was empty is not read again on focus, so the new file stays unseen until
    // rereadLists.
    QApplication::sendEvent(f.mainWindow.file1(), &in);
    QCOMPARE(f.mainWindow.file1()->count(), 0);
    // The next re-read shows it.
    f.mainWindow.rereadLists();
    QCOMPARE(f.names(f.mainWindow.file1()), QStringList{"new.nc"});
}

void TestBrowserPanel::rightButtonSelection_data()
{
    QTest::addColumn<QList<int>>("before");
    QTest::addColumn<int>("row"); // -1: below the last entry
    QTest::addColumn<QList<int>>("after");
    // Row -1 presses below the last row.
    QTest::newRow("an entry not selected becomes the only one")
        << QList<int>{0, 2} << 1 << QList<int>{1};
    QTest::newRow("a selected entry keeps the selection")
        << QList<int>{0, 2} << 2 << QList<int>{0, 2};
    QTest::newRow("below the last entry deselects all") << QList<int>{0, 2} << -1 << QList<int>{};
    QTest::newRow("nothing selected before") << QList<int>{} << 0 << QList<int>{0};
}

void TestBrowserPanel::rightButtonSelection()
{
    QFETCH(QList<int>, before);
    QFETCH(int, row);
    QFETCH(QList<int>, after);
    Fixture f;
    f.select(before);
    QListWidget *list = f.mainWindow.file1();
    const QPoint pos = row < 0 ? Fixture::belowLastRow(list) : Fixture::rowCentre(list, row);
    QList<int> selectedDuringMenu;
    QList<bool> popupDuringMenu;
    QList<QPoint> where;
    // The slot runs inside the press handling, so it sees the selection and the popup flag as they
    // are while the menu is open.
    connect(&f.mainWindow, &MainWindow::fileContextMenuRequested, this, [&](const QPoint &global) {
        selectedDuringMenu = f.selected();
        popupDuringMenu << f.mainWindow.popupOpen();
        where << global;
    });
    QVERIFY(!f.mainWindow.popupOpen());
    sendMouse(list->viewport(), QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, pos);
    // The menu is asked for once, after the selection rule, with PopupOpen set meanwhile.
    QCOMPARE(popupDuringMenu, QList<bool>{true});
    QCOMPARE(selectedDuringMenu, after);
    QCOMPARE(where, QList<QPoint>{list->viewport()->mapToGlobal(pos)});
    // The flag is set only while the menu request runs.
    QVERIFY(!f.mainWindow.popupOpen());
    // The release changes nothing, and the clicked row becomes the current one.
    sendMouse(list->viewport(), QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, pos);
    QCOMPARE(f.selected(), after);
    if (row >= 0)
        QCOMPARE(list->currentRow(), row);
}

void TestBrowserPanel::openRequests_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("requests");
    QTest::newRow("double click") << "double click" << 1;
    QTest::newRow("Enter") << "Return" << 1;
    QTest::newRow("Enter of the keypad") << "Enter" << 1;
    // A plain letter is no open request; it goes to the list's own key search.
    QTest::newRow("another key") << "c" << 0;
}

void TestBrowserPanel::openRequests()
{
    QFETCH(QString, how);
    QFETCH(int, requests);
    Fixture f;
    // Two rows are selected, and the double click lands on row 2.
    f.select({0, 2});
    QSignalSpy open(&f.mainWindow, &MainWindow::openSelectedRequested);
    QListWidget *list = f.mainWindow.file1();
    if (how == QLatin1String("double click"))
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                           Fixture::rowCentre(list, 2));
    else if (how == QLatin1String("Return"))
        QTest::keyClick(list, Qt::Key_Return);
    else if (how == QLatin1String("Enter"))
        QTest::keyClick(list, Qt::Key_Enter, Qt::KeypadModifier);
    else
        QTest::keyClicks(list, how);
    QCOMPARE(open.count(), requests);
    // Row 2 is c.nc, the entry the letter c jumps to.
    if (requests == 0)
        QCOMPARE(list->currentRow(), 2); // the list's own meaning: the entry starting with c
}

namespace {

// Dragged files: "elsewhere" are x.nc and y.nc of "there"; "mixed" adds b.nc of "here".
QStringList draggedFiles(const Fixture &f, const QString &which)
{
    // y before x, so the comparison below also checks that the paths reach the signal in drag
    // order.
    QStringList paths{f.there() + "/y.nc", f.there() + "/x.nc"};
    if (which == QLatin1String("mixed"))
        paths << f.here() + "/b.nc";
    return paths;
}

} // namespace

void TestBrowserPanel::dropOnFileList_data()
{
    QTest::addColumn<QString>("files");
    QTest::addColumn<Qt::KeyboardModifiers>("keys");
    QTest::addColumn<Qt::DropActions>("offered");
    QTest::addColumn<Qt::DropAction>("answer");
    // With no key a drop copies and Shift moves; Shift with Ctrl copies. Shift is refused when
    // move is not offered, and a single file already in the current folder refuses the whole drop.
    const Qt::DropActions both = Qt::CopyAction | Qt::MoveAction;
    QTest::newRow("copies") << "elsewhere" << Qt::KeyboardModifiers() << both << Qt::CopyAction;
    QTest::newRow("Shift moves") << "elsewhere" << Qt::KeyboardModifiers(Qt::ShiftModifier) << both
                                 << Qt::MoveAction;
    QTest::newRow("Shift and Ctrl copy")
        << "elsewhere" << (Qt::ShiftModifier | Qt::ControlModifier) << both << Qt::CopyAction;
    QTest::newRow("move not offered") << "elsewhere" << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                      << Qt::DropActions(Qt::CopyAction) << Qt::IgnoreAction;
    QTest::newRow("one from this folder refuses all")
        << "mixed" << Qt::KeyboardModifiers() << both << Qt::IgnoreAction;
}

void TestBrowserPanel::dropOnFileList()
{
    QFETCH(QString, files);
    QFETCH(Qt::KeyboardModifiers, keys);
    QFETCH(Qt::DropActions, offered);
    QFETCH(Qt::DropAction, answer);
    Fixture f;
    const QStringList paths = draggedFiles(f, files);
    QList<QVariantList> drops;
    // The receiver does the work; both lists then show what it made.
    connect(&f.mainWindow, &MainWindow::filesDropped, this,
            [&](const QStringList &p, const QString &target, bool move) {
                drops << QVariantList{p, target, move};
                touch(target + "/dropped.nc");
                QDir(target).mkdir("newsub");
            });
    const std::unique_ptr<QMimeData> data(fileListOf(paths));
    // Aimed at row 1, yet the target is the current folder whatever row is under the pointer.
    const DragOutcome outcome = dragAndDrop(f.mainWindow.file1(), Fixture::rowCentre(f.mainWindow.file1(), 1),
                                            data.get(), offered, keys);
    QVERIFY(outcome.entered);
    QCOMPARE(outcome.answer, answer);
    if (answer == Qt::IgnoreAction) {
        QVERIFY(drops.isEmpty());
        // A refused drop leaves the three files as they were.
        QCOMPARE(f.mainWindow.file1()->count(), 3);
        return;
    }
    QVERIFY(outcome.dropAccepted);
    QCOMPARE(drops, (QList<QVariantList>{{paths, f.here(), answer == Qt::MoveAction}}));
    QCOMPARE(f.names(f.mainWindow.file1()), QStringList({"a.nc", "b.nc", "c.nc", "dropped.nc"}));
    // newsub sorts before sub1, so sub2 is still the last folder row while newsub is listed.
    QCOMPARE(f.mainWindow.folderList()->rowPath(f.mainWindow.dir1()->count() - 1), f.here() + "/sub2");
    QVERIFY(f.names(f.mainWindow.dir1()).contains("newsub"));
    QCOMPARE(f.mainWindow.currentFolder(), f.here());
}

void TestBrowserPanel::dropOnFolderList_data()
{
    // Placeholders in target are replaced by the real folders once the fixture exists.
    QTest::addColumn<QString>("row"); // "root", "here", "sub1" or "below"
    QTest::addColumn<QString>("files");
    QTest::addColumn<Qt::KeyboardModifiers>("keys");
    QTest::addColumn<Qt::DropAction>("answer");
    QTest::addColumn<QString>("target");
    const Qt::KeyboardModifiers none;
    QTest::newRow("onto a subfolder copies") << "sub1"
                                             << "here" << none << Qt::CopyAction << "{here}/sub1";
    QTest::newRow("onto a subfolder with Shift moves")
        << "sub1"
        << "here" << Qt::KeyboardModifiers(Qt::ShiftModifier) << Qt::MoveAction << "{here}/sub1";
    QTest::newRow("onto their own folder") << "here"
                                           << "here" << none << Qt::IgnoreAction << "";
    QTest::newRow("onto the first row: the root") << "root"
                                                  << "here" << none << Qt::CopyAction << "{root}";
    QTest::newRow("files of the root onto the root") << "root"
                                                     << "root" << none << Qt::IgnoreAction << "";
    QTest::newRow("below the last row") << "below"
                                        << "here" << none << Qt::IgnoreAction << "";
}

void TestBrowserPanel::dropOnFolderList()
{
    QFETCH(QString, row);
    QFETCH(QString, files);
    QFETCH(Qt::KeyboardModifiers, keys);
    QFETCH(Qt::DropAction, answer);
    QFETCH(QString, target);
    Fixture f;
    FolderList *dir = f.mainWindow.folderList();
    // The first row of the folder list is the root of the volume that holds the work folder.
    const QString root = dir->rowPath(0);
    QCOMPARE(root, Drives::volumeOf(f.here()).root);
    target.replace("{here}", f.here()).replace("{root}", root);
    // Files of "here", or files said to lie in the root (the rules look at the names alone).
    const QStringList paths = files == QLatin1String("root")
                                  ? QStringList{QDir(root).filePath("o1.nc")}
                                  : QStringList{f.here() + "/a.nc", f.here() + "/c.nc"};
    QPoint pos;
    if (row == QLatin1String("below"))
        pos = Fixture::belowLastRow(dir);
    else if (row == QLatin1String("root"))
        pos = Fixture::rowCentre(dir, 0);
    else
        pos = Fixture::rowCentre(dir, f.names(dir).indexOf(row));
    QList<QVariantList> drops;
    // The receiver adds a file to the current folder, showing that the file list was read again
    // after the drop.
    connect(&f.mainWindow, &MainWindow::filesDropped, this,
            [&](const QStringList &p, const QString &t, bool move) {
                drops << QVariantList{p, t, move};
                touch(f.here() + "/made.nc");
            });
    const std::unique_ptr<QMimeData> data(fileListOf(paths));
    const DragOutcome outcome =
        dragAndDrop(dir, pos, data.get(), Qt::CopyAction | Qt::MoveAction, keys);
    QCOMPARE(outcome.answer, answer);
    if (answer == Qt::IgnoreAction) {
        QVERIFY(drops.isEmpty());
        // A drop there does nothing, also one sent without asking first.
        QDropEvent drop(pos, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::NoButton, keys);
        QApplication::sendEvent(dir->viewport(), &drop);
        QVERIFY(!drop.isAccepted());
        QVERIFY(drops.isEmpty());
        return;
    }
    QCOMPARE(drops, (QList<QVariantList>{{paths, target, answer == Qt::MoveAction}}));
    // Both lists read again; the current folder stays.
    QCOMPARE(f.mainWindow.currentFolder(), f.here());
    QVERIFY(f.names(f.mainWindow.file1()).contains("made.nc"));
}

void TestBrowserPanel::dropOnAScrolledFolderList()
{
    Fixture f;
    // Forty subfolders z00 to z39 make the folder list scroll.
    for (int n = 0; n < 40; ++n)
        QDir(f.here()).mkdir(QStringLiteral("z%1").arg(n, 2, 10, QLatin1Char('0')));
    f.mainWindow.rereadLists();
    FolderList *dir = f.mainWindow.folderList();
    dir->verticalScrollBar()->setValue(10);
    // Assumes one scroll step per row; the next check confirms the row is in view.
    const int row = 10 + 3; // the fourth row shown
    QVERIFY(dir->visualItemRect(dir->item(row)).intersects(dir->viewport()->rect()));
    QSignalSpy drops(&f.mainWindow, &MainWindow::filesDropped);
    const std::unique_ptr<QMimeData> data(fileListOf({f.there() + "/x.nc"}));
    const DragOutcome outcome =
        dragAndDrop(dir, Fixture::rowCentre(dir, row), data.get(), Qt::CopyAction, Qt::NoModifier);
    QCOMPARE(outcome.answer, Qt::CopyAction);
    QCOMPARE(drops.count(), 1);
    // The target, the signal's second argument, must be the row drawn under the pointer, so the
    // scroll offset is taken into account.
    QCOMPARE(drops.at(0).at(1).toString(), dir->rowPath(row));
}

void TestBrowserPanel::dragWithoutFileListIsRefused_data()
{
    QTest::addColumn<bool>("onFolderList");
    QTest::newRow("file list") << false;
    QTest::newRow("folder list") << true;
}

void TestBrowserPanel::dragWithoutFileListIsRefused()
{
    QFETCH(bool, onFolderList);
    Fixture f;
    QListWidget *list = onFolderList ? f.mainWindow.dir1() : f.mainWindow.file1();
    QSignalSpy drops(&f.mainWindow, &MainWindow::filesDropped);
    // Text without URLs: the lists take only file lists.
    QMimeData text;
    text.setText(f.there() + "/x.nc");
    const DragOutcome outcome = dragAndDrop(list, Fixture::rowCentre(list, 0), &text,
                                            Qt::CopyAction | Qt::MoveAction, Qt::NoModifier);
    QVERIFY(!outcome.entered);
    // A drop sent without an accepted enter must not emit either.
    QDropEvent drop(Fixture::rowCentre(list, 0), Qt::CopyAction, &text, Qt::NoButton,
                    Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
    QCOMPARE(drops.count(), 0);
}

void TestBrowserPanel::dragOutCarriesTheSelection()
{
    Fixture f;
    FileList *list = f.mainWindow.fileList();
    f.select({0, 2});
    QStringList dragged;
    Qt::DropActions offered;
    // Replaces the real drag loop, records what would be dragged and answers IgnoreAction as if
    // the drag were cancelled.
    list->setDragRunner([&](QDrag &drag, Qt::DropActions actions) {
        for (const QUrl &url : drag.mimeData()->urls())
            dragged << url.toLocalFile();
        offered = actions;
        return Qt::IgnoreAction;
    });
    // The press lands on a selected row, so the whole selection is dragged in row order, a.nc then
    // c.nc.
    pressAndPull(list->viewport(), Fixture::rowCentre(list, 2));
    QCOMPARE(dragged, QStringList({f.here() + "/a.nc", f.here() + "/c.nc"}));
    QVERIFY(offered.testFlag(Qt::CopyAction));
    QVERIFY(offered.testFlag(Qt::MoveAction));
}

void TestBrowserPanel::noDragWhileTheMenuIsOpenOrNothingIsSelected()
{
    Fixture f;
    FileList *list = f.mainWindow.fileList();
    int drags = 0;
    list->setDragRunner([&](QDrag &, Qt::DropActions) {
        ++drags;
        return Qt::IgnoreAction;
    });
    const QPoint start = Fixture::rowCentre(list, 1);
    auto pressAndMove = [&] {
        pressAndPull(list->viewport(), start);
        sendMouse(list->viewport(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton,
                  start);
    };
    // The gesture runs inside the menu request, while the menu counts as open, so no drag starts.
    connect(&f.mainWindow, &MainWindow::fileContextMenuRequested, this, [&] { pressAndMove(); });
    sendMouse(list->viewport(), QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, start);
    QCOMPARE(drags, 0);
    // The same gesture with the menu closed drags.
    pressAndMove();
    QCOMPARE(drags, 1);
    // Nothing selected: nothing to drag.
    f.select({});
    // With nothing selected a press below the rows and a pull start no drag.
    pressAndPull(list->viewport(), Fixture::belowLastRow(list));
    QCOMPARE(drags, 1);
}

void TestBrowserPanel::drivePicked_data()
{
    QTest::addColumn<bool>("readable");
    QTest::newRow("a volume that is gone") << false;
    QTest::newRow("a readable volume") << true;
}

void TestBrowserPanel::drivePicked()
{
    QFETCH(bool, readable);
    Fixture f;
    // The fixture's setCurrentFolder stored the work folder.
    const QString lastDirectory = f.stored("LastDirectory");
    QCOMPARE(lastDirectory, f.here());
    // The picked volume: "there" as a readable one, or a stick pulled out after the list was
    // filled (its mount point is gone).
    const Drives::Volume picked{readable ? f.there() : f.work.filePath("gone"),
                                QStringLiteral("STICK"), QStringLiteral("vfat"), false};
    const Drives::Volume own = Drives::volumeOf(f.here());
    // The window's own volume comes first and is current; the picked one is row 1.
    f.mainWindow.fillDriveList({own, picked});
    QComboBox *drive = f.mainWindow.drive1();
    QCOMPARE(drive->currentData().toString(), own.root);
    // Picks through the popup and Return, as the operator does, so the combo's activation path
    // runs.
    drive->showPopup();
    drive->view()->setCurrentIndex(drive->model()->index(1, 0));
    QTest::keyClick(drive->view(), Qt::Key_Return);
    if (readable) {
        QCOMPARE(f.mainWindow.currentFolder(), f.there());
        QCOMPARE(f.stored("LastDirectory"), f.there());
        QCOMPARE(f.names(f.mainWindow.file1()), QStringList({"x.nc", "y.nc"}));
        QVERIFY(f.op.shown().isEmpty());
        return;
    }
    QCOMPARE(f.op.shown().size(), 1);
    const ScriptedOperator::Shown box = f.op.shown().first();
    QCOMPARE(box.kind, ScriptedOperator::Kind::Tell);
    // The box names the picked root and its label and is shown as critical.
    QCOMPARE(box.text, QStringLiteral("Unidad [%1 [STICK]] inaccesibile").arg(picked.root));
    QCOMPARE(box.title, QStringLiteral("Errore de accesso"));
    QCOMPARE(box.icon, Operator::Icon::Critical);
    // The drive list is put back; the folder list has not moved and nothing was stored.
    QCOMPARE(drive->currentData().toString(), own.root);
    QCOMPARE(f.mainWindow.currentFolder(), f.here());
    QCOMPARE(f.stored("LastDirectory"), lastDirectory);
    QCOMPARE(f.names(f.mainWindow.file1()), QStringList({"a.nc", "b.nc", "c.nc"}));
}

void TestBrowserPanel::folderThatCannotBeEntered_data()
{
    QTest::addColumn<QString>("change"); // what happened to "sub1" since the list was shown
    QTest::addColumn<QString>("reason");

    // The reason is the system's error text for each case, appended to the message.
    QTest::newRow("removed by another program") << "removed"
                                                << "No such file or directory";
    QTest::newRow("replaced by a file") << "file"
                                        << "Not a directory";
}

void TestBrowserPanel::folderThatCannotBeEntered()
{
    // A double click on a folder that cannot be entered tells why, and the folder list shows
    // the folder the file list shows, not the row clicked.
    QFETCH(QString, change);
    QFETCH(QString, reason);

    Fixture f;
    QListWidget *dir = f.mainWindow.dir1();
    const QString sub1 = f.here() + "/sub1";
    const int row = int(f.names(dir).indexOf("sub1"));
    // Row 0 is the root, so sub1 lies below it.
    QVERIFY(row > 0);
    // The folder changes after the list was filled, so the row still shows sub1 when it is
    // clicked.
    QVERIFY(QDir(sub1).removeRecursively());
    if (change == "file")
        touch(sub1);

    // As the window system delivers a double click: press, release, press, double click,
    // release.
    const QPoint at = Fixture::rowCentre(dir, row);
    for (QEvent::Type type :
         {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonPress,
          QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        // Buttons held after each event: left while down, none after a release.
        const bool down = type != QEvent::MouseButtonRelease;
        sendMouse(dir->viewport(), type, Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton, at);
    }

    QCOMPARE(f.op.shown().size(), 1);
    const ScriptedOperator::Shown box = f.op.shown().first();
    QCOMPARE(box.kind, ScriptedOperator::Kind::Tell);
    QCOMPARE(box.text, QStringLiteral("Cannot open the folder \"%1\": %2.").arg(sub1, reason));
    QCOMPARE(box.icon, Operator::Icon::Critical);
    QCOMPARE(f.mainWindow.currentFolder(), f.here());
    QCOMPARE(f.stored("LastDirectory"), f.here());
    // The folder list is read again: its current row holds the current folder's path in UserRole,
    // and sub1 is no longer listed.
    QVERIFY(dir->currentItem());
    QCOMPARE(dir->currentItem()->data(Qt::UserRole).toString(), f.here());
    QVERIFY(!f.names(dir).contains("sub1"));
    QCOMPARE(f.names(f.mainWindow.file1()), QStringList({"a.nc", "b.nc", "c.nc"}));
}

// A full application, as these tests show widgets.
QTEST_MAIN(TestBrowserPanel)
#include "tst_browserpanel.moc"
