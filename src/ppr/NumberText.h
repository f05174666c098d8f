#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <optional>

// The system's rules for numbers written as text, shared by the field declarations of the PPR
// templates, the checks of the value form and the job table of the command line.
//
// A number is a decimal number: an optional sign, digits with an optional decimal point (at
// least one digit), and an optional exponent ("e" or "E", an optional sign, digits). Blanks are
// spaces and tabs. Texts are bytes; a byte outside ASCII is never part of a number.
// Pure functions; any thread.
namespace NumberText {

// The leading number of text: the number that starts after its leading blanks, read up to the
// first character that cannot continue it; 0 when there is none. A number too large for a
// double gives an infinity of its sign.
double leadingNumber(QByteArrayView text);

// The value of text when it is numeric as a whole, that is one number with nothing but blanks
// around it; nothing otherwise (the empty text is not numeric).
std::optional<double> numericWhole(QByteArrayView text);

inline bool isNumericWhole(QByteArrayView text)
{
    return numericWhole(text).has_value();
}

// value rounded to a whole number, halves to the even neighbour; 0 when the result lies outside
// -32768..32767 (or value is not finite).
qint16 roundToInt16(double value);

// value rounded to a whole number, halves to the even neighbour, as a double (no range limit).
double roundHalfEven(double value);

} // namespace NumberText
