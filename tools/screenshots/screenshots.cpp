// Renders the program's windows to PNG files without a display, so that their layout can be
// looked at anywhere: dorvane_screenshots OUTPUT_FOLDER (run with QT_QPA_PLATFORM=offscreen).

#include "app/AppContext.h"
#include "app/Artwork.h"
#include "app/MainWindow.h"
#include "app/Splash.h"
#include "app/SysMenus.h"
#include "lang/LanguageMenu.h"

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
    const QString iconPath = out.filePath(QStringLiteral("icon.png"));
    if (Artwork::programIcon().pixmap(128, 128).save(iconPath))
        std::printf("%s\n", qPrintable(iconPath));
    else
        ok = false;
    return ok ? 0 : 1;
}
