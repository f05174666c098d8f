#include "ppr/PprCommands.h"
#include "ppr/PprState.h"
#include "ppr/PprTemplates.h"
#include "ppr/ValueForm.h"
#include "sim/SimServer.h"
#include "sim/SimulatedControl.h"
#include "support/AppFixture.h"
#include "support/DialogCloser.h"
#include "support/ScopedThread.h"
#include "transfer/MonitorWindow.h"
#include "transfer/TransferCommands.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>

namespace {

// A simulated control of the test's own behind a loopback RFC 2217 server, so that what it
// received can be read while the line stays open.
struct SimLine
{
    explicit SimLine(SimulatedControlOptions options = {})
        : control(std::make_shared<SimulatedControl>(options)), server(control)
    {
        QString error;
        listening = server.listen(QStringLiteral("127.0.0.1"), 0, &error);
        if (listening)
            thread = std::make_unique<ScopedThread>([this] { server.run(stop); },
                                                    [this] { stop = true; });
    }

    std::shared_ptr<SimulatedControl> control;
    SimServer server;
    bool listening = false;
    std::atomic_bool stop{false};
    std::unique_ptr<ScopedThread> thread; // last: stopped and joined first
};

const QByteArray kExampleHeader("%\r\n(HEAD)\r\n");
const QByteArray kExampleMain("?//PICTURE:part.bmp,5,5,60,45?//\r\n"
                              "#1=?//Length,70,10,100,20?// (LENGTH)\r\n"
                              "G0 X0\r\n");
const QByteArray kExampleChain("M99\r\n");
const QByteArray kJob1Wire("%\r\n(HEAD)\r\n\r\n#1=120 (LENGTH)\r\nG0 X0\r\nM99\r\n\r\n");
const QByteArray kJob2Wire("\r\n#1=90 (LENGTH)\r\nG0 X0\r\nM99\r\n");

struct Fixture : AppFixture
{
    Fixture()
    {
        withOperator();
        transfers = new TransferCommands(ctx);
        ppr = installPprCommands(ctx, transfers);
        mainWindow->loadPort(QStringLiteral("sim"));
        mainWindow->settings()->setText(QStringLiteral("115200,8,N,1"));
        mainWindow->setCurrentFolder(home.path());
    }
    void write(const QString &name, const QByteArray &content)
    {
        QFile f(home.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(content), content.size());
    }
    void writeTemplates(const QByteArray &header, const QByteArray &main, const QByteArray &chain)
    {
        write(QStringLiteral("PPRheader.cnc"), header);
        write(QStringLiteral("PPRmain.cnc"), main);
        write(QStringLiteral("PPRchain.cnc"), chain);
    }
    QAction *item(const char *name) const { return mainWindow->menuItem(QString::fromLatin1(name)); }
    QAction *active() const { return item("mnuPPRactivo"); }
    QAction *keepValues() const { return item("mnuPPRautovalue"); }
    void openPprMenu() const { Q_EMIT item("mnuPPR")->menu()->aboutToShow(); }
    QList<QAction *> transferItems() const
    {
        return {item("MnuFile_Manda"), item("MnuFile_Ricevi"),
                sysMenus.menuItem(QStringLiteral("mnuFileSend")),
                sysMenus.menuItem(QStringLiteral("mnuFileReceive"))};
    }
    bool transferItemsEnabled(bool enabled) const
    {
        for (QAction *action : transferItems()) {
            if (action->isEnabled() != enabled)
                return false;
        }
        return true;
    }
    ValueForm *form() const { return ppr->form(); }
    // Waits for the form of job number, types text into its box 0 and presses Enter.
    bool submitJob(int number, const QString &text)
    {
        const QString caption = QStringLiteral("PPR: Job nr. %1").arg(number);
        if (!QTest::qWaitFor(
                [&] { return form()->isVisible() && form()->windowTitle() == caption; }, 10000))
            return false;
        form()->box(0)->setText(text);
        QTest::keyClick(form()->box(0), Qt::Key_Return);
        return !form()->isVisible() && ppr->state().JobCounter() == number;
    }
    // PPR mode is off and has let everything go.
    void verifyOff() const
    {
        QVERIFY(!active()->isChecked());
        QVERIFY(active()->isEnabled());
        QVERIFY(!ppr->running());
        QVERIFY(!transfers->running());
        QVERIFY(!portUse.pprActive());
        QVERIFY(!form()->isVisible());
        QVERIFY(!form()->timer1()->isActive());
        QCOMPARE(form()->timer1()->interval(), 100);
        QVERIFY(!transfers->monitor()->model().MonitorVisible());
        QVERIFY(transferItemsEnabled(true));
    }

    TransferCommands *transfers = nullptr;
    PprCommands *ppr = nullptr;
};

} // namespace

// The PPR menu of the main window: editing the templates, the keep-values mark, and PPR mode's
// switch-on, run and switch-off on the runner that sends and receives.
class TestPprCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void editTemplate_data();
    void editTemplate();
    void keepValuesOnlyWhilePprModeIsOn();
    void switchOnWithAMissingTemplate_data();
    void switchOnWithAMissingTemplate();
    void pprModeAndSendsExcludeEachOther();
    void switchOff_data();
    void switchOff();
    void runThatEndsByItselfSwitchesOff_data();
    void runThatEndsByItselfSwitchesOff();
    void jobsFromTheFormReachTheControl();
};

void TestPprCommands::editTemplate_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("starts"); // else the editor's interpreter is missing
    QTest::newRow("header") << "mnuPPRcabezero"
                            << "PPRheader.cnc" << true;
    QTest::newRow("main") << "mnuPPRprincipal"
                          << "PPRmain.cnc" << true;
    QTest::newRow("chain") << "mnuPPRcadena"
                           << "PPRchain.cnc" << true;
    QTest::newRow("editor that does not start") << "mnuPPRprincipal"
                                                << "PPRmain.cnc" << false;
}

void TestPprCommands::editTemplate()
{
    QFETCH(QString, item);
    QFETCH(QString, file);
    QFETCH(bool, starts);
    Fixture f;
    // The editor: a script that writes down its arguments, one a line; a blank in its name
    // and in its argument would break a command line given to a shell.
    const QByteArray args = f.home.filePath(QStringLiteral("editor args")).toLocal8Bit();
    const QString editor = f.home.filePath(QStringLiteral("my editor"));
    f.write(QStringLiteral("my editor"),
            QByteArray(starts ? "#!/bin/sh\n" : "#!/nonexistent/dorvane-shell\n") +
                "printf '%s\\n' \"$@\" > \"" + args + ".tmp\"\nmv \"" + args + ".tmp\" \"" + args +
                "\"\n");
    QVERIFY(QFile::setPermissions(editor, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(f.ctx.settings.WriteSetting(QStringLiteral("Programs"), QStringLiteral("Editor"),
                                        QStringLiteral("\"%1\" --new window").arg(editor)));
    DialogCloser closer;

    f.item(item.toLatin1().constData())->trigger();
    const QString path = f.home.filePath(file);
    // The template is made, empty, whatever happens to the editor.
    QVERIFY(QFile::exists(path));
    QCOMPARE(QFileInfo(path).size(), 0);
    if (starts) {
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromLocal8Bit(args)), 10000);
        QFile written(QString::fromLocal8Bit(args));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), "--new\nwindow\n" + path.toLocal8Bit() + "\n");
        QVERIFY(closer.seen().isEmpty());
    } else {
        QCOMPARE(closer.seen().size(), 1);
        QVERIFY2(closer.seen().first().contains(path) && closer.seen().first().contains(editor),
                 qPrintable(closer.seen().first()));
    }
}

void TestPprCommands::keepValuesOnlyWhilePprModeIsOn()
{
    Fixture f;
    f.writeTemplates(kExampleHeader, kExampleMain, kExampleChain);
    QSignalSpy ended(f.ppr, &PprCommands::runEnded);

    // Off: the menu's opening takes the mark and the item away.
    f.keepValues()->setChecked(true);
    f.openPprMenu();
    QVERIFY(!f.keepValues()->isChecked());
    QVERIFY(!f.keepValues()->isEnabled());

    // The switch-on clears the mark; while on, the item toggles it.
    f.keepValues()->setChecked(true);
    f.active()->trigger();
    QVERIFY(f.active()->isChecked());
    QVERIFY(!f.keepValues()->isChecked());
    f.openPprMenu();
    QVERIFY(f.keepValues()->isEnabled());
    f.keepValues()->trigger();
    QVERIFY(f.keepValues()->isChecked());
    f.keepValues()->trigger();
    QVERIFY(!f.keepValues()->isChecked());
    f.keepValues()->trigger();

    // The form follows the mark.
    QVERIFY(f.submitJob(1, QStringLiteral("120")));
    QTRY_VERIFY_WITH_TIMEOUT(f.form()->isVisible(), 10000);
    QCOMPARE(f.form()->box(0)->text(), QStringLiteral("120"));

    f.active()->trigger();
    QVERIFY(ended.wait(10000));
    f.openPprMenu();
    QVERIFY(!f.keepValues()->isChecked());
    QVERIFY(!f.keepValues()->isEnabled());
}

void TestPprCommands::switchOnWithAMissingTemplate_data()
{
    QTest::addColumn<QString>("missing");
    QTest::newRow("header") << "PPRheader.cnc";
    QTest::newRow("main") << "PPRmain.cnc";
    QTest::newRow("chain") << "PPRchain.cnc";
}

void TestPprCommands::switchOnWithAMissingTemplate()
{
    QFETCH(QString, missing);
    Fixture f;
    f.writeTemplates(kExampleHeader, kExampleMain, kExampleChain);
    QVERIFY(QFile::remove(f.home.filePath(missing)));
    DialogCloser closer;

    f.active()->trigger();
    QCOMPARE(closer.seen(), QStringList{f.home.filePath(missing) + " missing"});
    f.verifyOff();
    QCOMPARE(f.transfers->monitor()->model().showings(), quint64(0));
}

void TestPprCommands::pprModeAndSendsExcludeEachOther()
{
    Fixture f;
    f.writeTemplates(kExampleHeader, kExampleMain, kExampleChain);
    QSignalSpy ended(f.ppr, &PprCommands::runEnded);
    QSignalSpy sendFinished(f.transfers, &TransferCommands::finished);

    // While PPR mode is on, the send and receive items are disabled, and come back after.
    f.active()->trigger();
    QVERIFY(f.ppr->running());
    QVERIFY(f.portUse.pprActive());
    QVERIFY(f.transferItemsEnabled(false));
    QVERIFY(f.active()->isEnabled());
    f.active()->trigger();
    QVERIFY(ended.wait(10000));
    f.verifyOff();

    // While a send runs, PPR mode cannot be switched on.
    f.mainWindow->charDelay()->setText(QStringLiteral("10"));
    f.write(QStringLiteral("P.NUM"), QByteArray("N10 G0 X1\r\n").repeated(10));
    f.mainWindow->refreshFileList();
    QListWidgetItem *file =
        f.mainWindow->file1()->findItems(QStringLiteral("P.NUM"), Qt::MatchExactly).first();
    f.mainWindow->file1()->setCurrentItem(file);
    file->setSelected(true);
    f.sysMenus.menuItem(QStringLiteral("mnuFileSend"))->trigger();
    QVERIFY(f.transfers->running());
    QVERIFY(!f.active()->isEnabled());
    QVERIFY(sendFinished.wait(20000));
    QVERIFY(f.active()->isEnabled());
    QCOMPARE(ended.size(), 1);
}

void TestPprCommands::switchOff_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("duringALine"); // else between jobs, the line idle
    QTest::newRow("second click, waiting for a job") << "click" << false;
    QTest::newRow("second click, during a line") << "click" << true;
    QTest::newRow("monitor's Close, waiting for a job") << "close" << false;
    QTest::newRow("monitor's Close, during a line") << "close" << true;
    QTest::newRow("end of the program, waiting for a job") << "quit" << false;
    QTest::newRow("end of the program, during a line") << "quit" << true;
}

void TestPprCommands::switchOff()
{
    QFETCH(QString, how);
    QFETCH(bool, duringALine);
    SimLine line;
    QVERIFY(line.listening);
    Fixture f;
    f.mainWindow->loadPort(line.server.url());
    // One long line per job; a pause after every character keeps it on the line for a while.
    const QByteArray longLine = QByteArray("G1 X10 Y20 Z30 F100 ").repeated(20);
    f.writeTemplates("", "#1=?//N,10,10,1?//\r\n" + longLine + "\r\n", "M99\r\n");
    const QByteArray jobWire = "#1=1\r\n" + longLine + "\r\nM99\r\n\r\n";
    f.mainWindow->charDelay()->setText(duringALine ? QStringLiteral("20") : QStringLiteral("0"));
    QSignalSpy ended(f.ppr, &PprCommands::runEnded);

    f.active()->trigger();
    QVERIFY(f.submitJob(1, QStringLiteral("1")));
    MonitorWindow *monitor = f.transfers->monitor();
    if (duringALine) {
        QTRY_VERIFY_WITH_TIMEOUT(monitor->model().snapshot().txCount > 10, 10000);
    } else {
        // The job is out, the run waits for the next one.
        QTRY_COMPARE_WITH_TIMEOUT(line.control->received(), jobWire, 10000);
    }
    QVERIFY(monitor->model().MonitorVisible());

    if (how == QLatin1String("click")) {
        f.active()->trigger();
        // Off at once; the port is let go when the run has ended.
        QVERIFY(!f.active()->isChecked());
        QVERIFY(!f.form()->timer1()->isActive());
    } else if (how == QLatin1String("close")) {
        QTest::mouseClick(monitor->closeButton(), Qt::LeftButton);
    } else {
        f.transfers->quit();
    }
    QVERIFY(ended.size() == 1 || ended.wait(10000));
    f.verifyOff();

    const QByteArray received = line.control->received();
    if (duringALine)
        QVERIFY2(received.size() < jobWire.size() && jobWire.startsWith(received),
                 received.constData());
    else
        QCOMPARE(received, jobWire);
    // The port was let go: PPR mode starts again and its new run opens the line anew (the
    // server takes one client at a time). Its first job carries the header and ends with an
    // empty line again.
    if (how != QLatin1String("quit")) {
        f.mainWindow->charDelay()->setText(QStringLiteral("0"));
        DialogCloser closer;
        f.active()->trigger();
        QVERIFY(f.ppr->running());
        QVERIFY(f.submitJob(2, QStringLiteral("2")));
        const QByteArray job2 = "#1=2\r\n" + longLine + "\r\nM99\r\n\r\n";
        QTRY_COMPARE_WITH_TIMEOUT(line.control->received(), received + job2, 10000);
        QCOMPARE(monitor->model().snapshot().caption,
                 QStringLiteral("Serial dialog <--> sending: PPR Job nr. 2"));
        QVERIFY(closer.seen().isEmpty());
        f.active()->trigger();
        QVERIFY(ended.wait(10000));
    }
}

void TestPprCommands::runThatEndsByItselfSwitchesOff_data()
{
    QTest::addColumn<QString>("port"); // "line": the test's own control, which drops the line
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("message");
    QTest::newRow("line settings wrong") << "sim"
                                         << "96,8,N,1"
                                         << "Baudrate Error";
    QTest::newRow("port not opened") << "/dev/null"
                                     << "9600,8,N,1"
                                     << "COM open Error COM/dev/null:";
    QTest::newRow("Cancel in the restart question") << "line"
                                                    << "115200,8,N,1"
                                                    << "DCD o DSR sono caduti";
}

void TestPprCommands::runThatEndsByItselfSwitchesOff()
{
    QFETCH(QString, port);
    QFETCH(QString, settings);
    QFETCH(QString, message);
    SimulatedControlOptions options;
    options.ctsOffAfter = 5;
    options.dsrOffAfter = 5;
    SimLine line(options);
    QVERIFY(line.listening);
    Fixture f;
    f.writeTemplates(kExampleHeader, kExampleMain, kExampleChain);
    f.mainWindow->loadPort(port == QLatin1String("line") ? line.server.url() : port);
    f.mainWindow->settings()->setText(settings);
    QSignalSpy ended(f.ppr, &PprCommands::runEnded);
    DialogCloser closer;

    f.active()->trigger();
    QVERIFY(f.submitJob(1, QStringLiteral("120")));
    QVERIFY(ended.wait(10000));
    f.verifyOff();
    // The message of what failed, after any the port gave before it.
    QVERIFY(!closer.seen().isEmpty());
    QVERIFY2(closer.seen().last().startsWith(message), qPrintable(closer.seen().join('|')));
}

void TestPprCommands::jobsFromTheFormReachTheControl()
{
    SimLine line;
    QVERIFY(line.listening);
    Fixture f;
    f.writeTemplates(kExampleHeader, kExampleMain, kExampleChain);
    // The port and line settings are read when the first job opens the port: what the boxes
    // hold at the switch-on does not count.
    f.mainWindow->settings()->setText(QStringLiteral("96,8,N,1"));
    QSignalSpy ended(f.ppr, &PprCommands::runEnded);
    DialogCloser closer;

    f.active()->trigger();
    f.mainWindow->loadPort(line.server.url());
    f.mainWindow->settings()->setText(QStringLiteral("115200,8,N,1"));
    QVERIFY(f.submitJob(1, QStringLiteral("120")));
    QVERIFY(f.submitJob(2, QStringLiteral("90")));
    QTRY_COMPARE_WITH_TIMEOUT(line.control->received(), kJob1Wire + kJob2Wire, 10000);
    MonitorWindow *monitor = f.transfers->monitor();
    QCOMPARE(monitor->model().snapshot().caption,
             QStringLiteral("Serial dialog <--> sending: PPR Job nr. 2"));
    QTRY_COMPARE_WITH_TIMEOUT(monitor->model().snapshot().txCount,
                              qint64(kJob1Wire.size() + kJob2Wire.size()), 10000);
    // The form is back for job 3 while the line waits.
    QTRY_COMPARE_WITH_TIMEOUT(f.form()->windowTitle(), QStringLiteral("PPR: Job nr. 3"), 10000);

    f.active()->trigger();
    QVERIFY(ended.wait(10000));
    f.verifyOff();
    QCOMPARE(line.control->received(), kJob1Wire + kJob2Wire);
    QVERIFY(closer.seen().isEmpty());
}

QTEST_MAIN(TestPprCommands)
#include "tst_pprcommands.moc"
