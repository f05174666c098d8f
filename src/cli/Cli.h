#pragma once

#include "core/ProgramFolder.h"

#include <QString>
#include <QStringList>

#include <optional>

// The command line: `dorvane [--home DIR] COMMAND [ARGS]`. Each command calls the same core
// operations as the windows, with the same texts and messages.
namespace Cli {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsageError = 2;

struct Invocation
{
    QString home;         // --home DIR
    QString command;      // empty: the window program
    QStringList arguments; // what follows the command
    bool help = false;
    bool version = false;
    std::optional<QString> error; // a usage error
};

// Reads the program's own options (--help, --version, --home) and the command name; the
// command's own arguments are left to the command.
Invocation parseInvocation(int argc, char *argv[]);
Invocation parseInvocation(const QStringList &args);

QString usage();

// The hint that ends every usage error of a command: "(see 'dorvane COMMAND --help')".
QString seeHelp(const QString &command);

// A usage error of a command: "dorvane COMMAND: WHY (see 'dorvane COMMAND --help')" on stderr.
// Returns kUsageError.
int usageError(const QString &command, const QString &why);

// Whether the arguments of a command ask for its usage: --help or -h before any "--".
bool asksForHelp(const QStringList &arguments);

// Runs a command; returns its exit status. `dorvane COMMAND --help` prints the command's usage
// on stdout and returns kSuccess.
int run(const ProgramFolder &folder, const QString &command, const QStringList &arguments);

} // namespace Cli
