// The figures of bench/compare: see that script.
#include "serve/ProgramCompare.h"
#include "serve/ProgramHistory.h"
#include "serve/ProgramJournal.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

// Five timed runs per figure, so the median is the third fastest.
constexpr int kRuns = 5;

// The seed makes the program repeatable. Lines are numbered N10, N20 and so on, and
// bounded(100000) / 1000.0 gives coordinates from 0.000 to 99.999 with three decimals.
QByteArray program(int lines, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray p = "%\r\nO1000 (BENCH)\r\n";
    for (int i = 1; i <= lines; ++i) {
        p += "N" + QByteArray::number(i * 10) + " G1 X" +
             QByteArray::number(random.bounded(100000) / 1000.0, 'f', 3) + " Z" +
             QByteArray::number(random.bounded(100000) / 1000.0, 'f', 3) + "\r\n";
    }
    return p + "%\r\n";
}

long peakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is in kilobytes on Linux, so this gives megabytes. It is the process's peak so
    // far, so each figure includes the peaks of the earlier ones.
    return usage.ru_maxrss / 1024;
}

// Takes the vector by value so the caller's order stays as measured. For kRuns entries it returns
// index 2.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const char *outcomeText(CompareOutcome o)
{
    switch (o) {
    case CompareOutcome::Same:
        return "same";
    case CompareOutcome::Different:
        return "different";
    case CompareOutcome::TooDifferent:
        // Breaking out rather than returning here means any value not listed also gets the closing
        // text.
        break;
    }
    return "too different to show";
}

void timeComparison(const char *what, const QByteArray &a, const QByteArray &b, double goalMs)
{
    std::vector<double> ms;
    Comparison c;
    // Only the last run's Comparison is kept for the outcome and the added and removed counts.
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer t;
        t.start();
        c = compareVersions(a, b);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf(
        "%-58s %9.1f ms (median of %d, slowest %.1f)  %s +%lld -%lld  peak RSS %ld MB  %s\n", what,
        median(ms), kRuns, *std::max_element(ms.begin(), ms.end()), outcomeText(c.outcome),
        qlonglong(c.added), qlonglong(c.removed), peakRssMb(),
        goalMs <= 0 ? "" : (median(ms) < goalMs ? "goal met" : "GOAL MISSED"));
}

void compareFigures()
{
    // 100,000 lines, 100 of them changed here and there.
    const QByteArray base = program(100000, 1);
    // Splitting on '\n' leaves each line ending in '\r'. Index 0 is "%\r" and index 1 is the O1000
    // line, so program lines run from 2 to 100001.
    QList<QByteArray> lines = base.split('\n');
    QRandomGenerator random(2);
    for (int i = 0; i < 100; ++i) {
        // 2 + bounded(100000) falls in 2..100001, so only program lines change. A repeated index
        // makes fewer than 100 changes.
        const int at = 2 + int(random.bounded(100000));
        // The trailing '\r' keeps CR LF once joined again.
        lines[at] = "N" + QByteArray::number(at) + " G0 X0 (CHANGED)\r";
    }
    const QByteArray changed = lines.join('\n');
    timeComparison("100,000 lines, 100 changed (goal < 200 ms)", base, changed, 200);

    const QByteArray bigA = program(1000000, 3);
    // Different seeds make the two programs unrelated line by line.
    const QByteArray bigB = program(1000000, 4);
    timeComparison("1,000,000 lines against 1,000,000 unrelated", bigA, bigB, 0);
    QList<QByteArray> reversed = bigA.split('\n');
    // The empty piece after the last '\n' moves to the front, so the reversed text starts with a
    // newline.
    std::reverse(reversed.begin(), reversed.end());
    timeComparison("1,000,000 lines against the same reversed", bigA, reversed.join('\n'), 0);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    // "history": the history alone (for a profiler).
    const bool historyOnly = argc > 1 && QByteArray(argv[1]) == "history";
    if (!historyOnly)
        compareFigures();

    // A program with 1,000 versions: 999 backups and the current file, each store journaled,
    // with a send after each.
    QTemporaryDir dir;
    const QString folder = dir.path();
    QDir().mkpath(folder + "/Backup");
    const QDateTime start = QDateTime::fromString("2026-01-01T06:00:00", Qt::ISODate);
    QString previous;
    for (int v = 0; v < 1000; ++v) {
        const QByteArray bytes = program(200, quint32(v));
        const QString stamp = start.addSecs(v * 60).toString("yyyyMMdd-HHmmss");
        // Versions 0 to 998 go to Backup under their minute's stamp, and the last becomes the
        // current file.
        const QString file = v == 999 ? QString("O1000.NUM") : "Backup/O1000.NUM." + stamp;
        QFile f(folder + '/' + file);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        f.close();
        JournalEntry e;
        e.time = start.addSecs(v * 60);
        e.name = "O1000.NUM";
        e.file = "O1000.NUM";
        e.size = bytes.size();
        e.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        e.source = "punched by Lathe 1";
        e.machine = "Lathe 1";
        // Names the backup that the previous version was moved to. It stays empty for the first
        // version.
        e.extra = previous;
        appendJournal(folder, e);
        // A second entry with the same time, size and hash, of kind Sent.
        e.kind = JournalKind::Sent;
        e.source = "sent to Lathe 1";
        e.extra.clear();
        appendJournal(folder, e);
        previous = "Backup/O1000.NUM." + stamp; // where the next store moves this version
    }
    std::vector<double> ms;
    qsizetype count = 0;
    qsizetype known = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer t;
        t.start();
        const ProgramHistoryList h = programHistory(folder, "O1000.NUM");
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        count = h.versions.size();
        // Counts, from the last run, the versions whose source the history could fill in from the
        // journal.
        known = std::count_if(h.versions.begin(), h.versions.end(),
                              [](const ProgramVersion &v) { return !v.source.isEmpty(); });
    }
    std::printf("%-58s %9.1f ms (median of %d, slowest %.1f)  %lld versions, %lld with their "
                "source  %s\n",
                "history of a program with 1,000 versions (goal < 50 ms)", median(ms), kRuns,
                *std::max_element(ms.begin(), ms.end()), qlonglong(count), qlonglong(known),
                median(ms) < 50 ? "goal met" : "GOAL MISSED");
    return 0;
}
