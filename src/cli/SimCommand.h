#pragma once

#include "core/ProgramFolder.h"

#include <QStringList>

// `dorvane sim [--listen HOST:PORT] [options]`: serves the simulated control over RFC 2217 until
// interrupted. Main thread.
int runSimCommand(const ProgramFolder &folder, const QStringList &args);

// What `dorvane sim --help` prints.
QString simUsage();
