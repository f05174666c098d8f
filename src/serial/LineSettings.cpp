#include "serial/LineSettings.h"

#include "core/Operator.h"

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

std::optional<LineSettings> CheckLineSettings(Operator &op, const QString &portText,
                                              const QString &settingsText)
{
    LineSettings s;
    s.PortName = QStringLiteral("COM") + portText + QLatin1Char(':');

    s.Baud = FirstField(settingsText);
    if (s.Baud.size() < 3) {
        op.tell(QStringLiteral("Baudrate Error"));
        return std::nullopt;
    }
    QString rest = OtherFields(settingsText);
    s.DataBits = FirstField(rest);
    if (s.DataBits.isEmpty()) {
        op.tell(QStringLiteral("DataBits Error"));
        return std::nullopt;
    }
    rest = OtherFields(rest);
    s.Parity = FirstField(rest);
    if (s.Parity.isEmpty()) {
        op.tell(QStringLiteral("Parity Error"));
        return std::nullopt;
    }
    s.StopBits = OtherFields(rest);
    if (s.StopBits.isEmpty()) {
        op.tell(QStringLiteral("StopBits Error ") + s.StopBits);
        return std::nullopt;
    }
    const QLatin1Char comma(',');
    s.DcbText = s.Baud + comma + s.Parity + comma + s.DataBits + comma + s.StopBits;
    return s;
}

void showComOpenError(Operator &op, const QString &portName, const QString &hint)
{
    QString text = QStringLiteral("COM open Error ") + portName;
    if (!hint.isEmpty())
        text += QStringLiteral("\n\n") + hint;
    op.tell(text);
}
