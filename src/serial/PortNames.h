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
    QString device; // Tty: the device path; None: the device path tried, if any
    QString host;   // Network
    quint16 port = 0;
    // None: why the name stands for nothing, with the device or text tried, in plain words
    // ("/dev/ttyUSB0: no such device").
    QString problem;
    // None: the name stands for a device path that is not there now (an adapter unplugged);
    // it may be there later.
    bool missing = false;
};

// What the Port box, --port and a server's Port= take as a port text, made the text the port
// name is built from: "COM7", "com7" and "COM7:" are taken as "7"; anything else as it stands.
QString portTextOf(const QString &typed);

// What a port name stands for, in a few words, for the operator: the device path, "device server
// HOST port PORT", "the simulated control", or "nothing" with the reason.
QString describePortTarget(const PortTarget &target);

// Resolves portName (as built by CheckLineSettings) with the settings of folder. Any thread.
PortTarget resolvePortName(const QString &portName, const ProgramFolder &folder);

// The choices the Port box lists after "1" to "8": the serial devices the system reports
// (/dev/ttyUSB0 and the like), then "sim".
QStringList extraPortChoices();
