#pragma once

#include "core/ProgramFolder.h"

#include <QStringList>

// `dorvane split FILE [--into DIR]`: cuts a multi-program file into one ".num" file per program
// in DIR (default: the current folder), with the messages of the chosen language. Returns the
// exit status: success, failure (also a name clash) or usage error.
int splitCommand(const ProgramFolder &folder, const QStringList &args);

// What `dorvane split --help` prints.
QString splitUsage();
