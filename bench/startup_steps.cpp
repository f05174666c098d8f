// Start-up cost of the window program, in process: building the windows and running the
// start-up steps with the splash wait cut short, over a program folder whose last folder holds
// FILES files. Prints milliseconds per phase and the peak resident set size.
//
//   dorvane_bench_startup FILES   (run with QT_QPA_PLATFORM=offscreen)

#include "app/MainWindow.h"
#include "app/Splash.h"
#include "app/Startup.h"
#include "app/SysMenus.h"
#include "lang/LanguageMenu.h"
#include "shell/AppContext.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <memory>

#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char *argv[])
{
    const Clock::time_point begin = Clock::now();
    QApplication app(argc, argv);
    const double appMs = msSince(begin);
    const int files = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 0;

    QTemporaryDir home;
    const QString programs = QDir(home.path()).filePath(QStringLiteral("programs"));
    QDir().mkpath(programs);
    for (int n = 0; n < files; ++n) {
        QFile file(
            QDir(programs).filePath(QStringLiteral("O%1.NUM").arg(n, 5, 10, QLatin1Char('0'))));
        if (file.open(QIODevice::WriteOnly))
            file.write("%\n");
    }
    AppContext ctx;
    ctx.folder = ProgramFolder(home.path(), QStringLiteral("dorvane"),
                               {QStringLiteral(DORVANE_SOURCE_SHARE_DIR)});
    ctx.settings = SettingsStore(ctx.folder);
    ctx.settings.WriteSetting(QStringLiteral("Directory"), QStringLiteral("LastDirectory"),
                              programs);
    ctx.settings.WriteSetting(QStringLiteral("Language"), QStringLiteral("INIfile"),
                              QStringLiteral("lngEnglish.ini"));

    const Clock::time_point windows = Clock::now();
    SysMenus sysMenus;
    MainWindow mainWindow(ctx.settings, &sysMenus);
    ctx.shell = &mainWindow;
    installLanguageCommands(ctx);
    Splash splash;
    const double windowsMs = msSince(windows);

    // The splash wait is the operator's five seconds, not a cost: the clock jumps past it.
    int readings = 0;
    const Clock::time_point steps = Clock::now();
    Startup(ctx, mainWindow, splash, [&readings] {
        return std::chrono::milliseconds(readings++ == 0 ? 0 : 60000);
    }).run();
    const double stepsMs = msSince(steps);

    std::printf("files %d: QApplication %.1f ms, windows %.1f ms, start-up steps %.1f ms, "
                "peak RSS %ld KiB, listed %d\n",
                files, appMs, windowsMs, stepsMs, peakRssKb(),
                static_cast<int>(mainWindow.file1()->count()));
    return 0;
}
