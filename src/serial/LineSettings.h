#pragma once

#include <QString>

#include <optional>

class Operator;

// The port name and the device-control text of a transfer, built from the texts of the main
// window's Port and Settings boxes. All fields are text, taken as typed.
struct LineSettings
{
    QString PortName; // "COM" + port text + ":" ("COM7" typed counts as "7", see portTextOf)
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

// Which field of the line-settings text CheckLineSettings refuses.
enum class LineSettingsFault
{
    None,
    Baud,     // fewer than 3 characters before the first comma
    DataBits, // no second field
    Parity,   // no third field
    StopBits, // nothing after the third comma
};

// The message CheckLineSettings shows for a fault ("Baudrate Error", ...); empty for None.
QString lineSettingsFaultText(LineSettingsFault fault);

// CheckLineSettings without its message: the LineSettings, or nothing with the field that is
// wrong in fault. Pure; any thread.
std::optional<LineSettings> buildLineSettings(const QString &portText, const QString &settingsText,
                                              LineSettingsFault *fault = nullptr);

// Checks the line-settings text (characters only; the values are judged when the port opens)
// and builds the LineSettings. On failure it has shown its message through op and returns
// nothing. Any thread (op must be callable from it).
std::optional<LineSettings> CheckLineSettings(Operator &op, const QString &portText,
                                              const QString &settingsText);

// Why the line-settings text would not open a port, naming the field that is wrong in plain
// words ("the parity \"Q\" is not N, E, O, M or S"): CheckLineSettings's check, then the mode
// text's rules. Empty when the text is right. Pure; any thread.
QString lineSettingsProblem(const QString &settingsText);

// The message every transfer shows after OpenPort failed: "COM open Error " + portName, then on
// the next lines the device tried and why (SerialPort::openFailureText) and where to look for
// the ports there are.
void showComOpenError(Operator &op, const QString &portName, const QString &why = {});
