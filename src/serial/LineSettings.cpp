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

std::optional<LineSettings> buildLineSettings(const QString &portText, const QString &settingsText,
                                              QString *errorText)
{
    QString unused;
    QString &error = errorText ? *errorText : unused;
    LineSettings s;
    s.PortName = QStringLiteral("COM") + portTextOf(portText) + QLatin1Char(':');

    s.Baud = FirstField(settingsText);
    if (s.Baud.size() < 3) {
        error = QStringLiteral("Baudrate Error");
        return std::nullopt;
    }
    QString rest = OtherFields(settingsText);
    s.DataBits = FirstField(rest);
    if (s.DataBits.isEmpty()) {
        error = QStringLiteral("DataBits Error");
        return std::nullopt;
    }
    rest = OtherFields(rest);
    s.Parity = FirstField(rest);
    if (s.Parity.isEmpty()) {
        error = QStringLiteral("Parity Error");
        return std::nullopt;
    }
    s.StopBits = OtherFields(rest);
    if (s.StopBits.isEmpty()) {
        error = QStringLiteral("StopBits Error ") + s.StopBits;
        return std::nullopt;
    }
    const QLatin1Char comma(',');
    s.DcbText = s.Baud + comma + s.Parity + comma + s.DataBits + comma + s.StopBits;
    return s;
}

std::optional<LineSettings> CheckLineSettings(Operator &op, const QString &portText,
                                              const QString &settingsText)
{
    QString error;
    std::optional<LineSettings> s = buildLineSettings(portText, settingsText, &error);
    if (!s)
        op.tell(error);
    return s;
}

QString lineSettingsProblem(const QString &settingsText)
{
    QString error;
    const std::optional<LineSettings> s = buildLineSettings(QString(), settingsText, &error);
    if (!s) {
        const QString field = error.startsWith(QLatin1String("Baudrate"))
                                  ? QStringLiteral("the baud rate needs at least 3 digits")
                              : error.startsWith(QLatin1String("DataBits"))
                                  ? QStringLiteral("the data bits are missing")
                              : error.startsWith(QLatin1String("Parity"))
                                  ? QStringLiteral("the parity is missing")
                                  : QStringLiteral("the stop bits are missing");
        return field + QStringLiteral(" (") + error.trimmed() + QLatin1Char(')');
    }
    return ModeText::commaFormProblem(s->DcbText);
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
