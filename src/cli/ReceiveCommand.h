#pragma once

#include "core/ProgramFolder.h"

#include <QStringList>

// `dorvane receive [--port P] [--settings S] [--binary] [--header TEXT] [--footer TEXT]
//                  TARGET`: receives what the control sends into TARGET, as the windows do.
// Ctrl+C is the monitor's Close: the reception ends and TARGET stays untouched. Exit status 0
// when TARGET holds the reception, 1 when it failed or was stopped, 2 for a usage error.
int runReceiveCommand(const ProgramFolder &folder, const QStringList &args);
