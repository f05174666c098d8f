#include "cli/SendCommand.h"

#include "cli/CliTransfer.h"
#include "transfer/SendFile.h"

#include <QFileInfo>

int runSendCommand(const ProgramFolder &folder, const QStringList &args)
{
    return runCliTransfer(TransferCommand::Send, folder, args,
                          [](TransferContext &c, const TransferOptions &o) {
                              QStringList paths;
                              for (const QString &file : o.files)
                                  paths << QFileInfo(file).absoluteFilePath();
                              return SendFiles(c, paths, o.sendFooter);
                          });
}
