/*
 * Guards the main window's transfer values with one mutex: each getter copies under the lock, each
 * setter replaces one field, and values() hands a transfer one consistent snapshot. Also reads the
 * CharDelay text and turns the line options' reading into the problem text CheckLineHabits tells.
 */
#include "transfer/LiveTransferValues.h"

#include "core/Operator.h"

#include <QLocale>
#include <QMutexLocker>
#include <QStringList>

#include <cmath>
#include <limits>

LiveTransferValues::Values LiveTransferValues::values() const
{
    QMutexLocker lock(&m_mutex);
    return m_values;
}

QString LiveTransferValues::charDelay() const
{
    QMutexLocker lock(&m_mutex);
    return m_values.charDelay;
}

QByteArray LiveTransferValues::header() const
{
    QMutexLocker lock(&m_mutex);
    return m_values.header;
}

QByteArray LiveTransferValues::footer() const
{
    QMutexLocker lock(&m_mutex);
    return m_values.footer;
}

void LiveTransferValues::setValues(const Values &values)
{
    QMutexLocker lock(&m_mutex);
    m_values = values;
}

void LiveTransferValues::setPort(const QString &port)
{
    QMutexLocker lock(&m_mutex);
    m_values.port = port;
}

void LiveTransferValues::setSettings(const QString &settings)
{
    QMutexLocker lock(&m_mutex);
    m_values.settings = settings;
}

void LiveTransferValues::setAscii(bool ascii)
{
    QMutexLocker lock(&m_mutex);
    m_values.ascii = ascii;
}

void LiveTransferValues::setCharDelay(const QString &text)
{
    QMutexLocker lock(&m_mutex);
    m_values.charDelay = text;
}

void LiveTransferValues::setHeader(const QByteArray &header)
{
    QMutexLocker lock(&m_mutex);
    m_values.header = header;
}

void LiveTransferValues::setFooter(const QByteArray &footer)
{
    QMutexLocker lock(&m_mutex);
    m_values.footer = footer;
}

void LiveTransferValues::setFolder(const QString &folder)
{
    QMutexLocker lock(&m_mutex);
    m_values.folder = folder;
}

std::optional<double> charDelayValue(const QString &text)
{
    // The C locale first, so "2.5" reads alike everywhere; the system locale then takes its own
    // form, such as "2,5" where the comma is decimal.
    const QString t = text.trimmed();
    bool ok = false;
    double value = QLocale::c().toDouble(t, &ok);
    if (!ok)
        value = QLocale::system().toDouble(t, &ok);
    // Infinite and NaN values are refused, like text that does not parse.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    // The default rounding mode rounds halves to the even neighbour.
    return std::nearbyint(value);
}

qint32 charDelayFromText(const QString &text)
{
    const std::optional<double> value = charDelayValue(text);
    // Out of range gives 0, not a clamped value: "3e9" is above qint32's maximum, so the delay is
    // 0.
    if (!value || *value < std::numeric_limits<qint32>::min() ||
        *value > std::numeric_limits<qint32>::max())
        return 0;
    return static_cast<qint32>(*value);
}

qint32 nextCharDelay(const QString &text, qint32 last)
{
    // last is kept only while the text does not parse; a parsing text beyond 32 bits still gives
    // 0.
    return charDelayValue(text) ? charDelayFromText(text) : last;
}

bool CheckLineHabits(Operator &op, const LiveTransferValues::Values &values)
{
    if (values.habitsProblem.isEmpty())
        return true;
    op.tell(values.habitsProblem);
    return false;
}

void setLineHabits(LiveTransferValues::Values &values, const LineHabitsRead &read)
{
    values.habits = read.habits;
    QStringList problems;
    for (const HabitProblem &p : read.problems)
        problems << p.toString();
    // One sentence, problems joined by "; "; the empty text is what CheckLineHabits takes as no
    // problem.
    values.habitsProblem =
        problems.isEmpty() ? QString()
                           : QStringLiteral("The line options of the settings file are wrong: %1.")
                                 .arg(problems.join(QStringLiteral("; ")));
}
