// Entry of the dorvane program: the window program, or a command of the command line.

#include "app/GuiMain.h"
#include "cli/Cli.h"
#include "core/ProgramFolder.h"

#include <QApplication>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char *argv[])
{
    // A file that grows beyond the user's file-size limit must fail its write (EFBIG), which
    // is told and leaves the old file in place, not end the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);

    const Cli::Invocation call = Cli::parseInvocation(argc, argv);
    if (call.error) {
        std::fprintf(stderr, "dorvane: %s\n", qPrintable(*call.error));
        return Cli::kUsageError;
    }
    if (call.help) {
        std::fputs(qPrintable(Cli::usage()), stdout);
        return 0;
    }
    if (call.version) {
        std::printf("Dorvane %d.%d\n", DORVANE_VERSION_MAJOR, DORVANE_VERSION_MINOR);
        return 0;
    }

    if (!call.command.isEmpty()) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("dorvane"));
        const ProgramFolder folder =
            ProgramFolder::resolve(call.home, QString::fromLocal8Bit(argv[0]));
        return Cli::run(folder, call.command, call.arguments);
    }

    if (!hasDisplay()) {
        std::fputs(
            "dorvane: no graphical display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are "
            "unset); see 'dorvane --help' for the command line\n",
            stderr);
        return Cli::kUsageError;
    }

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("dorvane"));
    const ProgramFolder folder = ProgramFolder::resolve(call.home, QString::fromLocal8Bit(argv[0]));
    return runGui(app, folder);
}
