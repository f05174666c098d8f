#pragma once

#include "core/ProgramFolder.h"

#include <QString>
#include <QStringList>

// `dorvane ppr --jobs FILE.csv [--print]`: PPR mode from the command line. The templates of the
// program's folder and one job per row of the job table, composed and numbered as the value
// form's submit does. With --print nothing is sent: the bytes that would go out on the line
// are written to stdout (every entry but the job markers, each with CR LF).
// Status 0 when it was done, 1 a failure (templates, job table), 2 a usage error.
int runPprCommand(const ProgramFolder &folder, const QStringList &args);

// What `dorvane ppr --help` prints.
QString pprUsage();
