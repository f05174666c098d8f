/*
 * Tests the start of the program: each test builds a `Program` over its own temporary home folder,
 * optionally writing settings before `build()`, then runs `Startup` with a `ScriptedClock` in
 * place of real time. Assertions then read the main window's controls, the splash state and the
 * settings file on disk. The clock's readings and hook let a test count how often `Startup` looks
 * at the time and act on the splash during the wait. Together the tests cover first start, loading
 * stored values, the port list, a missing last folder, window geometry in twips, the splash wait,
 * the language menu and the Exit item.
 */
#include "app/Splash.h"
#include "app/Startup.h"
#include "core/IniFile.h"
#include "lang/LanguageMenu.h"
#include "support/AppFixture.h"
#include "support/TestFiles.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace std::chrono_literals;

namespace {

// The windows of one program run over their own temporary program folder.
struct Program : AppFixture
{
    // The splash window handed to `Startup`; tests check whether it is visible and topmost before
    // and after the run.
    Splash splash;

    Program() : AppFixture(false) {}
    // Builds the main window; a settings file written before this is what the program finds.
    void build()
    {
        AppFixture::build();
        // The language commands are installed on the built context, so the language menu exists
        // before `Startup` runs and can be checked and triggered.
        installLanguageCommands(ctx);
    }
    QString stored(const char *section, const char *key) const
    {
        // Reads the settings file directly, not through `ctx.settings`, so a test sees only what
        // reached the disk; a key that was never written reads as an empty string.
        return QString::fromLocal8Bit(IniFile::read(ctx.folder.settingsFile(), section, key));
    }
    void store(const char *section, const char *key, const QString &value)
    {
        // Goes through the program's own settings writer; call it before `build()` so the start
        // finds the value. A false result fails the test.
        QVERIFY(ctx.settings.WriteSetting(section, key, value));
    }
};

// A clock under the test's control: each reading returns the next value of the script and
// then runs the hook; past the script it stands at ten minutes, so that no wait can last.
struct ScriptedClock
{
    // Values returned by successive readings, in order.
    QList<std::chrono::milliseconds> script;
    // Called with the reading's index before that reading's value is returned, so a test can
    // inspect or act on the windows at an exact point of the start.
    std::function<void(int)> hook;
    // Counts every reading, including those past the script; tests compare it with the number of
    // readings `Startup` should take.
    int readings = 0;

    Startup::Clock clock()
    {
        // Captures `this`, so the `ScriptedClock` must outlive `run()`; each test keeps it on the
        // stack across the call.
        return [this] {
            const int n = readings++;
            if (hook)
                hook(n);
            // Example: with script {0ms, 6s} the readings give 0, then 6 s, then 10 min for every
            // later reading.
            return n < script.size() ? script[n] : std::chrono::milliseconds(10min);
        };
    }
};

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firstStartStoresTheLoadedValues();
    void storedValuesAreLoaded();
    void storedPort_data();
    void storedPort();
    void missingLastFolderLeavesTheFolderList();
    void windowSizeFromItsControls();
    void splashDismissedEndsTheWait_data();
    void splashDismissedEndsTheWait();
    void splashStaysFiveSeconds();
    void slowStartDoesNotWait();
    void languageAtStartAndOnChoice();
    void exitItemEndsTheProgram();
};

void TestStartup::firstStartStoresTheLoadedValues()
{
    Program p;
    p.build();
    // The second reading is already six seconds after the start, so the splash wait ends at once.
    ScriptedClock c{{0ms, 6s}};
    Startup(p.ctx, *p.mainWindow, p.splash, c.clock()).run();

    QVERIFY(p.mainWindow->isVisible());
    QVERIFY(!p.splash.isVisible());
    QCOMPARE(p.mainWindow->charDelay()->text(), QStringLiteral("0"));
    QCOMPARE(p.mainWindow->lineDelay()->text(), QStringLiteral("0"));
    QCOMPARE(p.mainWindow->settings()->text(), QStringLiteral("9600,8,E,1"));
    QCOMPARE(p.mainWindow->port()->currentText(), QStringLiteral("1"));
    QCOMPARE(p.mainWindow->port()->currentIndex(), 0);
    QCOMPARE(p.mainWindow->currentFolder(), p.home.path());
    QCOMPARE(p.mainWindow->fileFilter()->text(), QStringLiteral("*.*"));
    QCOMPARE(p.ctx.defaultExtension, QStringLiteral("TXT"));
    QCOMPARE(p.mainWindow->header()->text(), QString());
    // The default footer is the single DC3 character (code 19).
    QCOMPARE(p.mainWindow->footer()->text(), QString(QChar(19)));
    QVERIFY(p.mainWindow->asciiMode());

    // What has a persistence handler was stored as it was loaded; the rest was only read.
    QCOMPARE(p.stored("Serial", "CharDelay"), QStringLiteral("0"));
    QCOMPARE(p.stored("Serial", "Settings"), QStringLiteral("9600,8,E,1"));
    QCOMPARE(p.stored("Serial", "Port"), QStringLiteral("1"));
    QCOMPARE(p.stored("Directory", "LastDirectory"), p.home.path());
    // Line delay, file filter and language have no persistence handler, so the first start leaves
    // them out of the file.
    QCOMPARE(p.stored("Serial", "LineDelay"), QString());
    QCOMPARE(p.stored("Directory", "FileFilter"), QString());
    QCOMPARE(p.stored("Language", "INIfile"), QString());
}

void TestStartup::storedValuesAreLoaded()
{
    Program p;
    QVERIFY(QDir(p.home.path()).mkdir("programs"));
    const QString programs = QDir(p.home.path()).filePath("programs");
    // Two files with the same stem; only the `.nc` one matches the stored filter, which is why the
    // file list shows exactly one entry.
    put(QDir(programs).filePath("O1000.nc"), "%\n");
    put(QDir(programs).filePath("O1000.txt"), "%\n");
    p.store("Serial", "CharDelay", "15");
    p.store("Serial", "LineDelay", "7");
    p.store("Serial", "Settings", "4800,7,O,2");
    p.store("Directory", "LastDirectory", programs);
    p.store("Directory", "FileFilter", "*.nc");
    p.store("Directory", "DefaultExtension", "NC");
    p.build();
    ScriptedClock c{{0ms, 6s}};
    Startup(p.ctx, *p.mainWindow, p.splash, c.clock()).run();

    QCOMPARE(p.mainWindow->charDelay()->text(), QStringLiteral("15"));
    QCOMPARE(p.mainWindow->lineDelay()->text(), QStringLiteral("7"));
    QCOMPARE(p.mainWindow->settings()->text(), QStringLiteral("4800,7,O,2"));
    QCOMPARE(p.mainWindow->currentFolder(), programs);
    QCOMPARE(p.mainWindow->filePattern(), QStringLiteral("*.nc"));
    QCOMPARE(p.mainWindow->fileFilter()->text(), QStringLiteral("*.nc"));
    QCOMPARE(p.mainWindow->file1()->count(), 1);
    QCOMPARE(p.ctx.defaultExtension, QStringLiteral("NC"));
}

void TestStartup::storedPort_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("index");
    // The list entries are numbered from 1, so "3" sits at index 2. A value outside the list, or a
    // device path, is shown as typed with no selected index (-1). An empty value falls back to
    // "1".
    QTest::newRow("number outside the list") << "9"
                                             << "9" << -1;
    QTest::newRow("entry of the list") << "3"
                                       << "3" << 2;
    QTest::newRow("empty value gives the default") << ""
                                                   << "1" << 0;
    QTest::newRow("device path") << "/dev/ttyUSB0"
                                 << "/dev/ttyUSB0" << -1;
}

void TestStartup::storedPort()
{
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QFETCH(int, index);
    Program p;
    p.store("Serial", "Port", stored);
    p.build();
    ScriptedClock c{{0ms, 6s}};
    Startup(p.ctx, *p.mainWindow, p.splash, c.clock()).run();
    QCOMPARE(p.mainWindow->port()->currentText(), shown);
    QCOMPARE(p.mainWindow->port()->currentIndex(), index);
    // The stored text is left as it was.
    QCOMPARE(p.stored("Serial", "Port"), stored.isEmpty() ? QStringLiteral("1") : stored);
}

void TestStartup::missingLastFolderLeavesTheFolderList()
{
    Program p;
    // The folder is never created, so changing to it fails.
    const QString gone = QDir(p.home.path()).filePath("removed/drive");
    p.store("Directory", "LastDirectory", gone);
    p.build();
    // Taken after `build()` but before the run, so the comparison shows the run left the folder
    // list where it was.
    const QString initial = p.mainWindow->currentFolder();
    ScriptedClock c{{0ms, 6s}};
    Startup(p.ctx, *p.mainWindow, p.splash, c.clock()).run();
    QCOMPARE(p.mainWindow->currentFolder(), initial);
    QCOMPARE(p.stored("Directory", "LastDirectory"), gone);
    // The drive list follows the folder list's actual volume.
    QCOMPARE(p.mainWindow->drive1()->currentData().toString(), QStorageInfo(initial).rootPath());
    // The start went on after the failed step.
    QCOMPARE(p.mainWindow->fileFilter()->text(), QStringLiteral("*.*"));
    QVERIFY(p.mainWindow->isVisible());
}

void TestStartup::windowSizeFromItsControls()
{
    Program p;
    p.build();
    ScriptedClock c{{0ms, 6s}};
    Startup(p.ctx, *p.mainWindow, p.splash, c.clock()).run();
    // Width: File1's left + width + width / 20; height: Header's top + height + 4 x height.
    const qreal dpiX = p.mainWindow->logicalDpiX();
    const qreal dpiY = p.mainWindow->logicalDpiY();
    // Design sizes are in twips, 1440 per inch. At 96 dpi the width is (3120 + 3855 + 192.75) × 96
    // / 1440 ≈ 477.85, rounded to 478, and the height is (5640 + 285 + 1140) × 96 / 1440 = 471.
    const QSize expected(qRound((3120 + 3855 + 3855 / 20.0) * dpiX / 1440),
                         qRound((5640 + 285 + 4 * 285) * dpiY / 1440));
    QCOMPARE(p.mainWindow->frameGeometry().size(), expected);
    // A control's design place: File1 at 3120,360 twips.
    QCOMPARE(p.mainWindow->file1()->pos(),
             QPoint(qRound(3120 * dpiX / 1440), qRound(360 * dpiX / 1440)));
}

void TestStartup::splashDismissedEndsTheWait_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("key pressed") << true;
    QTest::newRow("picture clicked") << false;
}

void TestStartup::splashDismissedEndsTheWait()
{
    QFETCH(bool, byKey);
    Program p;
    p.build();
    // The clock stands still; the operator dismisses the splash at the clock's third reading,
    // inside the wait.
    ScriptedClock c{QList<std::chrono::milliseconds>(200, 0ms)};
    bool firstShownEarly = false;
    c.hook = [&](int n) {
        // Records whether the main window was visible at any reading, so the test can require it
        // to appear only after the splash is gone.
        firstShownEarly = firstShownEarly || p.mainWindow->isVisible();
        if (n != 2)
            return;
        QVERIFY(p.splash.isVisible());
        QVERIFY(p.splash.isTopmost());
        if (byKey) {
            // The key press is posted, not sent, so it reaches the splash only if the wait
            // processes pending events.
            QCoreApplication::postEvent(&p.splash,
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, {}, " "));
        } else {
            // The click goes straight to the splash's picture label named Image1.
            QTest::mouseClick(p.splash.findChild<QLabel *>("Image1"), Qt::LeftButton);
        }
    };
    Startup(p.ctx, *p.mainWindow, p.splash, c.clock()).run();
    QVERIFY(c.readings < 200);
    QVERIFY(!firstShownEarly);
    QVERIFY(!p.splash.isVisible());
    QVERIFY(p.mainWindow->isVisible());
}

void TestStartup::splashStaysFiveSeconds()
{
    Program p;
    p.build();
    // The start reads 1000 ms. The readings 2000, 3000, 4000 and 5999 ms are under five seconds
    // later, so the wait goes on; 6000 ms is exactly five seconds later and ends it. The 7000 ms
    // entry is never read.
    ScriptedClock c{{1000ms, 2000ms, 3000ms, 4000ms, 5999ms, 6000ms, 7000ms}};
    QList<bool> splashShown;
    c.hook = [&](int) { splashShown << (p.splash.isVisible() && !p.mainWindow->isVisible()); };
    Startup(p.ctx, *p.mainWindow, p.splash, c.clock()).run();
    // Start at 1 s; the wait goes on through 5.999 s and ends when five seconds are over.
    QCOMPARE(c.readings, 6);
    // Reading 0 is the start reading, taken before the splash is up, so it is skipped.
    QCOMPARE(splashShown.mid(1), QList<bool>(5, true));
    QVERIFY(!p.splash.isVisible());
    QVERIFY(p.mainWindow->isVisible());
    QVERIFY(!p.splash.isTopmost());
}

void TestStartup::slowStartDoesNotWait()
{
    Program p;
    p.build();
    // Loading took longer than five seconds: the clock is read at the start and once more.
    ScriptedClock c{{0ms, 5000ms}};
    Startup(p.ctx, *p.mainWindow, p.splash, c.clock()).run();
    QCOMPARE(c.readings, 2);
    QVERIFY(p.mainWindow->isVisible());
}

void TestStartup::languageAtStartAndOnChoice()
{
    Program p;
    // The English file names only the File menu. After switching, Rename, the port label and
    // message 1 fall back to their built-in texts.
    put(p.home.filePath("lngEnglish.ini"), "[Menu]\nFile=&File\n");
    put(p.home.filePath("lngItaliano.ini"),
        "[Menu]\nFile=&Archivio\nRename=Rino&mina\n[Items]\nPort=Porta\n"
        "[Messages]\nMsg1=programmi scritti\n");
    p.store("Language", "INIfile", "lngItaliano.ini");
    p.build();
    ScriptedClock c{{0ms, 6s}};
    Startup(p.ctx, *p.mainWindow, p.splash, c.clock()).run();

    const QList<QAction *> items = p.mainWindow->languageItems();
    // One item per `lng*.ini` file in the home folder, captioned by the name between `lng` and
    // `.ini`; the stored choice is the checked one.
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0]->text(), QStringLiteral("English"));
    QCOMPARE(items[1]->text(), QStringLiteral("Italiano"));
    QVERIFY(!items[0]->isChecked());
    QVERIFY(items[1]->isChecked());
    QCOMPARE(p.mainWindow->menuItem("Mnu_File")->text(), QStringLiteral("&Archivio"));
    QCOMPARE(p.sysMenus.menuItem("mnuFileRename")->text(), QStringLiteral("Rino&mina"));
    QCOMPARE(p.mainWindow->findChild<QLabel *>("PortLbl")->text(), QStringLiteral("Porta"));
    QCOMPARE(p.ctx.messages.slot(1), QStringLiteral("programmi scritti"));

    // Choosing an item stores its file name, moves the check mark and reapplies every caption at
    // once.
    items[0]->trigger();
    QCOMPARE(p.stored("Language", "INIfile"), QStringLiteral("lngEnglish.ini"));
    QVERIFY(items[0]->isChecked());
    QVERIFY(!items[1]->isChecked());
    QCOMPARE(p.mainWindow->menuItem("Mnu_File")->text(), QStringLiteral("&File"));
    QCOMPARE(p.sysMenus.menuItem("mnuFileRename")->text(), QStringLiteral("Rena&me"));
    QCOMPARE(p.mainWindow->findChild<QLabel *>("PortLbl")->text(), QStringLiteral("Port"));
    QCOMPARE(p.ctx.messages.slot(1), QStringLiteral("System Message 1"));
    // The language items themselves keep their captions.
    QCOMPARE(items[1]->text(), QStringLiteral("Italiano"));
}

void TestStartup::exitItemEndsTheProgram()
{
    Program p;
    p.build();
    ScriptedClock c{{0ms, 6s}};
    Startup(p.ctx, *p.mainWindow, p.splash, c.clock()).run();
    // Runs once `exec()` below has started the event loop.
    QTimer::singleShot(0, p.mainWindow, [&] { p.mainWindow->menuItem("MnuFile_Exit")->trigger(); });
    // Should the item not end the program, the loop is ended with another status.
    QTimer::singleShot(2000, qApp, [] { QCoreApplication::exit(99); });
    // Only an exit with status 0 from the Exit item passes; the fallback timer would return 99.
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!p.mainWindow->isVisible());
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
