#pragma once

#include "core/Operator.h"

#include <QMutex>
#include <QStringList>

#include <utility>

// Nobody sits at a server: what a transfer or a check would tell the operator is kept for the
// log or the report, and a question gets Cancel. Thread-safe.
class ServeOperator : public Operator
{
public:
    void tell(const QString &text, const QString &, Icon) override { keep(text); }
    Answer ask(const QString &text, const QString &, Icon, Answer) override
    {
        keep(text);
        return Answer::Cancel;
    }
    std::optional<QString> askText(const QString &, const QString &, const QString &) override
    {
        return std::nullopt;
    }
    std::optional<QString> chooseOpenFile(const FileDialog &) override { return std::nullopt; }
    std::optional<QString> chooseSaveFile(const FileDialog &) override { return std::nullopt; }

    // What was told since the last take, each message as it came.
    QStringList takeAll()
    {
        QMutexLocker lock(&m_mutex);
        return std::exchange(m_told, {});
    }
    // The same as one line.
    QString take() { return takeAll().join(QLatin1Char(' ')).simplified(); }

private:
    void keep(const QString &text)
    {
        QMutexLocker lock(&m_mutex);
        m_told << text;
    }

    QMutex m_mutex;
    QStringList m_told;
};
