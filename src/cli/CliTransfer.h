#pragma once

#include "core/ProgramFolder.h"
#include "cli/TransferOptions.h"
#include "transfer/Transfer.h"

#include <QStringList>

#include <functional>

// What `dorvane send` and `dorvane receive` share: reads the options (a usage error ends with
// status 2), opens the way to the port named, shows progress on stderr, makes Ctrl+C the
// transfer's stop request, then runs transfer on this thread (runTransferJob). Status 0 when it
// was done, 1 otherwise.
using CliTransferFn = std::function<TransferResult(TransferContext &, const TransferOptions &)>;
int runCliTransfer(TransferCommand command, const ProgramFolder &folder, const QStringList &args,
                   const CliTransferFn &transfer);
