/*
 * Runs PPR mode from the command line. PprState loads the templates and loadJobTable checks the
 * job table against their fields. Each row is submitted to the state's job queue in order, and the
 * line options go through parseTransferOptions as a send, so missing ones take the settings file's
 * values. Without --print the closed queue is run on the line by RunJobs inside runTransferJob,
 * with PprOperator answering drop questions. With --print the queue's entries other than job
 * markers are joined with the line end and written to stdout.
 */
#include "cli/PprCommand.h"

#include "cli/Cli.h"
#include "cli/CliOperator.h"
#include "cli/ProgressDisplay.h"
#include "cli/TransferOptions.h"
#include "ppr/JobQueue.h"
#include "ppr/JobRun.h"
#include "ppr/JobTable.h"
#include "ppr/PprState.h"
#include "transfer/DeviceFactory.h"
#include "transfer/LineHabits.h"
#include "transfer/TransferRunner.h"
#include "transfer/LiveTransferValues.h"

#include <QTextStream>

#include <unistd.h>

#include <cstdio>
#include <optional>

namespace {

// The parsed command line; error holds the first problem, and parse stops there.
struct PprOptions
{
    // Empty until --jobs is given; parse fails at the end if it is still empty.
    QString jobs;
    bool print = false;
    // The answer to the restart question after a dropped line; nothing: ask.
    std::optional<Operator::Answer> onDrop;
    // --port, --settings, --char-delay and the line options it takes, for parseTransferOptions
    QStringList transferArgs;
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
            // Consumes the value so the loop goes on after it.
            o.jobs = args[++i];
        } else if (arg == QLatin1String("--print")) {
            o.print = true;
        } else if (arg == QLatin1String("--port") || arg == QLatin1String("--settings") ||
                   arg == QLatin1String("--char-delay") || arg == QLatin1String("--xon") ||
                   arg == QLatin1String("--xoff") || arg == QLatin1String("--line-end")) {
            if (i + 1 >= args.size()) {
                o.error = QStringLiteral("%1 needs a value").arg(arg);
                return o;
            }
            // These six options are not checked here: each is passed on with its value to
            // parseTransferOptions. "--settings 9600,8,E,1" adds two entries.
            o.transferArgs << arg << args[++i];
        } else if (arg == QLatin1String("--on-drop")) {
            // A missing value leaves the choice empty, which fails below. "ask" resets explicitly,
            // so it overrides an earlier --on-drop.
            const QString choice = i + 1 < args.size() ? args[++i] : QString();
            if (choice == QLatin1String("ask"))
                o.onDrop.reset();
            else if (choice == QLatin1String("restart"))
                o.onDrop = Operator::Answer::Yes;
            else if (choice == QLatin1String("next"))
                o.onDrop = Operator::Answer::No;
            else if (choice == QLatin1String("stop"))
                o.onDrop = Operator::Answer::Cancel;
            else {
                o.error = QStringLiteral("--on-drop takes ask, restart, next or stop");
                return o;
            }
        } else if (arg.startsWith(QLatin1Char('-'))) {
            // Any other argument starting with '-' is refused, a lone "-" included.
            o.error = QStringLiteral("unknown option %1").arg(arg);
            return o;
        } else {
            // No argument other than options and their values is accepted.
            o.error = QStringLiteral("unexpected argument %1").arg(arg);
            return o;
        }
    }
    // The required check runs only when the loop ended without an error.
    if (o.jobs.isEmpty())
        o.error = QStringLiteral("--jobs FILE.csv is required");
    return o;
}

// The command line's operator for the job run: the restart question after a dropped line is
// answered by --on-drop, or asked on the terminal when stdin is one (else Cancel: stop).
class PprOperator : public CliOperator
{
public:
    explicit PprOperator(std::optional<Operator::Answer> onDrop) : m_onDrop(onDrop) {}

    // Every question this operator gets is answered the same way. The base class shows the text
    // first; then the --on-drop choice answers if one was given. Otherwise Cancel is given when
    // stdin is not a terminal, and the terminal is asked when it is.
    Answer ask(const QString &text, const QString &title, Icon icon, Answer defaultAnswer) override
    {
        CliOperator::ask(text, title, icon, defaultAnswer);
        if (m_onDrop)
            return *m_onDrop;
        // Without a terminal no reply can come, so the run stops rather than block on stdin.
        if (!::isatty(STDIN_FILENO))
            return Answer::Cancel;
        std::fputs("Restart the job from its beginning [y], restart it without the header "
                   "lines already sent [n], or stop [c]? ",
                   stderr);
        std::fflush(stderr);
        QTextStream in(stdin);
        // Only the first letter counts, in any case. "Yes" gives Yes and "n" gives No; an empty
        // line, end of input or anything else gives Cancel.
        const QString reply = in.readLine().trimmed().toLower();
        if (reply.startsWith(QLatin1Char('y')))
            return Answer::Yes;
        if (reply.startsWith(QLatin1Char('n')))
            return Answer::No;
        return Answer::Cancel;
    }

private:
    std::optional<Operator::Answer> m_onDrop;
};

} // namespace

QString pprUsage()
{
    return QStringLiteral(
        "Usage: dorvane ppr --jobs FILE.csv [--port P] [--settings S] [--char-delay MS]\n"
        "                   [--xon CHAR] [--xoff CHAR] [--line-end crlf|lf|cr]\n"
        "                   [--on-drop ask|restart|next|stop] [--print]\n"
        "Runs PPR jobs from a job table: the templates PPRheader.cnc, PPRmain.cnc and\n"
        "PPRchain.cnc of the program's folder, and one job per row of FILE.csv. The first row\n"
        "of FILE.csv names the templates' input fields (one column per field, in any order);\n"
        "every further row holds one job's values, checked as the value form checks them. A\n"
        "field without a column, or with an empty cell, takes its default. A row that fails a\n"
        "check is reported with its row number, and then no job goes out; templates without\n"
        "input fields take no job table. The jobs are composed and numbered as the value\n"
        "form's Send composes them: the header goes out before the first job only.\n"
        "The jobs are sent line by line, each line ended by CR LF (or --line-end), as PPR\n"
        "mode sends them;\n"
        "the run ends when every job went out and the line has taken the last byte. Options\n"
        "left out take the values of the settings file, as the window does.\n"
        "  --jobs FILE.csv  the job table\n"
        "  --port P         a port number (COMn), a device path, rfc2217://HOST:PORT or sim\n"
        "  --settings S     the line settings, such as 9600,8,E,1; a fifth field X, P or N\n"
        "                   chooses the handshake\n"
        "  --char-delay MS  a pause after each character, in milliseconds\n"
        "  --xon CHAR, --xoff CHAR  the characters of handshake X (default \\x11 and \\x13)\n"
        "  --line-end E     crlf, lf or cr: what ends each line (default CR LF)\n"
        "  --on-drop A      when the control drops the line (CTS off with DSR or DCD off):\n"
        "                   restart: the job again from its beginning; next: the job again\n"
        "                   without the lines of its header already sent (only the first job\n"
        "                   carries the header: a later job goes again from its beginning, as\n"
        "                   with restart); stop: end the run;\n"
        "                   ask (default): ask on the terminal, or stop when stdin is none.\n"
        "                   After restart or next nothing goes out until DSR and DCD are\n"
        "                   back on; Ctrl+C ends that wait\n"
        "  --print          send nothing: write to stdout the exact bytes that would go out on\n"
        "                   the line\n"
        "Ctrl+C stops the run; the jobs after it are not sent.\n"
        "Exit status: 0 every job went out (or was printed), 1 a template or the job table\n"
        "failed, the run failed or was stopped, 2 a usage error.\n");
}

int runPprCommand(const ProgramFolder &folder, const QStringList &args)
{
    const PprOptions o = parse(args);
    if (!o.error.isEmpty())
        return Cli::usageError(QStringLiteral("ppr"), o.error);

    CliOperator op;
    PprState state;
    // start reports its own problems through op, so a false return only needs the failure status.
    if (!state.start(folder, op))
        return Cli::kFailure;
    // loadJobTable gives nothing on a failed table, but an empty list when a table holds no jobs.
    const std::optional<QList<QList<QByteArray>>> jobs = loadJobTable(o.jobs, state.Fields(), op);
    if (!jobs)
        return Cli::kFailure;
    // Rows become jobs in table order, which sets the order they are sent and numbered in.
    for (const QList<QByteArray> &boxTexts : *jobs)
        state.submitJob(boxTexts);

    // Parsed as a send so that options left out take the settings file's values. A bad line option
    // is a usage error, found only after the templates and table were loaded.
    const TransferOptions t =
        parseTransferOptions(TransferCommand::Send, folder, o.transferArgs + QStringList{"-"});
    if (!t.error.isEmpty())
        return Cli::usageError(QStringLiteral("ppr"), t.error);
    if (!o.print) {
        // With no jobs nothing is sent and the port is never opened.
        if (jobs->isEmpty())
            return Cli::kSuccess;
        // No job comes after the table's: the run ends once every one went out and the line
        // has taken the last byte (Done); anything else is a failure.
        state.jobQueue().closeWhenDrained();
        // The run's own operator; op above is only for template and table messages.
        PprOperator runOp(o.onDrop);
        ProgressDisplay progress;
        const LiveTransferValues snapshot(t.values);
        const StopOnInterrupt interrupt;
        // RunJobs drains the queue; with the queue closed, Done means every job went out.
        const TransferResult result = runTransferJob(
            [&](TransferContext &c) { return RunJobs(c, state.jobQueue()); }, runOp, progress,
            snapshot, folder, defaultDeviceFactory(folder), StopOnInterrupt::flag());
        return result == TransferResult::Done ? Cli::kSuccess : Cli::kFailure;
    }

    // Builds the exact bytes the line would get. Entries "%", a job marker and "N10 G0" with CR LF
    // give "%\r\nN10 G0\r\n".
    QByteArray line;
    for (const QByteArray &entry : state.jobQueue().entries()) {
        if (!isJobMarker(entry))
            line += entry + lineEndBytes(t.values.habits.lineEnd);
    }
    // A short write or a failed flush ends with status 1, so a broken pipe is not reported as
    // success.
    if (std::fwrite(line.constData(), 1, size_t(line.size()), stdout) != size_t(line.size()) ||
        std::fflush(stdout) != 0) {
        std::fputs("dorvane ppr: cannot write to stdout\n", stderr);
        return Cli::kFailure;
    }
    return Cli::kSuccess;
}
