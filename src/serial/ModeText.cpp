/*
 * Parses the device-control mode text into a LineFormat, in either the comma form or the
 * blank-separated keyword form, and explains in words why a comma-form text is refused. Both forms
 * share one set of field parsers, so a value is judged the same way in each. commaFormProblem runs
 * parse first and walks the fields again only when parse refuses. LineFormat also derives from a
 * format the bits and time one character takes on the line.
 */
#include "serial/ModeText.h"

#include <QStringList>

#include <cmath>

namespace {

// The two-digit abbreviations of the mode string and the rates they stand for.
struct Abbreviation
{
    int digits;
    qint32 baud;
};
// Looked up only for a baud field of exactly two characters: "96" gives 9600, "10" is not listed
// and stays 10, and "096" is three characters and stays 96.
constexpr Abbreviation kAbbreviations[] = {
    {11, 110},  {15, 150},  {30, 300},  {60, 600},   {12, 1200},
    {24, 2400}, {48, 4800}, {96, 9600}, {19, 19200},
};

// Digits only, no sign; a positive number that fits.
std::optional<qint32> parsePositive(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Only 0 to 9 pass, so a sign, blank or decimal point never reaches toInt.
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qint32 value = text.toInt(&ok);
    // ok is false when the digits overflow qint32; zero, as in "0" or "00", is refused too.
    if (!ok || value <= 0)
        return std::nullopt;
    return value;
}

std::optional<qint32> parseBaud(const QString &text)
{
    const std::optional<qint32> value = parsePositive(text);
    if (!value)
        return std::nullopt;
    if (text.size() == 2) {
        for (const Abbreviation &a : kAbbreviations) {
            if (a.digits == *value)
                return a.baud;
        }
    }
    return value;
}

// The one ASCII letter of text in capitals, or 0: the letters of a mode text are ASCII letters,
// not any letter whose capital is one ("\u017F", the long s, becomes "S").
char asciiCapital(const QString &text)
{
    // Needs exactly one character below 0x80. "NN", an empty field or a digit gives a value that
    // matches no case in the callers' switches.
    if (text.size() != 1 || text.at(0).unicode() >= 0x80)
        return 0;
    return static_cast<char>(QChar::toUpper(char32_t(text.at(0).unicode())));
}

std::optional<Parity> parseParity(const QString &text)
{
    switch (asciiCapital(text)) {
    case 'N':
        return Parity::None;
    case 'E':
        return Parity::Even;
    case 'O':
        return Parity::Odd;
    case 'M':
        return Parity::Mark;
    case 'S':
        return Parity::Space;
    default:
        return std::nullopt;
    }
}

std::optional<int> parseDataBits(const QString &text)
{
    const std::optional<qint32> value = parsePositive(text);
    // The one-character rule refuses "08" although its value is in range.
    if (!value || *value < 5 || *value > 8 || text.size() != 1)
        return std::nullopt;
    return *value;
}

std::optional<StopBits> parseStopBits(const QString &text)
{
    if (text == QLatin1String("1"))
        return StopBits::One;
    if (text == QLatin1String("1.5"))
        return StopBits::OneAndHalf;
    if (text == QLatin1String("2"))
        return StopBits::Two;
    return std::nullopt;
}

std::optional<Handshake> parseHandshake(const QString &text)
{
    switch (asciiCapital(text)) {
    case 'X':
        return Handshake::XonXoff;
    case 'P':
        return Handshake::Hardware;
    case 'N':
        return Handshake::None;
    default:
        return std::nullopt;
    }
}

std::optional<LineFormat> parseCommaForm(const QString &text)
{
    // split keeps empty parts, so "9600,E,8,1," has five fields and its empty fifth fails
    // parseHandshake. Trimming comes after the count, so blanks around fields are allowed.
    QStringList fields = text.split(QLatin1Char(','));
    if (fields.size() < 4 || fields.size() > 5)
        return std::nullopt;
    for (QString &f : fields)
        f = f.trimmed();
    const auto baud = parseBaud(fields[0]);
    const auto parity = parseParity(fields[1]);
    const auto data = parseDataBits(fields[2]);
    const auto stop = parseStopBits(fields[3]);
    if (!baud || !parity || !data || !stop)
        return std::nullopt;
    LineFormat f;
    f.baud = *baud;
    f.parity = *parity;
    f.dataBits = *data;
    f.stopBits = *stop;
    if (fields.size() == 5) {
        const auto handshake = parseHandshake(fields[4]);
        if (!handshake)
            return std::nullopt;
        f.handshake = *handshake;
    }
    return f;
}

QString commaFormFieldProblem(const QString &text)
{
    QStringList fields = text.split(QLatin1Char(','));
    if (fields.size() < 4 || fields.size() > 5)
        return QStringLiteral("there are %1 fields, not 4 or 5").arg(fields.size());
    for (QString &f : fields)
        f = f.trimmed();
    // Checks data bits before parity, the order the operator types them, though the comma form
    // carries parity second. Each message quotes the trimmed field.
    if (!parseBaud(fields[0]))
        return QStringLiteral("the baud rate \"%1\" is not a whole number").arg(fields[0]);
    if (!parseDataBits(fields[2]))
        return QStringLiteral("the data bits \"%1\" are not 5, 6, 7 or 8").arg(fields[2]);
    if (!parseParity(fields[1]))
        return QStringLiteral("the parity \"%1\" is not N, E, O, M or S").arg(fields[1]);
    if (!parseStopBits(fields[3]))
        return QStringLiteral("the stop bits \"%1\" are not 1, 1.5 or 2").arg(fields[3]);
    if (fields.size() == 5 && !parseHandshake(fields[4]))
        return QStringLiteral("the handshake \"%1\" is not X, P or N").arg(fields[4]);
    return {};
}

std::optional<bool> parseOnOff(const QString &text)
{
    if (text.compare(QLatin1String("on"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

std::optional<LineFormat> parseKeywordForm(const QString &text)
{
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return std::nullopt;
    LineFormat f;
    // Parity None replaces the struct's default Even; data bits 8 and one stop bit come from the
    // struct defaults.
    f.parity = Parity::None;
    bool haveBaud = false;
    QStringList seen;
    for (const QString &word : words) {
        const qsizetype eq = word.indexOf(QLatin1Char('='));
        // Refuses a word without '=' and one that starts with it, such as "=9600". An empty value
        // after '=' fails its own parser.
        if (eq <= 0)
            return std::nullopt;
        const QString key = word.left(eq).toLower();
        const QString value = word.mid(eq + 1);
        // Keys are compared lower-cased, so "baud=9600 BAUD=1200" is refused.
        if (seen.contains(key))
            return std::nullopt;
        seen << key;
        if (key == QLatin1String("baud")) {
            const auto baud = parseBaud(value);
            if (!baud)
                return std::nullopt;
            f.baud = *baud;
            haveBaud = true;
        } else if (key == QLatin1String("parity")) {
            const auto parity = parseParity(value);
            if (!parity)
                return std::nullopt;
            f.parity = *parity;
        } else if (key == QLatin1String("data")) {
            const auto data = parseDataBits(value);
            if (!data)
                return std::nullopt;
            f.dataBits = *data;
        } else if (key == QLatin1String("stop")) {
            const auto stop = parseStopBits(value);
            if (!stop)
                return std::nullopt;
            f.stopBits = *stop;
        } else if (key == QLatin1String("xon") || key == QLatin1String("octs")) {
            const auto on = parseOnOff(value);
            if (!on)
                return std::nullopt;
            // An off value leaves the handshake as it is: "xon=off octs=on" gives Hardware, while
            // "xon=on octs=on" is refused below.
            if (*on) {
                const Handshake wanted =
                    key == QLatin1String("xon") ? Handshake::XonXoff : Handshake::Hardware;
                if (f.handshake != Handshake::NotGiven && f.handshake != wanted)
                    return std::nullopt; // both at once is no one handshake
                f.handshake = wanted;
            }
        } else {
            return std::nullopt;
        }
    }
    if (!haveBaud)
        return std::nullopt;
    return f;
}

} // namespace

double LineFormat::bitsPerCharacter() const
{
    double stop = 1.0;
    if (stopBits == StopBits::OneAndHalf)
        stop = 1.5;
    else if (stopBits == StopBits::Two)
        stop = 2.0;
    // Example: 8 data bits, even parity and one stop bit give 1 + 8 + 1 + 1 = 11 bits.
    return 1.0 + dataBits + (parity == Parity::None ? 0.0 : 1.0) + stop;
}

std::chrono::nanoseconds LineFormat::characterTime() const
{
    // Guards the division below for a LineFormat whose baud was set directly; parse never yields
    // zero or less.
    if (baud <= 0)
        return std::chrono::nanoseconds(0);
    // At 9600 baud and 11 bits: 11 × 1e9 / 9600 = 1145833.3, rounded to 1145833 ns.
    return std::chrono::nanoseconds(std::llround(bitsPerCharacter() * 1e9 / baud));
}

namespace ModeText {

std::optional<LineFormat> parse(const QString &text)
{
    // Any '=' selects the keyword form, so a comma text containing one is judged as keywords.
    // Comma-form fields are trimmed one by one, so the whole text is not trimmed here.
    if (text.contains(QLatin1Char('=')))
        return parseKeywordForm(text.trimmed());
    return parseCommaForm(text);
}

QString commaFormProblem(const QString &text)
{
    // A keyword text that parse accepts gives empty. One that parse refuses is counted as comma
    // fields, for example "there are 1 fields, not 4 or 5".
    if (parse(text))
        return {};
    return commaFormFieldProblem(text);
}

} // namespace ModeText
