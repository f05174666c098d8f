#include "cli/CliTransfer.h"

#include "cli/Cli.h"
#include "cli/CliOperator.h"
#include "cli/ProgressDisplay.h"
#include "serial/PortNames.h"
#include "transfer/DeviceFactory.h"
#include "serial/SerialPort.h"

#include <cstdio>

int RunCliTransfer(TransferCommand command, const ProgramFolder &folder, const QStringList &args,
                   const CliTransferFn &transfer)
{
    const TransferOptions o = ParseTransferOptions(command, folder, args);
    if (!o.error.isEmpty()) {
        std::fprintf(stderr, "dorvane %s: %s\n",
                     command == TransferCommand::Send ? "send" : "receive", qPrintable(o.error));
        return Cli::kUsageError;
    }
    CliOperator op;
    SerialPort port(op, DefaultDeviceFactory(folder));
    ProgressDisplay progress;
    const TransferSnapshot snapshot(o.values);
    TransferContext c{op, port, progress, snapshot, folder};
    const StopOnInterrupt interrupt;
    return transfer(c, o) == TransferResult::Done ? Cli::kSuccess : Cli::kFailure;
}
