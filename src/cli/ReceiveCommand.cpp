#include "cli/ReceiveCommand.h"

#include "cli/Cli.h"
#include "cli/CliOperator.h"
#include "cli/ProgressDisplay.h"
#include "cli/TransferOptions.h"
#include "serial/PortNames.h"
#include "serial/ReceiveFile.h"
#include "serial/SerialPort.h"

#include <QFileInfo>

int runReceiveCommand(const ProgramFolder &folder, const QStringList &args)
{
    const TransferOptions o = ParseTransferOptions(TransferCommand::Receive, folder, args);
    if (!o.error.isEmpty()) {
        std::fprintf(stderr, "dorvane receive: %s\n", qPrintable(o.error));
        return Cli::kUsageError;
    }
    CliOperator op;
    SerialPort port(op, DefaultDeviceFactory(folder));
    ProgressDisplay progress;
    const TransferSnapshot snapshot(o.values);
    TransferContext c{op, port, progress, snapshot, folder};
    const StopOnInterrupt interrupt;
    const QString target = QFileInfo(o.files.first()).absoluteFilePath();
    return ReceiveFile(c, target) == TransferResult::Done ? Cli::kSuccess : Cli::kFailure;
}
