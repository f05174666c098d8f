#pragma once

#include "core/ProgramFolder.h"

#include <QStringList>

// `dorvane history FILE`: the versions of a program in a folder of the DNC server, newest first,
// with where each came from. `dorvane compare OLD NEW`: the lines that differ between two
// programs or two versions of one (FILE@VERSION), as a unified diff; exit status 0 the same,
// 1 different, 2 a problem, as diff's. Main thread.
int runHistoryCommand(const ProgramFolder &folder, const QStringList &args);
int runCompareCommand(const ProgramFolder &folder, const QStringList &args);

// What `dorvane history --help` and `dorvane compare --help` print.
QString historyUsage();
QString compareUsage();
