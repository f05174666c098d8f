/*
 * Splits the comma-separated line-settings text into its four fields, checks only that each one is
 * present, and builds the port name and the reordered device-control text. buildLineSettings does
 * the work and reports which field failed. CheckLineSettings shows that fault's message through
 * the operator. lineSettingsProblem turns the fault into plain words or, once all fields are
 * present, hands the reordered text to ModeText for the value checks.
 */
#include "serial/LineSettings.h"

#include "core/Operator.h"
#include "serial/ModeText.h"
#include "serial/PortNames.h"

QString FirstField(const QString &text)
{
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    return comma < 0 ? QString() : text.left(comma);
}

QString OtherFields(const QString &text)
{
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    return comma < 0 ? QString() : text.mid(comma + 1);
}

QString lineSettingsFaultText(LineSettingsFault fault)
{
    switch (fault) {
    case LineSettingsFault::None:
        return {};
    case LineSettingsFault::Baud:
        return QStringLiteral("Baudrate Error");
    case LineSettingsFault::DataBits:
        return QStringLiteral("DataBits Error");
    case LineSettingsFault::Parity:
        return QStringLiteral("Parity Error");
    case LineSettingsFault::StopBits:
        // The stop-bits field is empty whenever it is refused: the text ends with the blank.
        return QStringLiteral("StopBits Error ");
    }
    return {};
}

std::optional<LineSettings> buildLineSettings(const QString &portText, const QString &settingsText,
                                              LineSettingsFault *fault)
{
    LineSettingsFault unused = LineSettingsFault::None;
    // Binding to a local when the caller passes no pointer lets every branch below write the fault
    // without a null check.
    LineSettingsFault &found = fault ? *fault : unused;
    found = LineSettingsFault::None;
    LineSettings s;
    s.PortName = QStringLiteral("COM") + portTextOf(portText) + QLatin1Char(':');

    s.Baud = FirstField(settingsText);
    // Counts characters, not digits, so a two-character rate such as 96 stops here.
    if (s.Baud.size() < 3) {
        found = LineSettingsFault::Baud;
        return std::nullopt;
    }
    QString rest = OtherFields(settingsText);
    s.DataBits = FirstField(rest);
    if (s.DataBits.isEmpty()) {
        found = LineSettingsFault::DataBits;
        return std::nullopt;
    }
    rest = OtherFields(rest);
    // "9600,8,E" has no comma after E, so FirstField gives empty here and the fault is Parity.
    // StopBits is reported only for a trailing comma, as in "9600,8,E,".
    s.Parity = FirstField(rest);
    if (s.Parity.isEmpty()) {
        found = LineSettingsFault::Parity;
        return std::nullopt;
    }
    // "9600,8,E,1,X" leaves "1,X" here, so DcbText becomes "9600,E,8,1,X" and ModeText reads X as
    // the handshake.
    s.StopBits = OtherFields(rest);
    if (s.StopBits.isEmpty()) {
        found = LineSettingsFault::StopBits;
        return std::nullopt;
    }
    const QLatin1Char comma(',');
    s.DcbText = s.Baud + comma + s.Parity + comma + s.DataBits + comma + s.StopBits;
    return s;
}

std::optional<LineSettings> CheckLineSettings(Operator &op, const QString &portText,
                                              const QString &settingsText)
{
    LineSettingsFault fault = LineSettingsFault::None;
    std::optional<LineSettings> s = buildLineSettings(portText, settingsText, &fault);
    if (!s)
        op.tell(lineSettingsFaultText(fault));
    return s;
}

QString lineSettingsProblem(const QString &settingsText)
{
    LineSettingsFault fault = LineSettingsFault::None;
    // The port text is empty because only the settings text is judged; once all four fields are
    // present, ModeText's value rules decide.
    const std::optional<LineSettings> s = buildLineSettings(QString(), settingsText, &fault);
    if (s)
        return ModeText::commaFormProblem(s->DcbText);
    QString field;
    switch (fault) {
    case LineSettingsFault::Baud:
        field = QStringLiteral("the baud rate needs at least 3 digits");
        break;
    case LineSettingsFault::DataBits:
        field = QStringLiteral("the data bits are missing");
        break;
    case LineSettingsFault::Parity:
        field = QStringLiteral("the parity is missing");
        break;
    case LineSettingsFault::StopBits:
    case LineSettingsFault::None:
        field = QStringLiteral("the stop bits are missing");
        break;
    }
    // trimmed drops the blank that ends the StopBits message, giving for example "the parity is
    // missing (Parity Error)".
    return field + QStringLiteral(" (") + lineSettingsFaultText(fault).trimmed() + QLatin1Char(')');
}

void showComOpenError(Operator &op, const QString &portName, const QString &why)
{
    QString text = QStringLiteral("COM open Error ") + portName;
    if (!why.isEmpty())
        text += QLatin1Char('\n') + why;
    text += QStringLiteral("\n\"dorvane ports\" lists the serial devices found and what COM1: to "
                           "COM8: stand for.");
    op.tell(text);
}
