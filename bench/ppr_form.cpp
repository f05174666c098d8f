// Building the value form PPR offscreen for templates with 100 input fields (the most it holds)
// and a picture: the form made once, as at program start, then the build that every switch-on
// of PPR mode does (ClearValueForm, the labels, boxes and picture, LayoutValueForm) and the
// first job's PrepareJobForm. Goal: the build under 100 ms. Median, minimum and maximum of
// several switch-ons.
//
//     cmake --build build --target dorvane_bench_ppr_form
//     QT_QPA_PLATFORM=offscreen build/bench/dorvane_bench_ppr_form [FIELDS [RUNS]]

#include "core/ProgramFolder.h"
#include "ppr/PprState.h"
#include "ppr/ValueForm.h"
#include "support/ScriptedOperator.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int fields = argc > 1 ? std::atoi(argv[1]) : 100;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
    if (fields < 1 || fields > 100 || runs < 1) {
        std::fprintf(stderr, "FIELDS is 1 to 100, RUNS at least 1\n");
        return 2;
    }

    QTemporaryDir dir;
    const ProgramFolder folder(dir.path(), QStringLiteral("dorvane"));
    // Ten fields a row, 25 mm apart across and 12 mm down, under a picture.
    QByteArray main("?//PICTURE:part.png,5,5,120,40?//\r\n");
    for (int k = 0; k < fields; ++k) {
        main += "#" + QByteArray::number(k + 1) + "=?//Field" + QByteArray::number(k) + "," +
                QByteArray::number(5 + 25 * (k % 10)) + "," +
                QByteArray::number(45 + 12 * (k / 10)) + ",100,5?//\r\n";
    }
    QImage picture(400, 120, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    if (!writeFile(folder.path(QStringLiteral("PPRheader.cnc")), "%\r\n") ||
        !writeFile(folder.path(QStringLiteral("PPRmain.cnc")), main) ||
        !writeFile(folder.path(QStringLiteral("PPRchain.cnc")), "M99\r\n") ||
        !picture.save(folder.path(QStringLiteral("part.png")))) {
        std::fprintf(stderr, "cannot write the templates in %s\n", qPrintable(dir.path()));
        return 1;
    }

    ScriptedOperator op;
    PprState state;
    const auto makeBegin = Clock::now();
    ValueForm form(state, op);
    const double makeMs = milliseconds(Clock::now() - makeBegin);

    std::vector<double> buildMs, prepareMs;
    for (int r = 0; r < runs; ++r) {
        if (!state.start(folder, op)) {
            std::fprintf(stderr, "PPR mode did not start: %s\n",
                         qPrintable(op.messages().join(QStringLiteral("; "))));
            return 1;
        }
        const auto buildBegin = Clock::now();
        if (!form.build(folder) || form.shownBoxCount() != fields) {
            std::fprintf(stderr, "the form was not built for %d fields\n", fields);
            return 1;
        }
        const auto prepareBegin = Clock::now();
        form.PrepareJobForm();
        QCoreApplication::processEvents();
        const auto end = Clock::now();
        buildMs.push_back(milliseconds(prepareBegin - buildBegin));
        prepareMs.push_back(milliseconds(end - prepareBegin));
        form.stopJobs();
    }
    std::sort(buildMs.begin(), buildMs.end());
    std::sort(prepareMs.begin(), prepareMs.end());
    std::printf("value form with %d input fields and a picture, %d switch-ons, offscreen\n", fields,
                runs);
    std::printf("form made (100 text boxes, once at program start): %.2f ms\n", makeMs);
    std::printf("build (clear, labels, boxes, picture, layout): median %.2f ms, min %.2f ms, "
                "max %.2f ms (goal < 100 ms)\n",
                buildMs[buildMs.size() / 2], buildMs.front(), buildMs.back());
    std::printf("first job's form shown (PrepareJobForm, events handled): median %.2f ms, "
                "max %.2f ms\n",
                prepareMs[prepareMs.size() / 2], prepareMs.back());
    return 0;
}
