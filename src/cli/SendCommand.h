#pragma once

#include "core/ProgramFolder.h"

#include <QStringList>

// `dorvane send [--port P] [--settings S] [--char-delay MS] [--binary]
//               [--footer TEXT | --no-footer] FILE...`: sends the files in order, the footer
// after the last one (ASCII mode), as the file list's context menu does. Exit status 0 when
// every file went out, 1 when one failed or Ctrl+C stopped the send (the files after it are
// not sent), 2 for a usage error.
int runSendCommand(const ProgramFolder &folder, const QStringList &args);
