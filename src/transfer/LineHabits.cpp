/*
 * Turns the text values of the serial settings into LineHabits. parseLineHabits asks valueOf for
 * each key and parses it with the matching helper. A missing or blank value keeps the field's
 * initial value. A bad value keeps it too and adds a HabitProblem saying what the key takes.
 * readLineHabits supplies valueOf from the settings store. lineEndBytes and escapedCharacter turn
 * habits back into bytes and text.
 */
#include "transfer/LineHabits.h"

#include "core/EscapedText.h"
#include "core/SettingsStore.h"

namespace {

std::optional<int> nulCount(const QString &text)
{
    const QString t = text.trimmed();
    // Five digits at most keeps toInt well inside int before the kMaxNuls check; " 12 " is trimmed
    // and gives 12.
    if (t.isEmpty() || t.size() > 5)
        return std::nullopt;
    // Only digits pass, so "+5", "-1" or "5.0" give nothing even where toInt would read them.
    for (const QChar c : t) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    const int n = t.toInt();
    return n <= LineHabits::kMaxNuls ? std::optional<int>(n) : std::nullopt;
}

std::optional<bool> onOff(const QString &text)
{
    // Blanks and letter case are ignored, so " Yes " is true; any other text, "2" for instance,
    // gives nothing.
    const QString t = text.trimmed().toLower();
    for (const char *on : {"1", "yes", "true", "on"}) {
        if (t == QLatin1String(on))
            return true;
    }
    for (const char *off : {"0", "no", "false", "off"}) {
        if (t == QLatin1String(off))
            return false;
    }
    return std::nullopt;
}

std::optional<char> oneCharacter(const QString &text)
{
    const std::optional<QByteArray> bytes = unescapeText(text);
    // The unescaped text must come to exactly one byte: "\x13" passes, while "ab" or text that
    // unescapes to nothing does not.
    if (!bytes || bytes->size() != 1)
        return std::nullopt;
    return bytes->front();
}

std::optional<LineHabits::LineEnd> lineEndOf(const QString &text)
{
    // Only these three names, in any case; AsRead cannot be chosen from the text.
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("crlf"))
        return LineHabits::LineEnd::CrLf;
    if (t == QLatin1String("lf"))
        return LineHabits::LineEnd::Lf;
    if (t == QLatin1String("cr"))
        return LineHabits::LineEnd::Cr;
    return std::nullopt;
}

} // namespace

QList<QString> lineHabitKeys()
{
    // Same keys in the same order as parseLineHabits reads them.
    return {QString::fromLatin1(HabitKey::Leader),      QString::fromLatin1(HabitKey::Trailer),
            QString::fromLatin1(HabitKey::StartOnXon),  QString::fromLatin1(HabitKey::Xon),
            QString::fromLatin1(HabitKey::Xoff),        QString::fromLatin1(HabitKey::LineEnd),
            QString::fromLatin1(HabitKey::EndAtPercent)};
}

QString HabitProblem::toString() const
{
    // For example: Xon "ab": one character; escapes ... as the problem text.
    return QStringLiteral("%1 \"%2\": %3").arg(key, value, text);
}

LineHabitsRead
parseLineHabits(const std::function<std::optional<QString>(const QString &key)> &valueOf)
{
    LineHabitsRead r;
    // Each key's text when it is given and not empty; a wrong one is told with what it takes.
    auto read = [&](const char *key, const QString &takes, const auto &parse, auto &into) {
        const std::optional<QString> text = valueOf(QString::fromLatin1(key));
        // A missing or blank value leaves the field as LineHabitsRead made it, with no problem
        // added.
        if (!text || text->trimmed().isEmpty())
            return;
        // into is written only when parse gives a value, so a wrong text leaves the field
        // unchanged.
        if (const auto value = parse(*text))
            into = *value;
        else
            r.problems << HabitProblem{QString::fromLatin1(key), *text, takes};
    };
    const QString nuls =
        QStringLiteral("a whole number of NULs from 0 to %1").arg(LineHabits::kMaxNuls);
    const QString yesNo = QStringLiteral("1 or 0 (yes or no)");
    const QString character =
        QStringLiteral("one character; escapes \\xHH, \\r, \\n, \\t, \\0 or \\\\");
    read(HabitKey::Leader, nuls, nulCount, r.habits.leader);
    read(HabitKey::Trailer, nuls, nulCount, r.habits.trailer);
    read(HabitKey::StartOnXon, yesNo, onOff, r.habits.startOnXon);
    read(HabitKey::Xon, character, oneCharacter, r.habits.xon);
    read(HabitKey::Xoff, character, oneCharacter, r.habits.xoff);
    read(HabitKey::LineEnd, QStringLiteral("CRLF, LF or CR"), lineEndOf, r.habits.lineEnd);
    read(HabitKey::EndAtPercent, yesNo, onOff, r.habits.endAtPercent);
    // Compared after every key is read, defaults included, so an XON equal to the default XOFF is
    // caught too.
    if (r.habits.xon == r.habits.xoff) {
        // Told at the key given: XOFF when it was, else XON (which met the default XOFF).
        const std::optional<QString> xoff = valueOf(QString::fromLatin1(HabitKey::Xoff));
        const bool xoffGiven = xoff && !xoff->trimmed().isEmpty();
        const QString key = QString::fromLatin1(xoffGiven ? HabitKey::Xoff : HabitKey::Xon);
        r.problems << HabitProblem{key, valueOf(key).value_or(QString()),
                                   xoffGiven ? QStringLiteral("one character other than the XON")
                                             : QStringLiteral("one character other than the XOFF")};
    }
    return r;
}

LineHabitsRead readLineHabits(const SettingsStore &settings)
{
    return parseLineHabits([&](const QString &key) -> std::optional<QString> {
        return settings.ReadSetting(SettingsKeys::kSerial, key, QString());
    });
}

QByteArray lineEndBytes(LineHabits::LineEnd end)
{
    // AsRead and CrLf both fall through to CR LF.
    switch (end) {
    case LineHabits::LineEnd::Lf:
        return QByteArrayLiteral("\n");
    case LineHabits::LineEnd::Cr:
        return QByteArrayLiteral("\r");
    case LineHabits::LineEnd::AsRead:
    case LineHabits::LineEnd::CrLf:
        break;
    }
    return QByteArrayLiteral("\r\n");
}

QString escapedCharacter(char c)
{
    if (c == '\\')
        return QStringLiteral("\\\\");
    const auto u = static_cast<unsigned char>(c);
    // Printable ASCII other than space is kept; a space, control bytes and bytes from 0x7f up
    // become \xHH with two lowercase hex digits, as in "\x20" for a space. These and the doubled
    // backslash are escapes oneCharacter takes back.
    if (u > 0x20 && u < 0x7f)
        return QString(QLatin1Char(c));
    return QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
}
