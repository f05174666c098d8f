/*
 * Runs the send command through the shared command-line transfer runner: with a starting block it
 * sends one file restarted at that block, otherwise every named file in argument order, each by
 * its absolute path.
 */
#include "cli/SendCommand.h"

#include "cli/CliTransfer.h"
#include "core/Operator.h"
#include "transfer/BlockRestart.h"
#include "transfer/SendFile.h"

#include <QFileInfo>

int runSendCommand(const ProgramFolder &folder, const QStringList &args)
{
    return runCliTransfer(TransferCommand::Send, folder, args,
                          [](TransferContext &c, const TransferOptions &o) {
                              if (o.fromBlock) {
                                  // Nothing goes out unless the block is in the program.
                                  const QString path = QFileInfo(o.files[0]).absoluteFilePath();
                                  QString error;
                                  const std::optional<BlockRestart> restart =
                                      planBlockRestart(path, *o.fromBlock, &error);
                                  if (!restart) {
                                      // planBlockRestart fills error when it gives no plan; the
                                      // operator shows that text and the transfer ends as failed.
                                      c.op.tell(error);
                                      return TransferResult::Failed;
                                  }
                                  return SendFile(c, path, o.sendFooter,
                                                  [r = *restart](qsizetype line) {
                                                      return r.keeps(line);
                                                  });
                              }
                              // Paths are made absolute in the order given, which is the order
                              // SendFiles gets them.
                              QStringList paths;
                              for (const QString &file : o.files)
                                  paths << QFileInfo(file).absoluteFilePath();
                              return SendFiles(c, paths, o.sendFooter);
                          });
}
