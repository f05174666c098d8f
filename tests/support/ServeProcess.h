#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <algorithm>

// `dorvane serve` as a separate process for the tests, with home as the program's folder;
// killed when destroyed. With the web view on (--web 127.0.0.1:0) url() is where it listens,
// once it has said so.
class ServeProcess
{
public:
    static constexpr int kWaitMs = 30000;

    bool start(const QString &home, const QString &config, const QStringList &extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DORVANE_HOME"));
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral(DORVANE_BINARY),
                        QStringList{QStringLiteral("--home"), home, QStringLiteral("serve"),
                                    QStringLiteral("--config"), config} +
                            extra);
        return m_process.waitForStarted(kWaitMs);
    }

    // Starts it with the web view on a free port of loopback; true once it has said where.
    bool startWeb(const QString &home, const QString &config, const QStringList &extra = {})
    {
        if (!start(home, config,
                   QStringList{QStringLiteral("--web"), QStringLiteral("127.0.0.1:0")} + extra) ||
            !said("Web view on "))
            return false;
        const qsizetype at = m_output.indexOf("Web view on ") + 12;
        const qsizetype end = m_output.indexOf('/', m_output.indexOf("//", at) + 2);
        m_url = QString::fromLatin1(m_output.mid(at, end - at));
        return true;
    }

    ~ServeProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }

    // "http://127.0.0.1:40123", without a slash at the end.
    QString url() const { return m_url; }
    QProcess &process() { return m_process; }

    // Waits until its output holds text.
    bool said(const QByteArray &text, int ms = kWaitMs)
    {
        QDeadlineTimer deadline(ms);
        for (;;) {
            m_output += m_process.readAllStandardOutput();
            if (m_output.contains(text))
                return true;
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        }
    }
    QByteArray output()
    {
        m_output += m_process.readAllStandardOutput();
        return m_output;
    }

private:
    QProcess m_process;
    QByteArray m_output;
    QString m_url;
};
