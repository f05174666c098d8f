// Copies through the progress window's runner, offscreen: one big file and many small ones.
// Prints, per case, the total time and the longest gap between two turns of the window
// thread's event loop (a precise timer of kTick ms notes every turn it gets).
//
//   dorvane_bench_file_copy WORK_DIR BIG_MB SMALL_FILES   (0 0: the idle figure only)

#include "files/FileProgressWindow.h"
#include "support/ScriptedOperator.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kTick = 5; // ms
constexpr qint64 kSmallSize = 1024;
constexpr int kIdleSeconds = 5;

// Refuses every question: the bench copies into empty folders and asks none.
class NoQuestions : public FileQuestions
{
public:
    Replace confirmReplace(const QString &, const QString &, bool) override
    {
        return Replace::Cancel;
    }
    bool confirmDelete(const QStringList &, bool) override { return false; }
};

struct Figures
{
    double seconds = 0;
    double longestGapMs = 0;
    double longestGapAt = 0; // seconds into the run
    bool ok = false;
};

Figures measure(FileProgressWindow &window, const QString &title,
                const FileProgressWindow::Operation &operation)
{
    using Clock = std::chrono::steady_clock;
    Figures figures;
    Clock::time_point last = Clock::now();
    QElapsedTimer clock;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(kTick);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        const double gap = std::chrono::duration<double, std::milli>(now - last).count();
        if (gap > figures.longestGapMs) {
            figures.longestGapMs = gap;
            figures.longestGapAt = clock.nsecsElapsed() / 1e9;
        }
        last = now;
    });
    clock.start();
    tick.start();
    last = Clock::now();
    figures.ok = window.run(title, operation);
    const Clock::time_point end = Clock::now();
    figures.longestGapMs = std::max(figures.longestGapMs,
                                    std::chrono::duration<double, std::milli>(end - last).count());
    figures.seconds = clock.nsecsElapsed() / 1e9;
    return figures;
}

void print(const char *what, const Figures &f)
{
    std::printf("%-44s %s  %8.2f s  longest event-loop gap %7.1f ms at %.2f s (goal <= 100)\n",
                what, f.ok ? "ok    " : "FAILED", f.seconds, f.longestGapMs, f.longestGapAt);
}

bool makeSparse(const QString &path, qint64 size)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool sized = ::ftruncate(fd, size) == 0;
    return ::close(fd) == 0 && sized;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WORK_DIR BIG_MB SMALL_FILES\n", argv[0]);
        return 2;
    }
    const QDir work(QString::fromLocal8Bit(argv[1]));
    const qint64 bigMb = QByteArray(argv[2]).toLongLong();
    const int smallFiles = QByteArray(argv[3]).toInt();
    for (const char *folder : {"src/small", "dst1", "dst2", "dst3"})
        work.mkpath(QString::fromLatin1(folder));

    // The program's main window is up before any file operation: fonts and the platform's
    // windows are ready when the progress window first shows.
    QWidget mainWindow;
    mainWindow.show();
    QCoreApplication::processEvents();

    ScriptedOperator op;
    NoQuestions questions;
    FileProgressWindow window(op, questions);

    // What the machine gives an idle window thread: the same ticks, no operation.
    const Figures idle = measure(window, "Waiting", [](FileOps &) {
        std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
        return true;
    });
    if (bigMb == 0 && smallFiles == 0) {
        print("no operation (the machine's own gaps)", idle);
        return 0;
    }

    const QString big = work.filePath("src/big.bin");
    if (!makeSparse(big, bigMb * 1024 * 1024)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(big));
        return 1;
    }
    const Figures bigCopy = measure(window, "Copying files", [&](FileOps &ops) {
        return ops.CopyFiles({big}, work.filePath("dst1"), FileOps::Interactive);
    });
    QFile::remove(work.filePath("dst1/big.bin"));

    QStringList small;
    const QByteArray piece(kSmallSize, 'n');
    for (int i = 0; i < smallFiles; ++i) {
        const QString path =
            work.filePath(QStringLiteral("src/small/O%1.NUM").arg(i, 5, 10, QLatin1Char('0')));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(piece) != piece.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        small << path;
    }
    const Figures smallCopy = measure(window, "Copying files", [&](FileOps &ops) {
        return ops.CopyFiles(small, work.filePath("dst2"), FileOps::Interactive);
    });
    const Figures folderCopy = measure(window, "Copying files", [&](FileOps &ops) {
        return ops.CopyFiles({work.filePath("src/small")}, work.filePath("dst3"),
                             FileOps::Interactive);
    });

    char line[128];
    print("no operation (the machine's own gaps)", idle);
    std::snprintf(line, sizeof line, "copy one file of %lld MB", static_cast<long long>(bigMb));
    print(line, bigCopy);
    std::snprintf(line, sizeof line, "copy %d files of 1 KB (selected)", smallFiles);
    print(line, smallCopy);
    std::snprintf(line, sizeof line, "copy a folder of %d files of 1 KB", smallFiles);
    print(line, folderCopy);
    for (const QString &m : op.messages())
        std::fprintf(stderr, "told: %s\n", qPrintable(m));
    return bigCopy.ok && smallCopy.ok && folderCopy.ok ? 0 : 1;
}
