/*
 * Runs the receive command through the shared command-line transfer runner, receiving into the
 * absolute path of the first file argument.
 */
#include "cli/ReceiveCommand.h"

#include "cli/CliTransfer.h"
#include "transfer/ReceiveFile.h"

#include <QFileInfo>

int runReceiveCommand(const ProgramFolder &folder, const QStringList &args)
{
    return runCliTransfer(TransferCommand::Receive, folder, args,
                          [](TransferContext &c, const TransferOptions &o) {
                              return ReceiveFile(c, QFileInfo(o.files.first()).absoluteFilePath());
                          });
}
