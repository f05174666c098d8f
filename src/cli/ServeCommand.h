#pragma once

#include "core/ProgramFolder.h"

#include <QStringList>

// `dorvane serve [--config FILE] [--machine NAME]... [--check]`: the DNC server, until Ctrl+C or
// SIGTERM. Main thread.
int runServeCommand(const ProgramFolder &folder, const QStringList &args);

// What `dorvane serve --help` prints.
QString serveUsage();
