// The mode text on any text: what parses prints back in both forms and parses to the same
// format, and only ASCII letters and digits make it.

#include "FuzzSupport.h"

#include "serial/ModeText.h"

namespace {

QString baudText(qint32 baud)
{
    // A two-digit rate would be read as an abbreviation: a leading zero keeps its value.
    const QString digits = QString::number(baud);
    return digits.size() == 2 ? QLatin1Char('0') + digits : digits;
}

QChar parityLetter(Parity parity)
{
    switch (parity) {
    case Parity::None:
        return QLatin1Char('N');
    case Parity::Odd:
        return QLatin1Char('O');
    case Parity::Even:
        return QLatin1Char('E');
    case Parity::Mark:
        return QLatin1Char('M');
    case Parity::Space:
        return QLatin1Char('S');
    }
    return QLatin1Char('?');
}

QString stopText(StopBits stop)
{
    switch (stop) {
    case StopBits::One:
        return QStringLiteral("1");
    case StopBits::OneAndHalf:
        return QStringLiteral("1.5");
    case StopBits::Two:
        return QStringLiteral("2");
    }
    return QStringLiteral("?");
}

QString commaForm(const LineFormat &f)
{
    QString text = baudText(f.baud) + QLatin1Char(',') + parityLetter(f.parity) + QLatin1Char(',') +
                   QString::number(f.dataBits) + QLatin1Char(',') + stopText(f.stopBits);
    switch (f.handshake) {
    case Handshake::NotGiven:
        break;
    case Handshake::None:
        text += QStringLiteral(",N");
        break;
    case Handshake::XonXoff:
        text += QStringLiteral(",X");
        break;
    case Handshake::Hardware:
        text += QStringLiteral(",P");
        break;
    }
    return text;
}

QString keywordForm(const LineFormat &f)
{
    QString text = QStringLiteral("baud=") + baudText(f.baud) + QStringLiteral(" parity=") +
                   parityLetter(f.parity) + QStringLiteral(" data=") + QString::number(f.dataBits) +
                   QStringLiteral(" stop=") + stopText(f.stopBits);
    if (f.handshake == Handshake::XonXoff)
        text += QStringLiteral(" xon=on");
    else if (f.handshake == Handshake::Hardware)
        text += QStringLiteral(" octs=on");
    else if (f.handshake == Handshake::None)
        text += QStringLiteral(" xon=off");
    return text;
}

void check(const QString &text)
{
    const std::optional<LineFormat> format = ModeText::parse(text);
    if (!format)
        return;
    FUZZ_CHECK(format->baud > 0);
    FUZZ_CHECK(format->dataBits >= 5 && format->dataBits <= 8);
    FUZZ_CHECK(format->characterTime().count() >= 0);
    // Blanks aside, a text that parses is ASCII: no other letter stands for one of its own.
    for (const QChar c : text)
        FUZZ_CHECK(c.unicode() < 0x80 || c.isSpace());

    FUZZ_CHECK(ModeText::parse(commaForm(*format)) == format);
    // The keyword form has no way to say "no handshake given" apart from "none".
    const std::optional<LineFormat> keyword = ModeText::parse(keywordForm(*format));
    FUZZ_CHECK(keyword);
    LineFormat expected = *format;
    if (expected.handshake == Handshake::None)
        expected.handshake = Handshake::NotGiven;
    FUZZ_CHECK(*keyword == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    check(QString::fromUtf8(bytes));
    check(QString::fromLatin1(bytes));
    return 0;
}
