// Composing PPR jobs from large templates: 10,000 template lines (header, main, chain) with 100
// input fields. Times the switch-on (LoadTemplates and ParseFields from the files) and the
// submit of one job (values stored in WorkFields, substitution, composition, queueing), as the
// median of many jobs, against the goal of composing one job in under 50 ms, and the run's
// taking of the queued entries one by one.
//
//     cmake --build build --target dorvane_bench_ppr_compose
//     build/bench/dorvane_bench_ppr_compose [LINES [FIELDS [JOBS]]]

#include "core/ProgramFolder.h"
#include "ppr/PprState.h"
#include "support/ScriptedOperator.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Composing one job (submit) should take less than this.
constexpr double kSubmitGoalUs = 50000.0;

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

// A CNC-like line of about 40 characters.
QByteArray plainLine(int n)
{
    return "N" + QByteArray::number(n) + " G01 X" + QByteArray::number(n % 997) + ".125 Y" +
           QByteArray::number(n % 613) + ".5 F1200 (CUT)\r\n";
}

} // namespace

int main(int argc, char *argv[])
{
    const int lines = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int fields = argc > 2 ? std::atoi(argv[2]) : 100;
    const int jobs = argc > 3 ? std::atoi(argv[3]) : 500;
    const int headerLines = lines / 100;
    const int chainLines = lines / 100;
    const int mainLines = lines - headerLines - chainLines;
    if (fields > mainLines || jobs < 1) {
        std::fprintf(stderr, "too many fields for the lines, or no jobs\n");
        return 2;
    }

    QTemporaryDir dir;
    const ProgramFolder folder(dir.path(), QStringLiteral("dorvane"));
    QByteArray header, main, chain;
    for (int i = 0; i < headerLines; ++i)
        header += plainLine(i);
    const int fieldEvery = mainLines / fields;
    int declared = 0;
    for (int i = 0; i < mainLines; ++i) {
        if (i % fieldEvery == 0 && declared < fields) {
            main += "#" + QByteArray::number(declared + 1) + "=?//Field" +
                    QByteArray::number(declared) + ",10,10,100,5?// (F" +
                    QByteArray::number(declared) + ")\r\n";
            ++declared;
        } else {
            main += plainLine(headerLines + i);
        }
    }
    for (int i = 0; i < chainLines; ++i)
        chain += plainLine(headerLines + mainLines + i);
    if (!writeFile(folder.path(QStringLiteral("PPRheader.cnc")), header) ||
        !writeFile(folder.path(QStringLiteral("PPRmain.cnc")), main) ||
        !writeFile(folder.path(QStringLiteral("PPRchain.cnc")), chain)) {
        std::fprintf(stderr, "cannot write the templates in %s\n", qPrintable(dir.path()));
        return 1;
    }

    ScriptedOperator op;
    PprState state;
    const auto startBegin = Clock::now();
    if (!state.start(folder, op)) {
        std::fprintf(stderr, "PPR mode did not start: %s\n", qPrintable(op.messages().join("; ")));
        return 1;
    }
    const double startUs = microseconds(Clock::now() - startBegin);

    std::vector<double> submitUs;
    submitUs.reserve(jobs);
    qsizetype entries = 0;
    for (int j = 0; j < jobs; ++j) {
        QList<QByteArray> texts;
        for (int f = 0; f < fields; ++f)
            texts << QByteArray::number(100 + (j + f) % 900);
        const auto begin = Clock::now();
        state.submitJob(texts);
        submitUs.push_back(microseconds(Clock::now() - begin));
    }
    entries = state.jobQueue().size();

    // The run takes the head and removes it, entry by entry.
    JobQueue &queue = state.jobQueue();
    qsizetype bytes = 0;
    const auto drainBegin = Clock::now();
    while (const auto head = queue.head()) {
        bytes += head->size();
        queue.removeHead();
    }
    const double drainUs = microseconds(Clock::now() - drainBegin);

    std::sort(submitUs.begin(), submitUs.end());
    std::printf("templates: %d lines (%lld header, %lld main, %lld chain), %lld fields, %.1f KB\n",
                lines, qlonglong(headerLines), qlonglong(mainLines), qlonglong(chainLines),
                qlonglong(state.Fields().size()),
                double(header.size() + main.size() + chain.size()) / 1024.0);
    std::printf("switch-on (LoadTemplates + ParseFields): %.2f ms\n", startUs / 1000.0);
    std::printf("submit one job (store, substitute, compose, queue): median %.1f us, "
                "min %.1f us, max %.1f us over %d jobs\n",
                submitUs[submitUs.size() / 2], submitUs.front(), submitUs.back(), jobs);
    std::printf("goal: one job composed in under %.0f ms: %s (slowest job %.2f ms)\n",
                kSubmitGoalUs / 1000.0, submitUs.back() < kSubmitGoalUs ? "met" : "NOT met",
                submitUs.back() / 1000.0);
    std::printf("run's queue taking: %lld entries (%.1f MB) in %.1f ms, %.3f us per entry\n",
                qlonglong(entries), double(bytes) / (1024.0 * 1024.0), drainUs / 1000.0,
                drainUs / double(std::max<qsizetype>(entries, 1)));
    return 0;
}
