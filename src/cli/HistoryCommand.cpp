/*
 * Implements two commands. history splits the given path into a folder and a name, asks
 * programHistory for its versions, and prints them as aligned columns with each version's sends
 * indented beneath it. compare takes options and two operands in any order. It resolves each
 * operand to a path (a plain file, or FILE@VERSION through versionPath) and reads both, then
 * compares them. It prints a unified diff when they differ. history uses Cli's exit codes; compare
 * uses diff's.
 */
#include "cli/HistoryCommand.h"

#include "cli/Cli.h"
#include "core/FileName.h"
#include "serve/ProgramCompare.h"
#include "serve/ProgramHistory.h"

#include <QFileInfo>

#include <cstdio>
#include <optional>

namespace {

// These diff-style codes are used by compare only; history returns Cli's codes.
constexpr int kSame = 0;
constexpr int kDifferent = 1;
constexpr int kProblem = 2;

// The fixed format is 19 characters, which matches the TIME column width used below.
QString timeText(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void printLine(const QString &text)
{
    // The text is encoded with FileName::encode and written with fwrite, so file names come out as
    // those bytes rather than through printf.
    const QByteArray bytes = FileName::encode(text) + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

// The folder and the name of a program given as a path.
struct ProgramPlace
{
    QString folder;
    QString name;
};

// absolutePath resolves a relative path against the current directory. "O1000.NUM" run in /work
// gives the folder /work and the name O1000.NUM.
ProgramPlace placeOf(const QString &path)
{
    const QFileInfo info(path);
    return {info.absolutePath(), info.fileName()};
}

// A version given on the command line: a file, or FILE@VERSION ("O1000.NUM@20261215-101500",
// "O1000.NUM@current"). Its path, or empty with *error set.
QString resolveVersion(const QString &given, QString *error)
{
    // An existing file wins even if its name contains '@'.
    if (QFileInfo(given).isFile())
        return given;
    // The last '@' splits off the version, so an '@' earlier in the path stays in the folder.
    // "progs/O1000.NUM@current" gives the name O1000.NUM and the version "current".
    const qsizetype at = given.lastIndexOf(QLatin1Char('@'));
    // at > 0 requires something before the '@'. A bare "@current", or a path with no '@' that is
    // not a file, is reported as no such file.
    if (at > 0) {
        const ProgramPlace place = placeOf(given.left(at));
        return versionPath(place.folder, place.name, given.mid(at + 1), error);
    }
    *error = QStringLiteral("%1: no such file").arg(given);
    return {};
}

} // namespace

QString historyUsage()
{
    return QStringLiteral(
        "Usage: dorvane history FILE\n"
        "Lists the versions of the program FILE in a folder of the DNC server, newest first: the\n"
        "current file and each of its backups in Backup/, with when it was stored, its size and\n"
        "where it came from (\"punched by Lathe 1\", \"uploaded from 192.0.2.7\", \"restored from\n"
        "20261215-101500\"; \"unknown\" for backups older than the journal Backup/History.log),\n"
        "and under each the sends of it to machines. A version is named by the stamp of its\n"
        "backup (20261215-101500) or \"current\"; `dorvane compare FILE@VERSION FILE` compares.\n"
        "Exit status: 0 listed, 1 no such program or the journal cannot be read, 2 a usage "
        "error.\n");
}

QString compareUsage()
{
    return QStringLiteral(
        "Usage: dorvane compare [--line-ends] [--context N] OLD NEW\n"
        "Prints the lines that differ between the programs OLD and NEW as a unified diff. Each\n"
        "is a file, or a version of a program of the DNC server: FILE@VERSION, VERSION being\n"
        "\"current\" or the stamp of a backup (see `dorvane history`). Line ends (CR LF, LF, CR)\n"
        "are left out of the comparison unless --line-ends is given; --context N shows N\n"
        "unchanged lines around each change (default 3). Programs too different to compare\n"
        "within the bounds (more than 20000 changed lines, 2 s) are said to be so.\n"
        "Exit status: 0 the same, 1 different, 2 a problem (a file that cannot be read, a usage\n"
        "error), as diff's.\n");
}

int runHistoryCommand(const ProgramFolder &, const QStringList &args)
{
    const QString command = QStringLiteral("history");
    // Exactly one operand is taken; a single argument starting with "--" is rejected like a wrong
    // count.
    if (args.size() != 1 || args[0].startsWith(QLatin1String("--")))
        return Cli::usageError(command, args.isEmpty() ? QStringLiteral("which program?")
                                                       : QStringLiteral("one program, FILE"));
    const ProgramPlace place = placeOf(args[0]);
    const ProgramHistoryList history = programHistory(place.folder, place.name);
    // A journal error is reported but does not stop the listing; the versions found are still
    // printed and the status becomes 1 afterwards.
    if (!history.error.isEmpty())
        std::fprintf(stderr, "dorvane history: %s\n", qPrintable(history.error));
    if (history.versions.isEmpty()) {
        std::fprintf(stderr, "dorvane history: %s: no such program\n", qPrintable(args[0]));
        return Cli::kFailure;
    }
    printLine(QStringLiteral("%1 in %2: %3 versions, newest first")
                  .arg(place.name, place.folder)
                  .arg(history.versions.size()));
    // A negative field width left-aligns and a positive one right-aligns. VERSION is padded to 18,
    // TIME to 19, and BYTES right-aligned in 9, the same widths as the rows.
    printLine(QStringLiteral("%1  %2  %3  %4")
                  .arg(QStringLiteral("VERSION"), -18)
                  .arg(QStringLiteral("TIME"), -19)
                  .arg(QStringLiteral("BYTES"), 9)
                  .arg(QStringLiteral("SOURCE")));
    for (const ProgramVersion &v : history.versions) {
        printLine(QStringLiteral("%1  %2  %3  %4")
                      .arg(v.id, -18)
                      .arg(timeText(v.time), -19)
                      .arg(v.size, 9)
                      .arg(v.source.isEmpty() ? QStringLiteral("unknown") : v.source));
        // Send rows leave the version and byte columns blank, so each send's time and source sit
        // under those of its version.
        for (const JournalEntry &send : v.sends) {
            printLine(QStringLiteral("%1  %2  %3  %4")
                          .arg(QString(), -18)
                          .arg(timeText(send.time), -19)
                          .arg(QString(), 9)
                          .arg(send.source));
        }
    }
    // A listing printed despite a journal error still exits with 1.
    return history.error.isEmpty() ? Cli::kSuccess : Cli::kFailure;
}

int runCompareCommand(const ProgramFolder &, const QStringList &args)
{
    const QString command = QStringLiteral("compare");
    CompareOptions options;
    QStringList given;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (arg == QLatin1String("--line-ends")) {
            options.lineEnds = true;
        } else if (arg == QLatin1String("--context")) {
            bool ok = false;
            // A missing value gives -1, and text that is not a number leaves ok false; both are
            // usage errors. "--context 0" is accepted.
            const int n = i + 1 < args.size() ? args[i + 1].toInt(&ok) : -1;
            if (!ok || n < 0)
                return Cli::usageError(command, QStringLiteral("--context takes a number"));
            options.context = n;
            // Skips the value just taken as the number.
            ++i;
        } else if (arg.startsWith(QLatin1String("--"))) {
            // Any other argument starting with "--" is an unknown option; a lone "-" counts as a
            // program.
            return Cli::usageError(command, QStringLiteral("unknown option %1").arg(arg));
        } else {
            given << arg;
        }
    }
    if (given.size() != 2)
        return Cli::usageError(command, QStringLiteral("two programs, OLD and NEW"));
    QByteArray bytes[2];
    // The first operand that cannot be resolved or read ends the command with status 2 and its
    // error.
    for (int side = 0; side < 2; ++side) {
        QString error;
        const QString path = resolveVersion(given[side], &error);
        if (path.isEmpty() || !readVersion(path, &bytes[side], &error)) {
            std::fprintf(stderr, "dorvane compare: %s\n", qPrintable(error));
            return kProblem;
        }
    }
    const Comparison c = compareVersions(bytes[0], bytes[1], options);
    // The same programs print nothing and exit 0. Any other outcome is written as unifiedDiff's
    // text and exits 1.
    if (c.outcome == CompareOutcome::Same)
        return kSame;
    // The diff headers show the operands as they were typed, FILE@VERSION included.
    const QByteArray text = unifiedDiff(c, FileName::encode(given[0]), FileName::encode(given[1]));
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    return kDifferent;
}
