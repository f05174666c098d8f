// The file list over a folder of many files, through the real widgets on the offscreen
// platform: the listing when the folder list moves there, and the re-read when the file list
// gets the focus (with one entry selected, and with every entry selected). Prints milliseconds
// per phase; the goal is under 500 ms for 100,000 files.
//
//   dorvane_bench_file_list FILES RUNS   (run with QT_QPA_PLATFORM=offscreen)

#include "app/MainWindow.h"
#include "app/SysMenus.h"
#include "core/ProgramFolder.h"
#include "core/SettingsStore.h"
#include "files/FileList.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

// Wall time and the CPU time of the window thread: on a busy machine the two differ.
struct Timer
{
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = cpuMs();

    static double cpuMs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
    }
    // "W ms (CPU C ms)" since the timer started.
    QByteArray since() const
    {
        const double w =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall)
                .count();
        return QByteArray::number(w, 'f', 1) + " ms (CPU " +
               QByteArray::number(cpuMs() - cpu, 'f', 1) + " ms)";
    }
};

// Until the list is laid out and painted: what the operator waits for.
void settle()
{
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int files = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    const int runs = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 3;

    QTemporaryDir home;
    const QString programs = QDir(home.path()).filePath(QStringLiteral("programs"));
    if (!QDir().mkpath(programs))
        return 1;
    for (int n = 0; n < files; ++n) {
        QFile file(
            QDir(programs).filePath(QStringLiteral("O%1.NUM").arg(n, 6, 10, QLatin1Char('0'))));
        if (!file.open(QIODevice::WriteOnly) || file.write("%\n") != 2)
            return 1;
    }
    SettingsStore store(ProgramFolder(home.path(), QStringLiteral("dorvane")));
    SysMenus sysMenus;
    MainWindow mainWindow(store, &sysMenus);
    mainWindow.show();
    QCoreApplication::processEvents();

    for (int run = 1; run <= runs; ++run) {
        // Away and back: the listing of a folder entered.
        mainWindow.setCurrentFolder(home.path());
        settle();
        Timer t;
        mainWindow.setCurrentFolder(programs);
        settle();
        const QByteArray listing = t.since();

        QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
        mainWindow.file1()->item(files / 2)->setSelected(true);
        t = Timer();
        QApplication::sendEvent(mainWindow.file1(), &in);
        settle();
        const QByteArray reread = t.since();

        mainWindow.file1()->selectAll();
        settle();
        t = Timer();
        QApplication::sendEvent(mainWindow.file1(), &in);
        settle();
        const QByteArray rereadAll = t.since();

        // Of which the folder's names alone.
        t = Timer();
        const qsizetype names = mainWindow.browser().fileNames().size();
        const QByteArray namesOnly = t.since();

        std::printf("files %d, run %d: listing %s, re-read on focus %s, re-read with all "
                    "selected %s; reading the names alone %s (listed %d, selected %d, names %d)\n",
                    files, run, listing.constData(), reread.constData(), rereadAll.constData(),
                    namesOnly.constData(), static_cast<int>(mainWindow.file1()->count()),
                    static_cast<int>(mainWindow.fileList()->selectedRows().size()),
                    static_cast<int>(names));
    }
    return 0;
}
