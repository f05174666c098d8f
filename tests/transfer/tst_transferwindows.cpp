/*
 * Drives the transfer commands and their windows through the user interface against a simulated
 * control, then checks the files on disk and what the control received. Each test builds a
 * Fixture, which loads port "sim", sets 115200,8,N,1 as the line settings and makes the fixture's
 * home folder the current one. Tests then write programs there, pick them in the file list and
 * start a send or a reception, either through the menus or by calling TransferCommands directly. A
 * QSignalSpy on TransferCommands::finished is set up before each trigger and waited on afterwards,
 * because the runs end later. Results are read back from the SimReceived folder under home, from
 * the stored file itself, and from the boxes a DialogCloser saw.
 */
#include "core/FileName.h"
#include "core/IniFile.h"
#include "core/ProgramFolder.h"
#include "lang/LanguageMenu.h"
#include "sim/SimulatedControl.h"
#include "support/AppFixture.h"
#include "support/DialogCloser.h"
#include "transfer/MonitorWindow.h"
#include "transfer/TransferCommands.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// The monitor window Trasmissione and the four send and receive commands of the menus, run
// against the simulated control on port "sim".
class TestTransferWindows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void monitorShowsItsModelAndCloseAsksToStop();
    void commandsDisableTheirItemsForTheWholeRun_data();
    void commandsDisableTheirItemsForTheWholeRun();
    void closeDuringReceptionLeavesTheFile();
    void stopDuringAContextSendStopsTheWholeList_data();
    void stopDuringAContextSendStopsTheWholeList();
    void receiveAtCursorInTheRootFolder();
    void fileListReadAgainOnlyAfterAReceptionThatRan_data();
    void fileListReadAgainOnlyAfterAReceptionThatRan();
    void lineOptionsStoredOnOkAndTakenByTheNextSend();
    void lineOptionsTakeTheLanguagesCaptions();
    void clickedFileIsWhatGoesOut_data();
    void clickedFileIsWhatGoesOut();
    void endLineSaysHowTheTransferEnded_data();
    void endLineSaysHowTheTransferEnded();
    void refusedLineSettingToldAtEveryTry();
};

namespace {

// Everything the simulated control received, its receptions in order.
QByteArray simReceived(const QString &home)
{
    // Stays empty when the folder or its files are missing, so a comparison then shows no bytes at
    // all.
    QByteArray all;
    const QDir dir(QDir(home).filePath(QStringLiteral("SimReceived")));
    // Sorting by name puts the receptions in order, because they are numbered with padding
    // (Received-0001.num, ...). All of them are joined into one array.
    for (const QString &name : dir.entryList({"Received-*.num"}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            all += f.readAll();
    }
    return all;
}

// Builds on AppFixture, whose members used here (home, ctx, mainWindow, sysMenus) the tests reach
// directly.
struct Fixture : AppFixture
{
    // withSample: the simulated control sends the shipped sample when asked; else nothing.
    explicit Fixture(bool withSample = true)
        : AppFixture(true, withSample ? QStringList{QStringLiteral(DORVANE_SOURCE_SHARE_DIR)}
                                      : QStringList{})
    {
        // The order matters: the commands are made on the context before the main window gets its
        // port, line settings and folder.
        withOperator();
        commands = new TransferCommands(ctx);
        mainWindow->loadPort(QStringLiteral("sim"));
        mainWindow->settings()->setText(QStringLiteral("115200,8,N,1"));
        mainWindow->setCurrentFolder(home.path());
    }

    // Returns the full path. A failed open is not checked, so the test's later comparison is what
    // catches it.
    QString write(const QString &name, const QByteArray &content)
    {
        QFile f(home.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return f.fileName();
    }
    QByteArray read(const QString &name) const
    {
        QFile f(home.filePath(name));
        // The "<missing>" text makes a QCOMPARE show that the file is absent, instead of showing
        // empty content.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    void pick(const QString &name)
    {
        // Reads the folder again first, so a file just written is in the list before it is
        // searched for.
        mainWindow->refreshFileList();
        const QList<QListWidgetItem *> items = mainWindow->file1()->findItems(name, Qt::MatchExactly);
        // A failed check here returns from pick only. The calling test goes on and fails at its
        // own later checks.
        QVERIFY(!items.isEmpty());
        mainWindow->file1()->setCurrentItem(items.first());
        items.first()->setSelected(true);
    }
    // The four commands that a run disables: send and receive in the main window's menus, and the
    // same pair in the system menus.
    QList<QAction *> items() const
    {
        return {mainWindow->menuItem(QStringLiteral("MnuFile_Manda")),
                mainWindow->menuItem(QStringLiteral("MnuFile_Ricevi")),
                sysMenus.menuItem(QStringLiteral("mnuFileSend")),
                sysMenus.menuItem(QStringLiteral("mnuFileReceive"))};
    }
    QByteArray shippedProgram() const
    {
        // What the simulated control sends when asked, and so what a reception is expected to
        // store.
        return SimulatedControl::loadProgram(ctx.folder.findShipped(QStringLiteral("O1000.NUM")));
    }

    // Made in the constructor on the fixture's context. Tests spy on its finished signal and reach
    // the monitor through it.
    TransferCommands *commands = nullptr;
};

} // namespace

void TestTransferWindows::monitorShowsItsModelAndCloseAsksToStop()
{
    MonitorWindow w;
    MonitorModel &m = w.model();
    // ShowMonitor starts a new transfer. The 77 set before it reads "0" in the checks below, while
    // the 5 set after it is kept.
    m.SetTxCount(77);
    m.ShowMonitor(QStringLiteral("Serial dialog <--> sending: /x/P.NUM"));
    m.SetRxCount(5);
    m.SetCtsState(QStringLiteral("KO"));
    // The window takes the model's state only on refresh(), so every check of the window comes
    // after a refresh.
    w.refresh();
    QVERIFY(w.isVisible());
    QCOMPARE(w.windowTitle(), QStringLiteral("Serial dialog <--> sending: /x/P.NUM"));
    QCOMPARE(w.txBytes()->text(), QStringLiteral("0"));
    QCOMPARE(w.rxBytes()->text(), QStringLiteral("5"));
    QCOMPARE(w.cts()->text(), QStringLiteral("KO"));
    QCOMPARE(w.closeButton()->text(), QStringLiteral("&Close"));
    QCOMPARE(w.logArea()->font().family(), QStringLiteral("CourierNew"));

    // Close hides the window and clears the model's visible flag, which is how a running transfer
    // learns it should stop.
    QTest::mouseClick(w.closeButton(), Qt::LeftButton);
    QVERIFY(!w.isVisible());
    QVERIFY(!m.MonitorVisible());
    // The counters keep what the transfer left.
    w.refresh();
    QCOMPARE(w.rxBytes()->text(), QStringLiteral("5"));

    // Closed by the window system: the same stop request.
    m.ShowMonitor(QStringLiteral("Serial dialog <--> receiving: /x/T.NUM"));
    w.refresh();
    QVERIFY(w.isVisible());
    // A close from the window system must clear the model's flag just as the button does. Only the
    // next refresh hides the window again.
    w.close();
    QVERIFY(!m.MonitorVisible());
    w.refresh();
    QVERIFY(!w.isVisible());
}

void TestTransferWindows::commandsDisableTheirItemsForTheWholeRun_data()
{
    // Both rows go through the system menus; send picks mnuFileSend and receive picks
    // mnuFileReceive.
    QTest::addColumn<bool>("send");
    QTest::newRow("context menu send") << true;
    QTest::newRow("context menu receive") << false;
}

void TestTransferWindows::commandsDisableTheirItemsForTheWholeRun()
{
    QFETCH(bool, send);
    Fixture f;
    const QByteArray program("O1\r\nG0 X1\r\nM30\r\n");
    f.write(QStringLiteral("P.NUM"), program);
    f.pick(QStringLiteral("P.NUM"));
    QSignalSpy finished(f.commands, &TransferCommands::finished);

    if (send)
        f.sysMenus.menuItem(QStringLiteral("mnuFileSend"))->trigger();
    else
        f.sysMenus.menuItem(QStringLiteral("mnuFileReceive"))->trigger();
    // The command returns at once and keeps running, so the four items can be checked while the
    // transfer is still going.
    QVERIFY(f.commands->running());
    for (QAction *item : f.items())
        QVERIFY(!item->isEnabled());
    // Long timeout: the whole transfer runs over the simulated line at 115200.
    QVERIFY(finished.wait(20000));
    for (QAction *item : f.items())
        QVERIFY(item->isEnabled());
    QVERIFY(!f.commands->monitor()->isVisible());

    if (send) {
        // The control's first reception is the program followed by one 0x13 byte. The monitor's
        // counter checked next shows only the 16 bytes of the program itself.
        QCOMPARE(f.read(QStringLiteral("SimReceived/Received-0001.num")), program + "\x13");
        QCOMPARE(f.commands->monitor()->txBytes()->text(), QString::number(program.size()));
    } else {
        // The file at the list's cursor is replaced without a question.
        QCOMPARE(f.read(QStringLiteral("P.NUM")), f.shippedProgram());
    }
}

void TestTransferWindows::closeDuringReceptionLeavesTheFile()
{
    Fixture f;
    f.write(QStringLiteral("T.NUM"), "old program");
    f.pick(QStringLiteral("T.NUM"));
    QSignalSpy finished(f.commands, &TransferCommands::finished);
    // Called directly instead of through a menu: a reception into the file at the list's cursor.
    f.commands->receiveAtCursor();
    MonitorWindow *monitor = f.commands->monitor();
    // Waits until at least one byte has arrived, so that Close stops a reception that is in
    // progress and not one that has yet to begin.
    QTRY_VERIFY_WITH_TIMEOUT(monitor->isVisible() && monitor->rxBytes()->text() != "0", 10000);
    QTest::mouseClick(monitor->closeButton(), Qt::LeftButton);
    QVERIFY(finished.wait(10000));
    // A stopped reception leaves the old content in place.
    QCOMPARE(f.read(QStringLiteral("T.NUM")), QByteArray("old program"));
    for (QAction *item : f.items())
        QVERIFY(item->isEnabled());
}

void TestTransferWindows::stopDuringAContextSendStopsTheWholeList_data()
{
    QTest::addColumn<bool>("endOfProgram"); // else the monitor's Close
    QTest::newRow("the monitor's Close") << false;
    QTest::newRow("the end of the program") << true;
}

void TestTransferWindows::stopDuringAContextSendStopsTheWholeList()
{
    QFETCH(bool, endOfProgram);
    Fixture f;
    // A pause after every character keeps the first file on the line for a second.
    f.mainWindow->charDelay()->setText(QStringLiteral("20"));
    const QByteArray first = QByteArray("N10 G0 X1\r\n").repeated(5);
    f.write(QStringLiteral("1.NUM"), first);
    f.write(QStringLiteral("2.NUM"), "O2\r\n");
    f.pick(QStringLiteral("1.NUM"));
    f.mainWindow->file1()
        ->findItems(QStringLiteral("2.NUM"), Qt::MatchExactly)
        .first()
        ->setSelected(true);
    // Both files are selected, so one send goes through a list of two.
    QCOMPARE(f.mainWindow->selectedPaths().size(), 2);
    QSignalSpy finished(f.commands, &TransferCommands::finished);

    f.sysMenus.menuItem(QStringLiteral("mnuFileSend"))->trigger();
    MonitorWindow *monitor = f.commands->monitor();
    // Waits until at least one byte has gone out, so the stop comes during the first file.
    QTRY_VERIFY_WITH_TIMEOUT(monitor->isVisible() && monitor->model().snapshot().txCount > 0,
                             10000);
    if (endOfProgram)
        f.commands->quit();
    else
        QTest::mouseClick(monitor->closeButton(), Qt::LeftButton);
    // The stop may already have sent finished before this point; waiting then would miss it and
    // time out. So a signal already caught counts too.
    QVERIFY(finished.size() == 1 || finished.wait(10000));
    QVERIFY(!f.commands->running());

    // The first file was cut short, and no later file went out.
    const QByteArray received = simReceived(f.home.path());
    // The control got a shorter prefix of the first file, and nothing of 2.NUM. A full first file
    // or any extra byte fails this check.
    QVERIFY2(received.size() < first.size() && first.startsWith(received), received.constData());
    // The caption still names 1.NUM, which shows no caption was ever set for 2.NUM.
    QCOMPARE(monitor->model().snapshot().caption,
             QStringLiteral("Serial dialog <--> sending: ") + f.home.filePath("1.NUM"));
}

void TestTransferWindows::receiveAtCursorInTheRootFolder()
{
    // The control sends nothing: the reception waits until Close, and nothing is stored.
    Fixture f(false);
    // The test root folder is chosen as one where a reception is not expected to be stored.
    QVERIFY(f.mainWindow->setCurrentFolder(QStringLiteral("/")));
    const QString name = QStringLiteral("DorvaneNoSuchProgram.NUM");
    // The row exists only in the list, not on disk; the reception aims at it through the cursor.
    f.mainWindow->file1()->addItem(name);
    f.mainWindow->file1()->setCurrentRow(f.mainWindow->file1()->count() - 1);
    QSignalSpy finished(f.commands, &TransferCommands::finished);
    f.commands->receiveAtCursor();
    MonitorWindow *monitor = f.commands->monitor();
    QTRY_VERIFY_WITH_TIMEOUT(monitor->model().MonitorVisible(), 10000);
    // In the root folder the caption's path is "/" plus the name, with a single slash:
    // "/DorvaneNoSuchProgram.NUM".
    QCOMPARE(monitor->model().snapshot().caption,
             QStringLiteral("Serial dialog <--> receiving: /") + name);
    // Closed through the model, with no click on the window, since the control sends nothing and
    // the reception would wait for ever.
    monitor->model().close();
    QVERIFY(finished.wait(10000));
    QVERIFY(!QFile::exists(QStringLiteral("/") + name));
}

void TestTransferWindows::fileListReadAgainOnlyAfterAReceptionThatRan_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<bool>("fromFileMenu"); // the save dialog, cancelled
    QTest::addColumn<QString>("told");
    QTest::addColumn<bool>("readAgain");
    // A baud rate of 96 is refused before any reception begins. The box text is what the closer
    // records.
    QTest::newRow("line settings wrong") << "96,8,N,1" << false << "Baudrate Error" << false;
    // From the File menu the reception first asks for a file. The closer cancels that dialog,
    // whose title is what gets recorded.
    QTest::newRow("save dialog cancelled")
        << "115200,8,N,1" << true << "Open File to store received bytes" << false;
    QTest::newRow("a reception that ran") << "115200,8,N,1" << false << "" << true;
}

void TestTransferWindows::fileListReadAgainOnlyAfterAReceptionThatRan()
{
    QFETCH(QString, settings);
    QFETCH(bool, fromFileMenu);
    QFETCH(QString, told);
    QFETCH(bool, readAgain);
    Fixture f;
    f.write(QStringLiteral("T.NUM"), "old program");
    f.pick(QStringLiteral("T.NUM"));
    // On the disk, not yet in the list.
    f.write(QStringLiteral("Later.NUM"), "x");
    // Replaces the fixture's line settings with the row's, so the first row fails at the line
    // settings.
    f.mainWindow->settings()->setText(settings);
    DialogCloser closer;
    QSignalSpy finished(f.commands, &TransferCommands::finished);
    if (fromFileMenu)
        f.commands->receiveFromFileMenu();
    else
        f.commands->receiveAtCursor();
    QVERIFY(finished.wait(20000));
    // A run that fails shows exactly one box; the run that succeeds shows none.
    QCOMPARE(closer.seen(), told.isEmpty() ? QStringList() : QStringList{told});
    // Later.NUM is on disk from the start, so it shows in the list only if a completed reception
    // made the list read the folder again.
    QCOMPARE(f.mainWindow->file1()->findItems(QStringLiteral("Later.NUM"), Qt::MatchExactly).size(),
             readAgain ? 1 : 0);
}

// The File menu's "Line options": the dialog shows the settings file's keys, refuses a value the
// line options cannot take (telling why, storing nothing), stores every key on OK, shows them
// again when opened again, and the next send goes out as they say.
void TestTransferWindows::lineOptionsStoredOnOkAndTakenByTheNextSend()
{
    Fixture f;
    const QString ini = f.ctx.folder.settingsFile();
    // Reads one key of the Serial section in the settings file. A key not yet written comes back
    // empty.
    auto stored = [&](const char *key) { return IniFile::read(ini, "Serial", key); };
    auto open = [&] {
        f.mainWindow->menuItem(QStringLiteral("MnuFile_LineOptions"))->trigger();
        auto *dialog = f.mainWindow->findChild<QDialog *>(QStringLiteral("LineOptions"));
        // The dialog is found by object name, and it only counts as opened if it is shown.
        return dialog && dialog->isVisible() ? dialog : nullptr;
    };
    QDialog *dialog = open();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Line options"));
    auto *leader = dialog->findChild<QSpinBox *>(QStringLiteral("Leader"));
    auto *trailer = dialog->findChild<QSpinBox *>(QStringLiteral("Trailer"));
    auto *xon = dialog->findChild<QLineEdit *>(QStringLiteral("Xon"));
    auto *lineEnd = dialog->findChild<QComboBox *>(QStringLiteral("LineEnd"));
    auto *endAtPercent = dialog->findChild<QCheckBox *>(QStringLiteral("EndAtPercent"));
    auto *buttons = dialog->findChild<QDialogButtonBox *>();
    QVERIFY(leader && trailer && xon && lineEnd && endAtPercent && buttons);
    // The Xon character is shown and stored as escaped text, "\x11", not as the raw byte.
    QCOMPARE(xon->text(), QStringLiteral("\\x11"));
    QCOMPARE(lineEnd->currentIndex(), 0);

    leader->setValue(3);
    trailer->setValue(2);
    lineEnd->setCurrentIndex(lineEnd->findText(QStringLiteral("LF")));
    endAtPercent->setChecked(true);
    xon->setText(QStringLiteral("ab"));
    {
        DialogCloser closer;
        buttons->button(QDialogButtonBox::Ok)->click();
        // A refused value leaves the dialog open and shows one box saying why.
        QVERIFY(dialog->isVisible());
        QCOMPARE(closer.seen().size(), 1);
        QVERIFY2(closer.seen().first().startsWith(QStringLiteral("Xon \"ab\": one character")),
                 qPrintable(closer.seen().first()));
    }
    // Nothing was written: after the refusal, Leader is still absent from the settings file.
    QCOMPARE(stored("Leader"), QByteArray());
    xon->setText(QStringLiteral("\\x11"));
    buttons->button(QDialogButtonBox::Ok)->click();
    QVERIFY(!dialog->isVisible());
    const QList<QByteArray> keys{"Leader", "Trailer", "StartOnXon",  "Xon",
                                 "Xoff",   "LineEnd", "EndAtPercent"};
    QList<QByteArray> values;
    for (const QByteArray &key : keys)
        values << stored(key.constData());
    // StartOnXon stays "0" because it was never touched. Xoff keeps its shown default, and the
    // line end is stored by its name.
    QCOMPARE(values, (QList<QByteArray>{"3", "2", "0", "\\x11", "\\x13", "LF", "1"}));

    // Shown again as stored; Cancel stores nothing.
    QVERIFY(open());
    QCOMPARE(leader->value(), 3);
    QCOMPARE(trailer->value(), 2);
    QCOMPARE(lineEnd->currentText(), QStringLiteral("LF"));
    QVERIFY(endAtPercent->isChecked());
    leader->setValue(9);
    buttons->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(stored("Leader"), QByteArray("3"));

    // The next send: the leader, the lines with LF, the footer, the trailer.
    f.write(QStringLiteral("P.NUM"), "O1\r\nM30\r\n");
    f.pick(QStringLiteral("P.NUM"));
    QSignalSpy finished(f.commands, &TransferCommands::finished);
    f.sysMenus.menuItem(QStringLiteral("mnuFileSend"))->trigger();
    QVERIFY(finished.size() == 1 || finished.wait(10000));
    // Thirteen bytes: 3 NULs of leader, "O1\n" and "M30\n" (7), one 0x13, then 2 NULs of trailer.
    // The length is given because a C string would end at the first NUL.
    QCOMPARE(simReceived(f.home.path()), QByteArray("\0\0\0O1\nM30\n\x13\0\0", 13));
}

// The dialog's captions, the line ends' names among them, come from the language file; what is
// stored does not depend on them.
void TestTransferWindows::lineOptionsTakeTheLanguagesCaptions()
{
    Fixture f;
    f.write(QStringLiteral("lngItaliano.ini"),
            "[LineOptions]\nTitle=Opzioni di linea\nLeader=&Coda iniziale (NUL)\n"
            "LineEndAsRead=come letto, CR LF\nLineEndLf=solo LF\n");
    // The language file is looked up by name; the fixture's write put it in the home folder.
    QVERIFY(f.ctx.settings.WriteSetting("Language", "INIfile", "lngItaliano.ini"));
    ApplyLanguage(f.ctx);

    // The dialog already exists before its menu item is used, so the captions can be checked
    // without opening it.
    auto *dialog = f.mainWindow->findChild<QDialog *>(QStringLiteral("LineOptions"));
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Opzioni di linea"));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("LeaderLbl"))->text(),
             QStringLiteral("&Coda iniziale (NUL)"));
    // A key the file lacks keeps the English caption.
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("TrailerLbl"))->text(),
             QStringLiteral("&Trailer (NULs)"));
    auto *lineEnd = dialog->findChild<QComboBox *>(QStringLiteral("LineEnd"));
    QVERIFY(lineEnd);
    QStringList items;
    for (int i = 0; i < lineEnd->count(); ++i)
        items << lineEnd->itemText(i);
    // Entries 0 and 2 come from the file; entries 1 and 3 have no key there and keep their English
    // text.
    QCOMPARE(items, (QStringList{"come letto, CR LF", "CR LF", "solo LF", "CR"}));

    f.mainWindow->menuItem(QStringLiteral("MnuFile_LineOptions"))->trigger();
    QVERIFY(dialog->isVisible());
    // Entry 2 is the translated "solo LF". It is stored as "LF" whatever its caption says.
    lineEnd->setCurrentIndex(2);
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(IniFile::read(f.ctx.folder.settingsFile(), "Serial", "LineEnd"), QByteArray("LF"));
}

void TestTransferWindows::clickedFileIsWhatGoesOut_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("receive"); // else send
    QTest::newRow("left click, then send") << Qt::LeftButton << false;
    QTest::newRow("right click, then send") << Qt::RightButton << false;
    QTest::newRow("left click, then receive") << Qt::LeftButton << true;
    QTest::newRow("right click, then receive") << Qt::RightButton << true;
}

// The operator works in another box; meanwhile another program makes a file that sorts in
// front of the one he then clicks. The click gives the list the focus, which reads the folder
// again and moves the rows: what he clicked is still what goes to the machine, or what the
// reception replaces.
void TestTransferWindows::clickedFileIsWhatGoesOut()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, receive);
    QTemporaryDir data;
    // The desktop's data folder is pointed at a temporary folder for the test and set back after
    // the run.
    const QByteArray dataBefore = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", FileName::encode(data.path()));
    Fixture f;
    const QByteArray o1001("%\r\nO1001\r\nM30\r\n%\r\n");
    const QByteArray o1002("%\r\nO1002\r\nM30\r\n%\r\n");
    const QByteArray o1003("%\r\nO1003\r\nM30\r\n%\r\n");
    f.write(QStringLiteral("O1001.NUM"), o1001);
    f.write(QStringLiteral("O1003.NUM"), o1003);
    // The list is read before O1002.NUM exists, so O1003.NUM holds the row that O1002 will later
    // take.
    f.mainWindow->rereadLists();
    f.mainWindow->show();
    QVERIFY(QTest::qWaitForWindowActive(f.mainWindow));
    // Focus is kept away from the list, so the click below is what gives the list focus and makes
    // it read the folder again.
    f.mainWindow->header()->setFocus();
    QTRY_VERIFY(f.mainWindow->header()->hasFocus());

    QListWidget *list = f.mainWindow->file1();
    const QList<QListWidgetItem *> aimed =
        list->findItems(QStringLiteral("O1003.NUM"), Qt::MatchExactly);
    QCOMPARE(aimed.size(), 1);
    // The point is taken before O1002.NUM is written. After the folder is read again, O1002 may
    // fill that row.
    const QPoint pos = list->visualItemRect(aimed.first()).center();
    f.write(QStringLiteral("O1002.NUM"), o1002);
    QTest::mouseClick(list->viewport(), button, Qt::NoModifier, pos);

    QVERIFY(list->hasFocus());
    // Only the clicked file is selected, whichever row the re-read moved it to.
    QCOMPARE(f.mainWindow->selectedPaths(), QStringList{f.home.filePath(QStringLiteral("O1003.NUM"))});
    QVERIFY(list->currentItem());
    QCOMPARE(list->currentItem()->text(), QStringLiteral("O1003.NUM"));
    QSignalSpy finished(f.commands, &TransferCommands::finished);
    f.sysMenus.menuItem(receive ? QStringLiteral("mnuFileReceive") : QStringLiteral("mnuFileSend"))
        ->trigger();
    // The environment is set back only once the transfer has finished.
    QVERIFY(finished.wait(20000));
    qputenv("XDG_DATA_HOME", dataBefore);
    if (receive) {
        QCOMPARE(f.read(QStringLiteral("O1003.NUM")), f.shippedProgram());
        // The file that sorted in front keeps its own content, so the reception went to the
        // clicked file.
        QCOMPARE(f.read(QStringLiteral("O1002.NUM")), o1002);
    } else {
        // The control got O1003's bytes followed by one 0x13 byte, with nothing of O1001 or O1002.
        QCOMPARE(simReceived(f.home.path()), o1003 + "\x13");
    }
}

void TestTransferWindows::endLineSaysHowTheTransferEnded_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("said"); // each in the line, in this order
    // 22 is the length of the program written below: 3 + 4 + 7 + 5 + 3 bytes for its five lines.
    QTest::newRow("send") << "send" << QStringList{"22 bytes sent in ", " s: done"};
    QTest::newRow("reception into a file that was there, no trash at hand")
        << "receive"
        << QStringList{"bytes received in ", " s: done", "The old P.NUM could not go to the trash",
                       "it is kept as P.NUM.", ".bak"};
    QTest::newRow("reception stopped") << "stop"
                                       << QStringList{"bytes received in ", " s: stopped by Close",
                                                      "P.NUM", "is unchanged", "Temp.bin"};
}

// Without a new box: the line under the main window says how the last transfer ended, and it
// stays there when the monitor has gone.
void TestTransferWindows::endLineSaysHowTheTransferEnded()
{
    QFETCH(QString, how);
    QFETCH(QStringList, said);
    // The desktop's data folder lies where none can be made: the trash cannot take a file.
    QTemporaryDir data;
    QFile notAFolder(data.filePath(QStringLiteral("file")));
    QVERIFY(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    const QByteArray dataBefore = qgetenv("XDG_DATA_HOME");
    // "file" is a plain file, so no folder can be made under it. The trash's folder below the data
    // folder can then never exist.
    qputenv("XDG_DATA_HOME", FileName::encode(data.filePath(QStringLiteral("file/share"))));
    Fixture f;
    f.write(QStringLiteral("P.NUM"), "%\r\nO1\r\nG0 X1\r\nM30\r\n%\r\n");
    f.pick(QStringLiteral("P.NUM"));
    QSignalSpy finished(f.commands, &TransferCommands::finished);
    if (how == QLatin1String("send")) {
        f.sysMenus.menuItem(QStringLiteral("mnuFileSend"))->trigger();
    } else {
        f.sysMenus.menuItem(QStringLiteral("mnuFileReceive"))->trigger();
        if (how == QLatin1String("stop")) {
            MonitorWindow *monitor = f.commands->monitor();
            // Waits until bytes have arrived, so that Close stops a reception that is running.
            QTRY_VERIFY_WITH_TIMEOUT(monitor->isVisible() && monitor->rxBytes()->text() != "0",
                                     10000);
            QTest::mouseClick(monitor->closeButton(), Qt::LeftButton);
        }
    }
    QVERIFY(finished.wait(20000));
    qputenv("XDG_DATA_HOME", dataBefore);
    QVERIFY(!f.commands->monitor()->isVisible());
    const QString line = f.mainWindow->transferEnd();
    // Each part is searched from where the previous one was found, so the parts must appear in the
    // row's order.
    qsizetype at = 0;
    for (const QString &part : said) {
        at = line.indexOf(part, at);
        QVERIFY2(at >= 0, qPrintable(line + " lacks " + part));
    }
    // The label under the main window shows the same text that transferEnd() returns.
    QCOMPARE(f.mainWindow->findChild<QLabel *>(QStringLiteral("TransferEndLbl"))->text(), line);
}

// A line setting the port refuses says so at every try, each time with the port closed again.
void TestTransferWindows::refusedLineSettingToldAtEveryTry()
{
    Fixture f;
    f.write(QStringLiteral("P.NUM"), "O1\r\nM30\r\n");
    f.pick(QStringLiteral("P.NUM"));
    // Each try builds the DCB from the same refused setting. The box's text gives the fields in
    // its own order.
    f.mainWindow->settings()->setText(QStringLiteral("9600,X,8,1"));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // A new closer and spy on each try, so the two boxes are counted per try and not in total.
        DialogCloser closer;
        QSignalSpy finished(f.commands, &TransferCommands::finished);
        f.sysMenus.menuItem(QStringLiteral("mnuFileSend"))->trigger();
        QVERIFY(finished.wait(20000));
        const QStringList seen = closer.seen();
        // Two boxes each time: the refused setting, then the failed open of the port. The third
        // try must show them as the first did.
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.first(), QStringLiteral("Unable to build Comm DCB 9600,8,X,1 Error: 87"));
        QVERIFY2(seen.last().startsWith(QStringLiteral("COM open Error COMsim:")),
                 qPrintable(seen.last()));
    }
}

// QTEST_MAIN makes a QApplication, which the windows and widgets here need.
QTEST_MAIN(TestTransferWindows)
#include "tst_transferwindows.moc"
