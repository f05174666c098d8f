#include "cli/SendCommand.h"

#include "cli/CliTransfer.h"
#include "transfer/SendFile.h"

#include <QFileInfo>

int runSendCommand(const ProgramFolder &folder, const QStringList &args)
{
    return RunCliTransfer(TransferCommand::Send, folder, args,
                          [](TransferContext &c, const TransferOptions &o) {
                              // The footer follows the last file; the first file that is not
                              // sent ends the command.
                              for (qsizetype i = 0; i < o.files.size(); ++i) {
                                  const bool last = i + 1 == o.files.size();
                                  const QString path = QFileInfo(o.files[i]).absoluteFilePath();
                                  const TransferResult r = SendFile(c, path, last && o.sendFooter);
                                  if (r != TransferResult::Done)
                                      return r;
                              }
                              return TransferResult::Done;
                          });
}
