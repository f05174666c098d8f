/*
 * Implements the split command: parses one input file and an optional target folder, loads the
 * message texts of the language chosen in the settings, and runs SplitFile with an operator and a
 * busy indicator suited to a terminal. The outcome becomes the exit status; only a name clash is
 * printed here, since the split reports its other failures through the operator itself.
 */
#include "cli/SplitCommand.h"

#include "cli/Cli.h"
#include "cli/CliOperator.h"
#include "core/BusyIndicator.h"
#include "core/FileName.h"
#include "core/MessageTable.h"
#include "core/Operator.h"
#include "core/SettingsStore.h"
#include "lang/Language.h"
#include "split/SplitFile.h"

#include <cstdio>
#include <optional>

namespace {

// After parseArguments, into is never empty: it falls back to the current folder.
struct SplitArguments
{
    QString file;
    QString into;
};

// Accepts --into DIR and --into=DIR anywhere among the arguments, the last one winning; any other
// argument starting with "--" is an error, as is a second file. For example "a.txt --into=out"
// gives file "a.txt" and folder "out", and "--into=" alone leaves into empty, so it becomes the
// current folder.
std::optional<SplitArguments> parseArguments(const QStringList &args, QString &error)
{
    SplitArguments parsed;
    bool haveFile = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (arg == QLatin1String("--into")) {
            if (i + 1 >= args.size()) {
                error = QStringLiteral("--into needs a folder");
                return std::nullopt;
            }
            parsed.into = args[++i];
        } else if (arg.startsWith(QLatin1String("--into="))) {
            // Seven is the length of "--into=", so the rest of the argument is the folder.
            parsed.into = arg.mid(7);
        } else if (arg.startsWith(QLatin1String("--"))) {
            error = QStringLiteral("unknown option %1").arg(arg);
            return std::nullopt;
        } else if (haveFile) {
            error = QStringLiteral("one file at a time (%1 is one too many)").arg(arg);
            return std::nullopt;
        } else {
            parsed.file = arg;
            haveFile = true;
        }
    }
    // An empty argument counts as a file but is refused here with the same question as no file at
    // all.
    if (!haveFile || parsed.file.isEmpty()) {
        error = QStringLiteral("which file?");
        return std::nullopt;
    }
    if (parsed.into.isEmpty())
        parsed.into = FileName::currentFolder();
    return parsed;
}

// The message texts of the language chosen in the settings; all empty when none is chosen, as
// in the window program.
MessageTable chosenMessages(const SettingsStore &settings)
{
    const std::optional<Language::Applied> applied = Language::apply(settings);
    return applied ? applied->messages : MessageTable();
}

// The count message goes to stdout, the result of the command; what went wrong to stderr. A
// message whose texts are all empty (no language chosen) is not printed.
class SplitOperator : public Operator
{
public:
    // Information, such as the count of programs written, goes to stdout; anything else goes to
    // stderr only when it has text or a title other than the program's. With no language chosen,
    // the text is empty and the title is the program's, so nothing is printed.
    void tell(const QString &text, const QString &title, Icon icon) override
    {
        if (icon == Icon::Information) {
            m_out.tell(text, title, icon);
            return;
        }
        const bool ownTitle = !title.isEmpty() && title != programTitle();
        if (!text.isEmpty() || ownTitle)
            m_err.tell(text, title, icon);
    }
    // Questions go to the stderr operator so that stdout keeps only the command's result.
    Answer ask(const QString &text, const QString &title, Icon icon, Answer defaultAnswer) override
    {
        return m_err.ask(text, title, icon, defaultAnswer);
    }
    // A terminal run offers no text prompt or file dialog, so these give no answer.
    std::optional<QString> askText(const QString &, const QString &, const QString &) override
    {
        return std::nullopt;
    }
    std::optional<QString> chooseOpenFile(const FileDialog &) override { return std::nullopt; }
    std::optional<QString> chooseSaveFile(const FileDialog &) override { return std::nullopt; }

private:
    CliOperator m_out{stdout};
    CliOperator m_err{stderr};
};

// A terminal has no busy window; the command's end says how the split went.
class NoBusyIndicator : public BusyIndicator
{
public:
    void show(const QString &, const QString &) override {}
    void hide() override {}
};

} // namespace

QString splitUsage()
{
    return QStringLiteral(
        "Usage: dorvane split FILE [--into DIR]\n"
        "Cuts FILE, which holds several part programs each opened by a line with a \"%\" and the\n"
        "program's name, into one file per program, named after the program with the\n"
        "extension .num. A file of that name is replaced; the old one goes to the trash, or\n"
        "stays beside as NAME.YYYYMMDD-HHMMSS.bak where the trash cannot take it.\n"
        "  --into DIR   where the program files go (default: the current folder)\n"
        "Exit status: 0 done (it prints how many programs it wrote), 1 the split failed or\n"
        "stopped, 2 a usage error.\n");
}

int splitCommand(const ProgramFolder &folder, const QStringList &args)
{
    QString error;
    const std::optional<SplitArguments> parsed = parseArguments(args, error);
    if (!parsed) {
        return Cli::usageError(QStringLiteral("split"), error);
    }

    // The settings store is a temporary; only the message table taken from it is kept.
    const MessageTable messages = chosenMessages(SettingsStore(folder));
    SplitOperator op;
    NoBusyIndicator busy;
    const SplitEnvironment env{op, messages, busy, parsed->into, parsed->into, {}};
    const SplitResult result = SplitFile(parsed->file, env);
    switch (result.outcome) {
    case SplitResult::Outcome::Done:
        return Cli::kSuccess;
    // The clashing program file comes first, then the reason, then the input file in brackets,
    // both names encoded for the local file system.
    case SplitResult::Outcome::NameClash:
        std::fprintf(
            stderr, "dorvane split: %s: %s (%s)\n", FileName::encode(result.file).constData(),
            result.reason.toLocal8Bit().constData(), FileName::encode(parsed->file).constData());
        return Cli::kFailure;
    case SplitResult::Outcome::Failed:
        // The message of the split said what failed and why.
        return Cli::kFailure;
    // A cancelled split falls through to the final return and exits with the same failure status
    // as a failed one.
    case SplitResult::Outcome::Cancelled:
        break;
    }
    return Cli::kFailure;
}
