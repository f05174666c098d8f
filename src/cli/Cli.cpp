/*
 * Dispatches the command line. parseInvocation splits the program's own options from a command
 * name found in kCommands. run then looks the name up again, answers --help with the command's
 * usage, rejects arguments for commands that take none, and otherwise calls the command's function
 * with the folder. kCommands ends in a null sentinel row and also supplies each synopsis line of
 * usage(). usageError and seeHelp give every command the same error form and exit status 2.
 */
#include "cli/Cli.h"

#include "cli/DemoCommand.h"
#include "cli/HistoryCommand.h"
#include "cli/PortsCommand.h"
#include "cli/PprCommand.h"
#include "cli/ReceiveCommand.h"
#include "cli/SendCommand.h"
#include "cli/ServeCommand.h"
#include "cli/SimCommand.h"
#include "cli/SplitCommand.h"
#include "cli/TransferOptions.h"
#include "core/FileName.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace Cli {
namespace {

using CommandFn = int (*)(const ProgramFolder &, const QStringList &);
using UsageFn = QString (*)();

// One row of kCommands: findCommand matches name exactly and case-sensitively, usage() prints
// synopsis, and run is called with the folder and the arguments after the name.
struct Command
{
    const char *name;
    const char *synopsis;
    CommandFn run;
    UsageFn usage;       // `dorvane NAME --help`
    bool takesArguments; // false: any argument is a usage error
};

QString sendUsage()
{
    // Send and receive share one usage builder, told apart by the TransferCommand value.
    return transferUsage(TransferCommand::Send);
}

QString receiveUsage()
{
    return transferUsage(TransferCommand::Receive);
}

QString demoUsage()
{
    return QStringLiteral(
        "Usage: dorvane demo\n"
        "Starts a simulated control inside the program, sends it the sample program O1000.NUM\n"
        "with the footer, receives the control's program back into the program's folder and\n"
        "checks that both arrived byte for byte. Ctrl+C stops it.\n"
        "Exit status: 0 both ways byte-exact, 1 a difference or a failure, 2 a usage error.\n");
}

// One entry per command; the functions live beside the command's own code.
const Command kCommands[] = {
    {"split", "split FILE [--into DIR]   one .num file per program of FILE, in DIR (default: here)",
     splitCommand, splitUsage, true},
    {"ports",
     "ports                      the serial devices found and what COM1: to COM8: stand for",
     runPortsCommand, portsUsage, false},
    {"sim", "sim [--listen H:P] [...]   serve the simulated control over RFC 2217 (sim --help)",
     runSimCommand, simUsage, true},
    {"serve", "serve [--config F] [...]   the DNC server for every machine of F (serve --help)",
     runServeCommand, serveUsage, true},
    {"history",
     "history FILE               the versions of a program of the server, where each came from",
     runHistoryCommand, historyUsage, true},
    {"compare",
     "compare [--line-ends] OLD NEW\n"
     "                             the lines that differ between two programs or versions\n"
     "                             (FILE@VERSION); exit 0 the same, 1 different, 2 a problem",
     runCompareCommand, compareUsage, true},
    {"send",
     "send [--port P] [--settings S] [--char-delay MS] [--binary]\n"
     "         [--footer TEXT | --no-footer] [--from-block N] FILE...\n"
     "                             send part programs to the control, the footer (default DC3)\n"
     "                             after the last one; TEXT takes escapes such as \\x13 \\r \\n;\n"
     "                             --from-block N restarts a program from its block N;\n"
     "                             line options: --leader N --trailer N --start-on-xon\n"
     "                             --xon CHAR --xoff CHAR --line-end crlf|lf|cr",
     runSendCommand, sendUsage, true},
    {"receive",
     "receive [--port P] [--settings S] [--binary] [--header TEXT]\n"
     "         [--footer TEXT] [--end-at-percent] TARGET\n"
     "                             receive what the control sends into TARGET (ends 3 s after the\n"
     "                             last byte, or at the closing % with --end-at-percent; Ctrl+C\n"
     "                             stops and leaves TARGET untouched)",
     runReceiveCommand, receiveUsage, true},
    {"ppr",
     "ppr --jobs FILE.csv [--port P] [--settings S] [--char-delay MS]\n"
     "         [--xon CHAR] [--xoff CHAR] [--line-end crlf|lf|cr]\n"
     "         [--on-drop ask|restart|next|stop] [--print]\n"
     "                             send PPR jobs, one per row of FILE.csv (--print: only show\n"
     "                             the bytes)",
     runPprCommand, pprUsage, true},
    {"demo", "demo                       the sample program to a simulated control and back",
     runDemoCommand, demoUsage, false},
    {nullptr, nullptr, nullptr, nullptr, false}, // end of the table
};

// A linear search that skips the sentinel row's null name, so an empty or unknown name yields
// null.
const Command *findCommand(const QString &name)
{
    for (const Command &c : kCommands) {
        if (c.name && name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

} // namespace

Invocation parseInvocation(int argc, char *argv[])
{
    QStringList args;
    // Starts at 1 to skip argv[0], the program's own path.
    for (int i = 1; i < argc; ++i)
        // As bytes: a file name that is not UTF-8 still names its file.
        args << FileName::decode(QByteArray(argv[i]));
    return parseInvocation(args);
}

Invocation parseInvocation(const QStringList &args)
{
    Invocation call;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        // Once a command is named, the program still takes only --home; everything else, --help
        // included, goes to the command in order. For example, "send --home /x a.num" gives home
        // "/x" and arguments ["a.num"].
        if (!call.command.isEmpty()) {
            // A --home that is the last argument has no value and falls through to the command's
            // arguments.
            if (arg == QLatin1String("--home") && i + 1 < args.size()) {
                call.home = args[++i];
                continue;
            }
            if (arg.startsWith(QLatin1String("--home="))) {
                // 7 is the length of "--home=", so "--home=/x" yields "/x" and a bare "--home="
                // yields an empty home; a later --home replaces an earlier one.
                call.home = arg.mid(7);
                continue;
            }
            call.arguments << arg;
            continue;
        }
        // -h is matched here, before the single-dash rule below would skip it.
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            call.help = true;
        } else if (arg == QLatin1String("--version")) {
            call.version = true;
        } else if (arg == QLatin1String("--home")) {
            // Before the command, a --home with no folder stops parsing with call.error set.
            if (i + 1 >= args.size()) {
                call.error = QStringLiteral("--home needs a folder");
                return call;
            }
            call.home = args[++i];
        } else if (arg.startsWith(QLatin1String("--home="))) {
            call.home = arg.mid(7);
        } else if (arg.startsWith(QLatin1Char('-'))) {
            // Options of the window toolkit (-platform, -style, ...) are left to it.
            if (!arg.startsWith(QLatin1String("--")))
                continue;
            call.error = QStringLiteral("unknown option %1 (see 'dorvane --help')").arg(arg);
            return call;
        } else if (findCommand(arg)) {
            // Options seen earlier stay set, so "--version ports" sets both version and command.
            call.command = arg;
        } else {
            // The first word that is neither an option nor a known command ends parsing.
            call.error = QStringLiteral("unknown command %1 (see 'dorvane --help')").arg(arg);
            return call;
        }
    }
    return call;
}

QString usage()
{
    QString text;
    QTextStream out(&text);
    out << "Usage: dorvane [--home DIR] [COMMAND [ARGS]]\n"
           "\n"
           "Dorvane keeps CNC part programs on this computer and moves them between it and a\n"
           "machine tool's control over a serial line (RS-232, or a serial device server on the\n"
           "network). Without a command it opens its window.\n"
           "\n"
           "Options:\n"
           "  --home DIR   the program's folder (settings file, language files, templates);\n"
           "               default: $DORVANE_HOME, else the program's own folder when it is\n"
           "               writable, else the per-user data folder\n"
           "  --help       this text\n"
           "  --version    the program's version\n";
    // The "Commands:" heading is written once, just before the first named row.
    bool first = true;
    for (const Command &c : kCommands) {
        if (!c.name)
            continue;
        if (first)
            out << "\nCommands:\n";
        first = false;
        out << "  " << c.synopsis << "\n";
    }
    out << "\n'dorvane COMMAND --help' explains a command and its options.\n";
    return text;
}

QString seeHelp(const QString &command)
{
    return QStringLiteral("(see 'dorvane %1 --help')").arg(command);
}

int usageError(const QString &command, const QString &why)
{
    // qPrintable gives local 8-bit text whose buffer lasts until the end of this statement.
    std::fprintf(stderr, "dorvane %s: %s %s\n", qPrintable(command), qPrintable(why),
                 qPrintable(seeHelp(command)));
    return kUsageError;
}

bool asksForHelp(const QStringList &arguments)
{
    for (const QString &arg : arguments) {
        // Anything after "--" is an operand, so a "--help" there is not a help request.
        if (arg == QLatin1String("--"))
            return false;
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h"))
            return true;
    }
    return false;
}

int run(const ProgramFolder &folder, const QString &command, const QStringList &arguments)
{
    const Command *c = findCommand(command);
    // run may get a name that parseInvocation never checked, so it looks it up again; an unknown
    // name gives exit status 2.
    if (!c) {
        std::fprintf(stderr, "dorvane: unknown command %s\n", qPrintable(command));
        return kUsageError;
    }
    // Help wins over every other argument, even for commands that take none: "ports --help" prints
    // portsUsage and returns 0.
    if (asksForHelp(arguments)) {
        std::fputs(qPrintable(c->usage()), stdout);
        return kSuccess;
    }
    // Only the first extra argument is reported: "ports -v" gives "dorvane ports: unknown option
    // -v (see 'dorvane ports --help')", and "ports x" reports that the command takes no arguments.
    if (!c->takesArguments && !arguments.isEmpty()) {
        const QString &arg = arguments.constFirst();
        return usageError(command, arg.startsWith(QLatin1Char('-'))
                                       ? QStringLiteral("unknown option %1").arg(arg)
                                       : QStringLiteral("takes no arguments"));
    }
    // The command's own return value becomes the exit status.
    return c->run(folder, arguments);
}

} // namespace Cli
