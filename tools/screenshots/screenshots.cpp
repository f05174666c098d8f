// Renders the program's windows to PNG files without a display, so that their layout can be
// looked at anywhere: dorvane_screenshots OUTPUT_FOLDER (run with QT_QPA_PLATFORM=offscreen).

#include "app/AppContext.h"
#include "app/Artwork.h"
#include "app/MainWindow.h"
#include "app/Splash.h"
#include "app/SysMenus.h"
#include "lang/LanguageMenu.h"
#include "transfer/MonitorWindow.h"
#include "app/QtOperator.h"
#include "ppr/PprState.h"
#include "ppr/ValueForm.h"

#include <QImage>
#include <QPainter>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QTemporaryDir>

#include <cstdio>

namespace {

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

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: dorvane_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    out.mkpath(QStringLiteral("."));

    // A program folder of its own with a few part programs to list.
    QTemporaryDir home;
    for (const char *name : {"O1000.nc", "O1001.nc", "FLANGE.num", "SHAFT-OP2.num", "notes.txt"}) {
        QFile file(QDir(home.path()).filePath(QString::fromLatin1(name)));
        if (file.open(QIODevice::WriteOnly))
            file.write("%\n");
    }

    AppContext ctx;
    ctx.folder = ProgramFolder(home.path(), QStringLiteral("dorvane"));
    ctx.settings = SettingsStore(ctx.folder);
    SysMenus sysMenus;
    MainWindow first(ctx.settings, &sysMenus);
    ctx.first = &first;
    ctx.sysMenus = &sysMenus;
    first.loadFolder(home.path());
    first.file1()->item(1)->setSelected(true);
    first.applyDesignSize();
    first.show();

    Splash splash;
    splash.show();

    bool ok = save(&first, out, QStringLiteral("First"));
    ok = save(&splash, out, QStringLiteral("frmSplash")) && ok;
    ok = save(sysMenus.mnuFileBox(), out, QStringLiteral("mnuFileBox")) && ok;
    ok =
        save(first.menuItem(QStringLiteral("Mnu_File"))->menu(), out, QStringLiteral("Mnu_File")) &&
        ok;

    // The same windows with the English defaults applied.
    ctx.settings.WriteSetting(QStringLiteral("Language"), QStringLiteral("INIfile"),
                              QStringLiteral("lngEnglish.ini"));
    ApplyLanguage(ctx);
    ok = save(&first, out, QStringLiteral("First-English")) && ok;
    ok = save(sysMenus.mnuFileBox(), out, QStringLiteral("mnuFileBox-English")) && ok;
    // The monitor in the middle of a send, its log area a few lines down.
    MonitorWindow monitor;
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
    ok = writeTemplate("PPRmain.cnc", "?//PICTURE:part.bmp,5,5,65,50?//\r\n"
                                      "#1=?//Length,70,10,120,20?// (LENGTH)\r\n"
                                      "#2=?//Diameter,70,20,40,10?// (BORE)\r\n"
                                      "#3=?//Parts,70,30,1,0?// (COUNT)\r\nM98 P1000\r\n") && ok;
    ok = writeTemplate("PPRchain.cnc", "M99\r\n") && ok;
    QtOperator op(&first);
    PprState ppr;
    ValueForm form(ppr, op, &first);
    if (ppr.start(ctx.folder, op) && form.build(ctx.folder)) {
        form.PrepareJobForm();
        ok = save(&form, out, QStringLiteral("PPR")) && ok;
    } else {
        std::fprintf(stderr, "dorvane_screenshots: the value form was not built\n");
        ok = false;
    }

    const QString iconPath = out.filePath(QStringLiteral("icon.png"));
    if (Artwork::programIcon().pixmap(128, 128).save(iconPath))
        std::printf("%s\n", qPrintable(iconPath));
    else
        ok = false;
    return ok ? 0 : 1;
}
