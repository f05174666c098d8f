#pragma once

#include <QString>

#include <optional>

class Operator;

// The port name and the device-control text of a transfer, built from the texts of the main
// window's Port and Settings boxes. All fields are text, taken as typed.
struct LineSettings
{
    QString PortName; // "COM" + port text + ":"
    QString Baud;     // first field of the line-settings text
    QString DataBits; // second field
    QString Parity;   // third field
    QString StopBits; // everything after the third comma, further commas included
    QString DcbText;  // Baud,Parity,DataBits,StopBits: the order the mode-text builder reads
};

// The part of text before its first comma; empty when text has no comma at all.
QString FirstField(const QString &text);

// The part of text after its first comma; empty when text has no comma at all.
QString OtherFields(const QString &text);

// Checks the line-settings text (characters only; the values are judged when the port opens)
// and builds the LineSettings. On failure it has shown its message through op and returns
// nothing. Any thread (op must be callable from it).
std::optional<LineSettings> CheckLineSettings(Operator &op, const QString &portText,
                                              const QString &settingsText);

// The message every transfer shows after OpenPort failed: "COM open Error " + portName, then,
// after an empty line, the port's hint when it has one (SerialPort::openFailureHint).
void showComOpenError(Operator &op, const QString &portName, const QString &hint = {});
