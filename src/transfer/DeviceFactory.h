#pragma once

#include "core/ProgramFolder.h"
#include "serial/SerialPort.h"

// The factory the program uses: tty, network and simulated devices by resolvePortName. The
// simulated control it makes lives as long as the factory and keeps its receptions in the
// program's folder.
DeviceFactory defaultDeviceFactory(const ProgramFolder &folder);
