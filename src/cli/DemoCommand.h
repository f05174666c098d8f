#pragma once

#include "core/ProgramFolder.h"

#include <QStringList>

// `dorvane demo`: starts the simulated control in the program, sends it the shipped sample
// program with progress, receives the control's program back into the program's folder and
// shows that both arrived unchanged. Exit status 0 when both are equal.
int runDemoCommand(const ProgramFolder &folder, const QStringList &args);
