#include "cli/PprCommand.h"

#include "cli/Cli.h"
#include "cli/CliOperator.h"
#include "ppr/JobQueue.h"
#include "ppr/JobTable.h"
#include "ppr/PprState.h"

#include <cstdio>
#include <optional>

namespace {

struct PprOptions
{
    QString jobs;
    bool print = false;
    QString error;
};

PprOptions parse(const QStringList &args)
{
    PprOptions o;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (arg == QLatin1String("--jobs")) {
            if (i + 1 >= args.size()) {
                o.error = QStringLiteral("--jobs needs a file");
                return o;
            }
            o.jobs = args[++i];
        } else if (arg == QLatin1String("--print")) {
            o.print = true;
        } else if (arg.startsWith(QLatin1Char('-'))) {
            o.error = QStringLiteral("unknown option %1").arg(arg);
            return o;
        } else {
            o.error = QStringLiteral("unexpected argument %1").arg(arg);
            return o;
        }
    }
    if (o.jobs.isEmpty())
        o.error = QStringLiteral("--jobs FILE.csv is required");
    else if (!o.print)
        o.error = QStringLiteral("sending is not available yet; use --print");
    return o;
}

} // namespace

QString pprUsage()
{
    return QStringLiteral(
        "Usage: dorvane ppr --jobs FILE.csv --print\n"
        "Runs PPR jobs from a job table: the templates PPRheader.cnc, PPRmain.cnc and\n"
        "PPRchain.cnc of the program's folder, and one job per row of FILE.csv. The first row\n"
        "of FILE.csv names the templates' input fields (one column per field, in any order);\n"
        "every further row holds one job's values, checked as the value form checks them. A\n"
        "field without a column, or with an empty cell, takes its default. A row that fails a\n"
        "check is reported with its row number, and then no job goes out. Templates without\n"
        "input fields make one job of every row. The jobs are composed and numbered as the\n"
        "value form's Send composes them: the header goes out before the first job only.\n"
        "  --jobs FILE.csv  the job table\n"
        "  --print          send nothing: write to stdout the exact bytes that would go out on\n"
        "                   the line, each line ended by CR LF\n"
        "Exit status: 0 done, 1 a template or the job table failed, 2 a usage error.\n");
}

int runPprCommand(const ProgramFolder &folder, const QStringList &args)
{
    const PprOptions o = parse(args);
    if (!o.error.isEmpty())
        return Cli::usageError(QStringLiteral("ppr"), o.error);

    CliOperator op;
    PprState state;
    if (!state.start(folder, op))
        return Cli::kFailure;
    const std::optional<QList<QList<QByteArray>>> jobs = loadJobTable(o.jobs, state.Fields(), op);
    if (!jobs)
        return Cli::kFailure;
    for (const QList<QByteArray> &boxTexts : *jobs)
        state.submitJob(boxTexts);

    QByteArray line;
    for (const QByteArray &entry : state.jobQueue().entries()) {
        if (!isJobMarker(entry))
            line += entry + "\r\n";
    }
    if (std::fwrite(line.constData(), 1, size_t(line.size()), stdout) != size_t(line.size()) ||
        std::fflush(stdout) != 0) {
        std::fputs("dorvane ppr: cannot write to stdout\n", stderr);
        return Cli::kFailure;
    }
    return Cli::kSuccess;
}
