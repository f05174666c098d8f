#pragma once

#include <QString>

#include <chrono>
#include <optional>

// The frame format and flow control of a serial line, as a device applies it.
enum class Parity
{
    None,
    Odd,
    Even,
    Mark,
    Space
};
enum class StopBits
{
    One,
    OneAndHalf,
    Two
};

// The fifth field of the mode text. NotGiven and None and XonXoff leave every flow control of
// the line off; Hardware turns on the line's own RTS/CTS flow control. The transfers gate their
// sending by it.
enum class Handshake
{
    NotGiven,
    None,
    XonXoff,
    Hardware
};

struct LineFormat
{
    qint32 baud = 9600;
    int dataBits = 8;
    Parity parity = Parity::Even;
    StopBits stopBits = StopBits::One;
    Handshake handshake = Handshake::NotGiven;

    // Bits one character takes on the line: start, data, parity and stop bits (1.5 counts as 1.5).
    double bitsPerCharacter() const;
    // How long one character takes on the line at this format.
    std::chrono::nanoseconds characterTime() const;

    bool operator==(const LineFormat &) const = default;
};

// The device-control text ("mode text") that OpenPort hands to the device: the rules of the
// mode string of the system the program came from.
//
// Comma form: "baud,parity,data,stop[,handshake]", fields may carry blanks around them.
//   baud       any positive whole number; the two-digit abbreviations 11, 15, 30, 60, 12, 24,
//              48, 96, 19 stand for 110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200
//   parity     N, E, O, M, S (either case)
//   data       5 to 8
//   stop       1, 1.5 or 2
//   handshake  X (XON/XOFF), P (hardware), N (none), either case; absent: NotGiven
// Keyword form: "baud=9600 parity=E data=8 stop=1" (keys in any order and case, separated by
//   blanks; also "xon=on|off" and "octs=on|off" for the handshake). baud is required; a missing
//   parity, data or stop key takes N, 8 and 1.
// Whether the device can do the format (a baud rate it supports, 1.5 stop bits) is the
// device's decision when it is configured.
namespace ModeText {

// Parses text; nothing when the text breaks a rule above (the device-control builder then
// reports DeviceError::InvalidParameter). Pure; any thread.
std::optional<LineFormat> parse(const QString &text);

// Why parse refuses a text of the comma form, naming the first wrong field in the order the
// operator types them (baud, data bits, parity, stop bits, handshake): "the data bits \"9\"
// are not 5 to 8"; empty when parse takes the text. Pure; any thread.
QString commaFormProblem(const QString &text);

} // namespace ModeText
