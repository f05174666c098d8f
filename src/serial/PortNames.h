#pragma once

#include "serial/SerialPort.h"

#include <QString>
#include <QStringList>

class ProgramFolder;

// What a port name stands for. "COMn:" takes the device named under key "COMn" of section
// "Ports" of the settings file, else /dev/ttyS(n-1); "COM/dev/...:" is that device (a terminal
// device only); "COMrfc2217://host:port:" is a serial device server; "COMsim:" is the simulated
// control; anything else is nothing.
struct PortTarget
{
    enum class Kind
    {
        None,
        Tty,
        Network,
        Simulated
    };
    Kind kind = Kind::None;
    QString device; // Tty: the device path
    QString host;   // Network
    quint16 port = 0;
};

// Resolves portName (as built by CheckLineSettings) with the settings of folder. Any thread.
PortTarget resolvePortName(const QString &portName, const ProgramFolder &folder);

// The choices the Port box lists after "1" to "8": the serial devices the system reports
// (/dev/ttyUSB0 and the like), then "sim".
QStringList extraPortChoices();
