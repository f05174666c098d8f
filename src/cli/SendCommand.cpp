#include "cli/SendCommand.h"

#include "cli/Cli.h"
#include "cli/CliOperator.h"
#include "cli/ProgressDisplay.h"
#include "cli/TransferOptions.h"
#include "serial/PortNames.h"
#include "serial/SendFile.h"
#include "serial/SerialPort.h"

#include <QFileInfo>

int runSendCommand(const ProgramFolder &folder, const QStringList &args)
{
    const TransferOptions o = ParseTransferOptions(TransferCommand::Send, folder, args);
    if (!o.error.isEmpty()) {
        std::fprintf(stderr, "dorvane send: %s\n", qPrintable(o.error));
        return Cli::kUsageError;
    }
    CliOperator op;
    SerialPort port(op, DefaultDeviceFactory(folder));
    ProgressDisplay progress;
    const TransferSnapshot snapshot(o.values);
    TransferContext c{op, port, progress, snapshot, folder};
    const StopOnInterrupt interrupt;
    for (qsizetype i = 0; i < o.files.size(); ++i) {
        const bool last = i + 1 == o.files.size();
        const QString path = QFileInfo(o.files[i]).absoluteFilePath();
        if (SendFile(c, path, last && o.sendFooter) != TransferResult::Done)
            return Cli::kFailure;
    }
    return Cli::kSuccess;
}
