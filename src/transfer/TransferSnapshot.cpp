/*
 * Keeps one set of transfer values behind a single mutex, so that one thread can change them while
 * another reads them: each getter and setter holds the lock for its one field, and values() copies
 * the whole set under one lock, so that fields read together agree. The free functions turn the
 * character delay's text into a whole number and fold the problems found in the line options into
 * one message, which CheckLineHabits later tells the operator.
 */
#include "transfer/TransferSnapshot.h"

#include "core/Operator.h"

#include <QLocale>
#include <QMutexLocker>
#include <QStringList>

#include <cmath>
#include <limits>

TransferSnapshot::Values TransferSnapshot::values() const
{
    QMutexLocker lock(&m_mutex);
    return m_values;
}

QString TransferSnapshot::charDelay() const
{
    QMutexLocker lock(&m_mutex);
    return m_values.charDelay;
}

QByteArray TransferSnapshot::header() const
{
    QMutexLocker lock(&m_mutex);
    return m_values.header;
}

QByteArray TransferSnapshot::footer() const
{
    QMutexLocker lock(&m_mutex);
    return m_values.footer;
}

void TransferSnapshot::setValues(const Values &values)
{
    QMutexLocker lock(&m_mutex);
    m_values = values;
}

void TransferSnapshot::setPort(const QString &port)
{
    QMutexLocker lock(&m_mutex);
    m_values.port = port;
}

void TransferSnapshot::setSettings(const QString &settings)
{
    QMutexLocker lock(&m_mutex);
    m_values.settings = settings;
}

void TransferSnapshot::setAscii(bool ascii)
{
    QMutexLocker lock(&m_mutex);
    m_values.ascii = ascii;
}

void TransferSnapshot::setCharDelay(const QString &text)
{
    QMutexLocker lock(&m_mutex);
    m_values.charDelay = text;
}

void TransferSnapshot::setHeader(const QByteArray &header)
{
    QMutexLocker lock(&m_mutex);
    m_values.header = header;
}

void TransferSnapshot::setFooter(const QByteArray &footer)
{
    QMutexLocker lock(&m_mutex);
    m_values.footer = footer;
}

void TransferSnapshot::setFolder(const QString &folder)
{
    QMutexLocker lock(&m_mutex);
    m_values.folder = folder;
}

std::optional<double> charDelayValue(const QString &text)
{
    const QString t = text.trimmed();
    bool ok = false;
    // The C locale is tried first, so "2.5" reads the same on every system; only text it rejects,
    // such as "2,5" under a locale with a decimal comma, falls back to the system locale.
    double value = QLocale::c().toDouble(t, &ok);
    if (!ok)
        value = QLocale::system().toDouble(t, &ok);
    // Text that reads as infinity or NaN counts as unreadable, like text that is not a number.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    // The default rounding mode rounds halves to the even neighbour.
    return std::nearbyint(value);
}

qint32 charDelayFromText(const QString &text)
{
    const std::optional<double> value = charDelayValue(text);
    // Unreadable text and values outside qint32 both give 0; for example "3e10" reads as a number
    // but is too large, so the delay is 0.
    if (!value || *value < std::numeric_limits<qint32>::min() ||
        *value > std::numeric_limits<qint32>::max())
        return 0;
    return static_cast<qint32>(*value);
}

qint32 nextCharDelay(const QString &text, qint32 last)
{
    // Text that is not a number keeps the last delay; text that is a number but outside qint32
    // still gives 0, not last.
    return charDelayValue(text) ? charDelayFromText(text) : last;
}

bool CheckLineHabits(Operator &op, const TransferSnapshot::Values &values)
{
    // An empty habitsProblem is what setLineHabits leaves when the settings file had no problems.
    if (values.habitsProblem.isEmpty())
        return true;
    // The operator is told the whole joined message; false tells the caller not to go on.
    op.tell(values.habitsProblem);
    return false;
}

void setLineHabits(TransferSnapshot::Values &values, const LineHabitsRead &read)
{
    values.habits = read.habits;
    QStringList problems;
    for (const HabitProblem &p : read.problems)
        problems << p.toString();
    // Every problem goes into one sentence, joined by "; "; with none the message stays empty,
    // which CheckLineHabits takes as fine.
    values.habitsProblem =
        problems.isEmpty() ? QString()
                           : QStringLiteral("The line options of the settings file are wrong: %1.")
                                 .arg(problems.join(QStringLiteral("; ")));
}
