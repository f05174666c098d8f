#include "cli/Cli.h"

#include "cli/DemoCommand.h"
#include "cli/PortsCommand.h"
#include "cli/ReceiveCommand.h"
#include "cli/SendCommand.h"
#include "cli/SimCommand.h"
#include "cli/SplitCommand.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace Cli {
namespace {

using CommandFn = int (*)(const ProgramFolder &, const QStringList &);

struct Command
{
    const char *name;
    const char *synopsis;
    CommandFn run;
};

// One entry per command; the functions live beside the command's own code.
const Command kCommands[] = {
    {"split", "split FILE [--into DIR]   one .num file per program of FILE, in DIR (default: here)",
     splitCommand},
    {"ports", "ports                      the serial devices found and what COM1: to COM8: stand for",
     runPortsCommand},
    {"sim", "sim [--listen H:P] [...]   serve the simulated control over RFC 2217 (sim --help)",
     runSimCommand},
    {"send",
     "send [--port P] [--settings S] [--char-delay MS] [--binary]\n"
     "         [--footer TEXT | --no-footer] FILE...\n"
     "                             send part programs to the control, the footer (default DC3)\n"
     "                             after the last one; TEXT takes escapes such as \\x13 \\r \\n",
     runSendCommand},
    {"receive",
     "receive [--port P] [--settings S] [--binary] [--header TEXT]\n"
     "         [--footer TEXT] TARGET\n"
     "                             receive what the control sends into TARGET (ends 3 s after the\n"
     "                             last byte; Ctrl+C stops and leaves TARGET untouched)",
     runReceiveCommand},
    {"demo", "demo                       the sample program to a simulated control and back",
     runDemoCommand},
    {nullptr, nullptr, nullptr}, // end of the table
};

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
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return parseInvocation(args);
}

Invocation parseInvocation(const QStringList &args)
{
    Invocation call;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (!call.command.isEmpty()) {
            if (arg == QLatin1String("--home") && i + 1 < args.size()) {
                call.home = args[++i];
                continue;
            }
            if (arg.startsWith(QLatin1String("--home="))) {
                call.home = arg.mid(7);
                continue;
            }
            call.arguments << arg;
            continue;
        }
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            call.help = true;
        } else if (arg == QLatin1String("--version")) {
            call.version = true;
        } else if (arg == QLatin1String("--home")) {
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
            call.command = arg;
        } else {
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
    bool first = true;
    for (const Command &c : kCommands) {
        if (!c.name)
            continue;
        if (first)
            out << "\nCommands:\n";
        first = false;
        out << "  " << c.synopsis << "\n";
    }
    return text;
}

int run(const ProgramFolder &folder, const QString &command, const QStringList &arguments)
{
    const Command *c = findCommand(command);
    if (!c) {
        std::fprintf(stderr, "dorvane: unknown command %s\n", qPrintable(command));
        return kUsageError;
    }
    return c->run(folder, arguments);
}

} // namespace Cli
