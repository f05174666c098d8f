#pragma once

#include "core/ProgramFolder.h"

#include <QStringList>

// `dorvane ports`: the serial devices found, with their descriptions, and what the port names
// COM1: to COM8: and COMsim: stand for with the settings in force. Main thread.
int runPortsCommand(const ProgramFolder &folder, const QStringList &args);

// What `dorvane ports --help` prints.
QString portsUsage();
