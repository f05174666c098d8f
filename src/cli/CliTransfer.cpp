#include "cli/CliTransfer.h"

#include "cli/Cli.h"
#include "cli/CliOperator.h"
#include "cli/ProgressDisplay.h"
#include "serial/PortNames.h"
#include "transfer/DeviceFactory.h"
#include "transfer/TransferRunner.h"
#include "transfer/TransferSnapshot.h"

#include <cstdio>

int runCliTransfer(TransferCommand command, const ProgramFolder &folder, const QStringList &args,
                   const CliTransferFn &transfer)
{
    const TransferOptions o = parseTransferOptions(command, folder, args);
    if (!o.error.isEmpty()) {
        std::fprintf(stderr, "dorvane %s: %s\n",
                     command == TransferCommand::Send ? "send" : "receive", qPrintable(o.error));
        return Cli::kUsageError;
    }
    CliOperator op;
    ProgressDisplay progress;
    const TransferSnapshot snapshot(o.values);
    const StopOnInterrupt interrupt;
    // The same job as the window's, run here on the main thread; Ctrl+C sets its stop flag.
    const TransferResult result =
        runTransferJob([&](TransferContext &c) { return transfer(c, o); }, op, progress, snapshot,
                       folder, defaultDeviceFactory(folder), StopOnInterrupt::flag());
    return result == TransferResult::Done ? Cli::kSuccess : Cli::kFailure;
}
