#pragma once

#include "core/SettingsKeys.h"
#include "transfer/LineHabits.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <optional>

class Operator;

// The main window's values that a transfer reads: the line at its start (port, line settings,
// transfer mode, the dialogs' folder), and live while it runs (character delay, header,
// footer). The window updates the snapshot on every change of one of its boxes; a transfer on
// a worker thread reads it whenever the transfer's rules say to read the box. Header and footer
// are held as the bytes that go on the line (the box's text in the locale's encoding).
//
// Thread-safe: any thread may read or write.
class LiveTransferValues
{
public:
    struct Values
    {
        QString port = SettingsKeys::kDefaultPort;
        QString settings = SettingsKeys::kDefaultLineSettings;
        bool ascii = true;
        QString charDelay = SettingsKeys::kDefaultCharDelay;
        QByteArray header;
        QByteArray footer = QByteArray(1, SettingsKeys::kDefaultFooter);
        QString folder; // where the file dialogs open
        // The control's habits (the settings file's line options), read at the start.
        LineHabits habits;
        // What is wrong with the line options given; empty when nothing is.
        QString habitsProblem;
    };

    LiveTransferValues() = default;
    explicit LiveTransferValues(Values values) : m_values(std::move(values)) {}

    Values values() const;
    QString charDelay() const;
    QByteArray header() const;
    QByteArray footer() const;

    void setValues(const Values &values);
    void setPort(const QString &port);
    void setSettings(const QString &settings);
    void setAscii(bool ascii);
    void setCharDelay(const QString &text);
    void setHeader(const QByteArray &header);
    void setFooter(const QByteArray &footer);
    void setFolder(const QString &folder);

private:
    mutable QMutex m_mutex;
    Values m_values;
};

// The check of the line options that every transfer makes after the line settings' check: false,
// after telling the operator what is wrong (the key and its value), when a value is.
bool CheckLineHabits(Operator &op, const LiveTransferValues::Values &values);

// The line options as read, into values: the habits, and what is wrong with them.
void setLineHabits(LiveTransferValues::Values &values, const LineHabitsRead &read);

// The CharDelay box's text as a number: decimal (in the C locale's form or the system's),
// rounded to a whole number, halves to the even neighbour; nothing when it is not a finite
// number. The one reading of that text: the rules below and the server's check are made of it.
std::optional<double> charDelayValue(const QString &text);

// The character delay in milliseconds from the CharDelay box's text (charDelayValue); a text
// that is not a number, or one beyond the range of a 32-bit number, counts as 0.
qint32 charDelayFromText(const QString &text);

// The delay a running job run goes on with after the box's text changed: that text's delay,
// or last while the text is not a number (an operator in the middle of typing one).
qint32 nextCharDelay(const QString &text, qint32 last);
