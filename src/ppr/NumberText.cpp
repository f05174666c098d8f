#include "ppr/NumberText.h"

#include "core/Blanks.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace NumberText {

namespace {

struct Scanned
{
    qsizetype end; // one past the number's last character
    double value;
};

// The number that starts exactly at pos, if any.
std::optional<Scanned> scanNumber(QByteArrayView text, qsizetype pos)
{
    const qsizetype n = text.size();
    qsizetype i = pos;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const qsizetype mantissaStart = i;
    qsizetype digits = 0;
    while (i < n && isDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && isDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return std::nullopt;
    bool negativeExponent = false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        qsizetype j = i + 1;
        if (j < n && (text[j] == '+' || text[j] == '-')) {
            negativeExponent = text[j] == '-';
            ++j;
        }
        if (j < n && isDigit(text[j])) {
            while (j < n && isDigit(text[j]))
                ++j;
            i = j;
        } else {
            negativeExponent = false; // "12e" or "12e+": the number ends before the "e"
        }
    }
    // from_chars reads in the C locale whatever the process's locale, and takes no sign.
    const char *first = text.data() + mantissaStart;
    const char *last = text.data() + i;
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range)
        value = negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
    else if (ec != std::errc() || ptr != last)
        return std::nullopt; // cannot happen for what the scan accepted
    return Scanned{i, negative ? -value : value};
}

qsizetype skipBlanks(QByteArrayView text, qsizetype pos)
{
    while (pos < text.size() && isBlank(text[pos]))
        ++pos;
    return pos;
}

} // namespace

double leadingNumber(QByteArrayView text)
{
    const auto scanned = scanNumber(text, skipBlanks(text, 0));
    return scanned ? scanned->value : 0.0;
}

std::optional<double> numericWhole(QByteArrayView text)
{
    const auto scanned = scanNumber(text, skipBlanks(text, 0));
    if (!scanned || skipBlanks(text, scanned->end) != text.size())
        return std::nullopt;
    return scanned->value;
}

double roundHalfEven(double value)
{
    // The default floating-point rounding mode rounds halves to the even neighbour.
    return std::nearbyint(value);
}

qint16 roundToInt16(double value)
{
    if (!std::isfinite(value))
        return 0;
    const double rounded = roundHalfEven(value);
    if (rounded < std::numeric_limits<qint16>::min() ||
        rounded > std::numeric_limits<qint16>::max())
        return 0;
    return static_cast<qint16>(rounded);
}

} // namespace NumberText
