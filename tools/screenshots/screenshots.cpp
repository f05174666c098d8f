// Renders the program's windows to PNG files without a display, so that their layout can be
// looked at anywhere: dorvane_screenshots OUTPUT_FOLDER (run with QT_QPA_PLATFORM=offscreen).

#include "app/Artwork.h"
#include "app/MainWindow.h"
#include "app/QtOperator.h"
#include "app/Splash.h"
#include "app/SysMenus.h"
#include "lang/LanguageMenu.h"
#include "ppr/PprState.h"
#include "ppr/ValueForm.h"
#include "shell/AppContext.h"
#include "transfer/MonitorWindow.h"

#include <QImage>
#include <QPainter>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <tuple>

#include <cstdio>

namespace {

// Polishes the widget first so its style and size are settled before the grab. A QMenu is grabbed
// without being popped up, so adjustSize sizes it to its actions. Each path written goes to stdout
// and each failure to stderr.
bool save(QWidget *widget, const QDir &out, const QString &name)
{
    widget->ensurePolished();
    if (auto *menu = qobject_cast<QMenu *>(widget))
        menu->adjustSize();
    const QString path = out.filePath(name + QStringLiteral(".png"));
    if (!widget->grab().save(path)) {
        std::fprintf(stderr, "dorvane_screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// True only when the file opens, every byte is written and the flush succeeds, so a short write
// counts as a failure.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// Starts a `dorvane` command and waits until its output holds text; what it printed so far.
QByteArray startAndWait(QProcess &process, const QStringList &args, const QByteArray &text)
{
    // DORVANE_BINARY is a build-time definition naming the program to run.
    process.start(QStringLiteral(DORVANE_BINARY), args);
    QByteArray output;
    QDeadlineTimer deadline(30000);
    // Reads until the text appears, 30 seconds pass or the process ends. Clamping the timeout to
    // at least 1 ms keeps every wait a real, positive one.
    while (!output.contains(text) && !deadline.hasExpired() &&
           process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        output += process.readAllStandardOutput();
    }
    // An empty result means a timeout or an early exit, and callers treat empty as failure.
    return output.contains(text) ? output : QByteArray();
}

// Asks the process to end, gives it ten seconds, then kills it; the last wait lets the kill
// finish.
void stopProcess(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
}

// The server's web view in headless chromium, on a desk and on a phone: three machines on
// simulated controls (one that punched a program, one that asked for one, one whose device
// server is not there), the programs of the first open.
bool webViewShots(const QDir &out)
{
    // Without chromium no web shots are made and the false result makes main exit with 1, even
    // though the other files are written.
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty()) {
        std::fprintf(stderr, "dorvane_screenshots: no chromium (tools/setup.sh installs it): the "
                             "web view is left out\n");
        return false;
    }
    QTemporaryDir home;
    const QDir h(home.path());
    // Every step is folded into ok with "&& ok" placed last, so each later step still runs after
    // an earlier one has failed.
    bool ok = h.mkpath(QStringLiteral("lathe")) && h.mkpath(QStringLiteral("mill")) &&
              h.mkpath(QStringLiteral("grinder"));
    const QByteArray shaft = "%\r\nO1234 (SHAFT 40 X 120)\r\nN10 G21 G40 G90\r\nN20 T0101\r\n"
                             "N30 G96 S180 M03\r\nN40 G00 X42 Z2\r\nN50 G01 Z-120 F0.25\r\n"
                             "N60 M30\r\n%\r\n";
    ok = writeBytes(h.filePath(QStringLiteral("shaft.nc")), shaft) && ok;
    ok = writeBytes(h.filePath(QStringLiteral("ask.nc")), "(LOAD O1000)\r\n") && ok;
    ok = writeBytes(h.filePath(QStringLiteral("lathe/O2000.NUM")), shaft) && ok;
    // An older version of O2000, from before its feed was changed: its history has two.
    QByteArray slower = shaft;
    slower.replace("Z-120 F0.25", "Z-120 F0.18");
    ok = h.mkpath(QStringLiteral("lathe/Backup")) &&
         writeBytes(h.filePath(QStringLiteral("lathe/Backup/O2000.NUM.20261215-101500")), slower) &&
         ok;
    ok = writeBytes(h.filePath(QStringLiteral("lathe/FLANGE-OP2.NUM")), shaft + shaft) && ok;
    ok = writeBytes(h.filePath(QStringLiteral("mill/O1000.NUM")), shaft + shaft + shaft) && ok;
    QProcess lathe;
    QProcess mill;
    QProcess probe;
    const QStringList sim{QStringLiteral("--home"), home.path(), QStringLiteral("sim"),
                          QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")};
    const QByteArray latheSaid = startAndWait(
        lathe,
        sim + QStringList{QStringLiteral("--program"), h.filePath(QStringLiteral("shaft.nc"))},
        "\n");
    const QByteArray millSaid = startAndWait(
        mill,
        sim + QStringList{QStringLiteral("--program"), h.filePath(QStringLiteral("ask.nc")),
                          QStringLiteral("--receive-dir"), h.filePath(QStringLiteral("control"))},
        "\n");
    // A port where nothing listens: a sim takes one and goes away.
    const QByteArray deadSaid = startAndWait(probe, sim, "\n");
    // Stopping the probe at once frees its port, which becomes the Grinder's port where nothing
    // answers.
    stopProcess(probe);
    auto url = [](const QByteArray &said) {
        return QString::fromLatin1(said.mid(said.indexOf("rfc2217://")).trimmed());
    };
    // Three machines, each with its own folder; the Grinder also uses different serial settings.
    const QString config =
        QStringLiteral("[Serve]\nLog=%1\nWebToken=secret\n"
                       "[Machine Lathe 1]\nPort=%2\nSettings=115200,8,N,1\nFolder=%3\n"
                       "[Machine Mill 2]\nPort=%4\nSettings=115200,8,N,1\nFolder=%5\n"
                       "[Machine Grinder]\nPort=%6\nSettings=9600,7,E,2\nFolder=%7\n")
            .arg(h.filePath(QStringLiteral("serve.log")), url(latheSaid),
                 h.filePath(QStringLiteral("lathe")), url(millSaid),
                 h.filePath(QStringLiteral("mill")), url(deadSaid),
                 h.filePath(QStringLiteral("grinder")));
    ok = writeBytes(h.filePath(QStringLiteral("serve.ini")), config.toUtf8()) && ok;
    QProcess server;
    // Waits for the line saying Mill 2 sent, so the mill's transfer is in the server's log before
    // any shot is taken.
    QByteArray said =
        startAndWait(server,
                     {QStringLiteral("--home"), home.path(), QStringLiteral("serve"),
                      QStringLiteral("--config"), h.filePath(QStringLiteral("serve.ini")),
                      QStringLiteral("--web"), QStringLiteral("127.0.0.1:0")},
                     "\tMill 2\tsent\t");
    ok = !said.isEmpty() && ok;
    const qsizetype at = said.indexOf("http://");
    const QString base = QString::fromLatin1(said.mid(at, said.indexOf('/', at + 7) - at));
    // The fragment picks the machine, with the blank in "Lathe 1" written as %20.
    const QString page = base + QStringLiteral("/#machine=Lathe%201");
    const QString historyPage =
        base +
        QStringLiteral("/#machine=Lathe%201&history=O2000.NUM&compare=20261215-101500,current");
    // Two seconds more: the lathe's program is stored after its quiet time.
    QDeadlineTimer settle(5000);
    // Keeps reading the server's output until the lathe's program is reported received, or for at
    // most five seconds.
    while (!said.contains("\tLathe 1\treceived\t") && !settle.hasExpired()) {
        server.waitForReadyRead(int(std::max<qint64>(1, settle.remainingTime())));
        said += server.readAllStandardOutput();
    }
    // Each tuple gives the file name, a width,height for --window-size, and the page to load; all
    // three shots share one browser profile folder.
    for (const auto &[name, size, shown] :
         {std::tuple{QStringLiteral("web"), QStringLiteral("1100,760"), page},
          std::tuple{QStringLiteral("web-phone"), QStringLiteral("390,844"), page},
          std::tuple{QStringLiteral("web-history"), QStringLiteral("1100,1300"), historyPage}}) {
        const QString path = out.filePath(name + QStringLiteral(".png"));
        QProcess browser;
        browser.start(chromium,
                      {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                       QStringLiteral("--disable-gpu"), QStringLiteral("--hide-scrollbars"),
                       QStringLiteral("--user-data-dir=") + h.filePath(QStringLiteral("profile")),
                       QStringLiteral("--window-size=") + size,
                       QStringLiteral("--virtual-time-budget=4000"),
                       QStringLiteral("--screenshot=") + path, shown});
        // A shot counts only when chromium finishes within 60 seconds and the PNG exists.
        if (browser.waitForFinished(60000) && QFile::exists(path))
            std::printf("%s\n", qPrintable(path));
        else
            ok = false;
    }
    stopProcess(server);
    stopProcess(lathe);
    stopProcess(mill);
    return ok;
}

} // namespace

// Grabs the desktop windows built on a temporary program folder, then the web view and the icon.
// The exit status is 2 on a bad call, 1 if any file was not written, and 0 otherwise.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: dorvane_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    // A folder that cannot be made shows up later as failed saves.
    out.mkpath(QStringLiteral("."));

    // A program folder of its own with a few part programs to list.
    QTemporaryDir home;
    // Names with different extensions, each holding only "%\n".
    for (const char *name : {"O1000.nc", "O1001.nc", "FLANGE.num", "SHAFT-OP2.num", "notes.txt"}) {
        QFile file(QDir(home.path()).filePath(QString::fromLatin1(name)));
        if (file.open(QIODevice::WriteOnly))
            file.write("%\n");
    }

    // ctx.folder is set first because SettingsStore is built from it, and the main window takes
    // those settings.
    AppContext ctx;
    ctx.folder = ProgramFolder(home.path(), QStringLiteral("dorvane"));
    ctx.settings = SettingsStore(ctx.folder);
    SysMenus sysMenus;
    MainWindow mainWindow(ctx.settings, &sysMenus);
    ctx.shell = &mainWindow;
    mainWindow.loadFolder(home.path());
    // item(1) is the second entry loadFolder listed, selected so the shot shows a selection.
    mainWindow.file1()->item(1)->setSelected(true);
    mainWindow.applyDesignSize();
    mainWindow.show();

    Splash splash;
    splash.show();

    bool ok = save(&mainWindow, out, QStringLiteral("First"));
    ok = save(&splash, out, QStringLiteral("frmSplash")) && ok;
    ok = save(sysMenus.mnuFileBox(), out, QStringLiteral("mnuFileBox")) && ok;
    ok = save(mainWindow.menuItem(QStringLiteral("Mnu_File"))->menu(), out,
              QStringLiteral("Mnu_File")) &&
         ok;

    // The same windows with the English defaults applied.
    ctx.settings.WriteSetting(QStringLiteral("Language"), QStringLiteral("INIfile"),
                              QStringLiteral("lngEnglish.ini"));
    // Applies the language written to the settings just above, so the grabs that follow show the
    // English texts.
    ApplyLanguage(ctx);
    ok = save(&mainWindow, out, QStringLiteral("First-English")) && ok;
    ok = save(sysMenus.mnuFileBox(), out, QStringLiteral("mnuFileBox-English")) && ok;
    // The monitor in the middle of a send, its log area a few lines down.
    MonitorWindow monitor;
    // The monitor is fed through its model; refresh then brings the widgets up to the model before
    // the grab.
    monitor.model().ShowMonitor(QStringLiteral("Serial dialog <--> sending: /home/op/O1000.NUM"));
    for (const char *line : {"%", "O1000 (FLANGE 80 - FACE AND DRILL)", "N10 G21 G40 G49 G80 G90",
                             "N20 T0101 M06", "N30 G54 G00 X0 Y0 S1200 M03"})
        monitor.model().LogLine(line);
    monitor.model().SetTxCount(112);
    monitor.model().SetCtsState(QStringLiteral("OK"));
    monitor.refresh();
    ok = save(&monitor, out, QStringLiteral("Trasmissione")) && ok;
    // The value form of PPR mode for templates with a picture and three input fields.
    const QDir homeDir(home.path());
    auto writeTemplate = [&homeDir](const char *name, const QByteArray &text) {
        QFile file(homeDir.filePath(QString::fromLatin1(name)));
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    };
    // Draws the picture that the PPR template below names as part.bmp, saved in BMP format.
    QImage part(240, 180, QImage::Format_RGB32);
    part.fill(Qt::white);
    {
        QPainter p(&part);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::black, 3));
        p.drawRect(30, 50, 180, 80);
        p.drawEllipse(QPoint(120, 90), 25, 25);
        p.setPen(QPen(Qt::blue, 2, Qt::DashLine));
        p.drawLine(30, 150, 210, 150);
        p.drawText(QRect(30, 152, 180, 24), Qt::AlignCenter, QStringLiteral("LENGTH"));
    }
    ok = part.save(homeDir.filePath(QStringLiteral("part.bmp")), "BMP") && ok;
    ok = writeTemplate("PPRheader.cnc", "%\r\n(FLANGE 80)\r\n") && ok;
    // The template holds a picture directive and three ?//...?// fields, which give the form's
    // picture and its three input fields.
    ok = writeTemplate("PPRmain.cnc", "?//PICTURE:part.bmp,5,5,65,50?//\r\n"
                                      "#1=?//Length,70,10,120,20?// (LENGTH)\r\n"
                                      "#2=?//Diameter,70,20,40,10?// (BORE)\r\n"
                                      "#3=?//Parts,70,30,1,0?// (COUNT)\r\nM98 P1000\r\n") &&
         ok;
    ok = writeTemplate("PPRchain.cnc", "M99\r\n") && ok;
    QtOperator op(&mainWindow);
    PprState ppr;
    ValueForm form(ppr, op, &mainWindow);
    // The form is grabbed only if PPR mode starts and the form is built from the folder's
    // templates; PrepareJobForm runs after both.
    if (ppr.start(ctx.folder, op) && form.build(ctx.folder)) {
        form.PrepareJobForm();
        ok = save(&form, out, QStringLiteral("PPR")) && ok;
    } else {
        std::fprintf(stderr, "dorvane_screenshots: the value form was not built\n");
        ok = false;
    }

    // The web shots come last among the windows, and a missing browser makes the whole run fail.
    ok = webViewShots(out) && ok;

    const QString iconPath = out.filePath(QStringLiteral("icon.png"));
    // A single 128 by 128 copy of the program icon.
    if (Artwork::programIcon().pixmap(128, 128).save(iconPath))
        std::printf("%s\n", qPrintable(iconPath));
    else
        ok = false;
    // ok is false if any step above failed.
    return ok ? 0 : 1;
}
