/*
 * Tests the About title text, where the read-me is looked up, and the busy window Working. The
 * data-driven tests pair each test with a _data function whose rows QFETCH reads back. The About
 * test cannot inspect the box after trigger(), because trigger() only returns once the modal box
 * has closed. So a zero-delay single-shot timer fires inside the box's own event loop, records
 * what is shown and closes every modal window. The read-me tests build a ProgramFolder over
 * temporary folders and compare the URL that readMeUrl returns.
 */
#include "core/ProgramFolder.h"
#include "core/Twips.h"
#include "help/AboutText.h"
#include "help/HelpCommands.h"
#include "help/ReadMe.h"
#include "help/WorkingWindow.h"
#include "support/AppFixture.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// The About title text, the read-me's place, and the busy window `Working` on the offscreen
// platform.
class TestHelp : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void aboutTitle_data();
    void aboutTitle();
    void aboutItemShowsTheBox();
    void readMe_data();
    void readMe();
    void shippedReadMeSitsBesideTheProgram();
    void workingOffersNoWayToClose();
    void workingShowsWhatItIsGiven();
};

namespace {

// Closes every modal window on screen, the innermost first.
void closeModalWidgets()
{
    // The loop runs at most once per top-level widget, so a modal window that stays up cannot keep
    // it going forever. Each pass closes whatever is the innermost modal window at that moment.
    for (qsizetype left = QApplication::topLevelWidgets().size(); left > 0; --left) {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        // A dialog is rejected so that its exec() returns. Any other modal widget is only hidden.
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->hide();
    }
}

} // namespace

void TestHelp::aboutTitle_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("title");
    // The title puts two spaces before "V." and shows the minor number as given, without padding:
    // 2 and 15 give "V.2.15", and 1 and 0 give "V.1.0".
    QTest::newRow("1.0") << 1 << 0 << QStringLiteral(">Dorvane<  V.1.0");
    QTest::newRow("2.15") << 2 << 15 << QStringLiteral(">Dorvane<  V.2.15");
}

void TestHelp::aboutTitle()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QString, title);
    QCOMPARE(aboutTitleText(major, minor), title);
}

void TestHelp::aboutItemShowsTheBox()
{
    AppFixture app;
    MainWindow &window = *app.mainWindow;
    // A solid red icon lets the box's icon pixmap be recognised by its centre pixel as the main
    // window's icon.
    QPixmap icon(16, 16);
    icon.fill(Qt::red);
    window.setWindowIcon(QIcon(icon));
    // This must run before the trigger below, since it binds the MnuHelp_About item to the About
    // command.
    installHelpCommands(app.ctx);

    QString title;
    QString text;
    QWidget *owner = nullptr;
    bool iconShown = false; // the main window's icon, not a stock one
    // No class name equals this text, so if no box appears the comparison fails and shows this
    // text.
    QByteArray shown = "nothing modal";
    // The box is modal: look at it from the first pass of its own event loop, then close it.
    // Whatever else is modal then is closed as well, so that a missing box fails at once.
    QTimer look;
    look.setSingleShot(true);
    connect(&look, &QTimer::timeout, this, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal)
            shown = modal->metaObject()->className();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            title = box->windowTitle();
            text = box->text();
            owner = box->parentWidget();
            const QImage image = box->iconPixmap().toImage();
            iconShown =
                !image.isNull() && image.pixelColor(image.rect().center()) == QColor(Qt::red);
        }
        closeModalWidgets();
    });
    // A zero interval fires only once an event loop runs. Here that is the box's modal loop,
    // started from within trigger().
    look.start(0);
    window.menuItem(QStringLiteral("MnuHelp_About"))->trigger();
    look.stop(); // no look later, at what the next test shows

    QCOMPARE(shown, QByteArray("QMessageBox"));
    // The build version macro forms the expected text, which is the same for the box's title and
    // its body.
    const QString expected = QStringLiteral(">Dorvane<  V." DORVANE_BUILD_VERSION);
    QCOMPARE(title, expected);
    QCOMPARE(text, expected);
    QCOMPARE(owner, &window);
    QVERIFY(iconShown);
}

void TestHelp::readMe_data()
{
    QTest::addColumn<QString>("fileInHome");
    QTest::addColumn<QString>("fileShipped");
    QTest::addColumn<QString>("opened"); // "home", "shipped" or empty: nothing
    QTest::newRow("in the program's folder") << "ReadMe.txt"
                                             << "ReadMe.txt"
                                             << "home";
    // Only an upper-case file name is present in the home folder, so the lookup must ignore letter
    // case to find it.
    QTest::newRow("other letter case") << "README.TXT" << QString() << "home";
    QTest::newRow("installed copy only") << QString() << "ReadMe.txt"
                                         << "shipped";
    QTest::newRow("missing") << QString() << QString() << QString();
    // The data matches the "missing" row, but the test body creates a folder named ReadMe.txt in
    // the home folder. A folder of that name must not count as the read-me.
    QTest::newRow("a folder of that name") << QString() << QString() << QString();
}

void TestHelp::readMe()
{
    QFETCH(QString, fileInHome);
    QFETCH(QString, fileShipped);
    QFETCH(QString, opened);
    QTemporaryDir home;
    QTemporaryDir shipped;
    if (!fileInHome.isEmpty()) {
        QFile f(home.filePath(fileInHome));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    if (!fileShipped.isEmpty()) {
        QFile f(shipped.filePath(fileShipped));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // This row is recognised by its data tag, because no column carries the folder case.
    if (QTest::currentDataTag() == QByteArray("a folder of that name"))
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("ReadMe.txt")));

    // The arguments are the home folder, the program name, and the list of shipped folders
    // searched after the home folder.
    const ProgramFolder folder(home.path(), QStringLiteral("dorvane"), {shipped.path()});
    const std::optional<QUrl> url = readMeUrl(folder);
    if (opened.isEmpty()) {
        QVERIFY(!url);
        return;
    }
    QVERIFY(url);
    // The expected path is built from the file name that the winning folder's column gives.
    const QString expected =
        opened == QLatin1String("home") ? home.filePath(fileInHome) : shipped.filePath(fileShipped);
    QCOMPARE(*url, QUrl::fromLocalFile(expected));
}

void TestHelp::shippedReadMeSitsBesideTheProgram()
{
    QTemporaryDir home;
    // The shipped folder is the one holding the built binary, whose path the build supplies.
    const QString programDir = QFileInfo(QStringLiteral(DORVANE_BINARY)).absolutePath();
    const std::optional<QUrl> url =
        readMeUrl(ProgramFolder(home.path(), QStringLiteral("dorvane"), {programDir}));
    QVERIFY(url);
    QFile readMe(url->toLocalFile());
    QVERIFY(readMe.open(QIODevice::ReadOnly));
    // Checking the content proves that the file found is the real shipped read-me and not merely
    // some file of that name.
    QVERIFY(readMe.readAll().contains("dorvane split"));
}

void TestHelp::workingOffersNoWayToClose()
{
    Working working;
    QCOMPARE(working.windowTitle(), QStringLiteral("Working for you"));
    QCOMPARE(working.label()->text(), QStringLiteral("...processing..."));
    const Qt::WindowFlags flags = working.windowFlags();
    // A tool window: no task-bar button.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    // None of the close, minimise, maximise or system-menu buttons may be offered, so the title
    // bar carries only the title.
    QVERIFY(!flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!working.parentWidget());
    // Fixed size: the client area of 4785 by 945 twips.
    const auto px = [&](int twips) { return Twips::toPixels(twips, working.logicalDpiX()); };
    QCOMPARE(working.minimumSize(), QSize(px(4785), px(945)));
    QCOMPARE(working.maximumSize(), working.minimumSize());
    QCOMPARE(working.label()->geometry(), QRect(px(120), px(120), px(4455), px(615)));
    QVERIFY(working.label()->alignment().testFlag(Qt::AlignHCenter));
    const QFont font = working.label()->font();
    QVERIFY(font.bold());
    QVERIFY(font.italic());
    QCOMPARE(font.pointSize(), 24);

    // show() sets both the title and the label text.
    working.show(QStringLiteral("Splitting"), QStringLiteral("...busy..."));
    QVERIFY(working.isVisible());
    // The window manager's close (Alt+F4) is refused; only its user hides it.
    QVERIFY(!working.close());
    QVERIFY(working.isVisible());
    working.hide();
    QVERIFY(!working.isVisible());
}

void TestHelp::workingShowsWhatItIsGiven()
{
    Working working;
    // The window is driven only through its BusyIndicator base, so these show() and hide() calls
    // are the interface's.
    BusyIndicator &busy = working;
    busy.show(QStringLiteral("Splitting"), QStringLiteral("...cutting programs..."));
    QVERIFY(working.isVisible());
    QCOMPARE(working.windowTitle(), QStringLiteral("Splitting"));
    QCOMPARE(working.label()->text(), QStringLiteral("...cutting programs..."));
    busy.hide();
    QVERIFY(!working.isVisible());
}

QTEST_MAIN(TestHelp)
#include "tst_help.moc"
