#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// `dorvane sim` as a separate process on a free loopback port, for the tests; stopped when
// destroyed.
class SimProcess
{
public:
    // Starts it with home as the program's folder and options after the listen address; the
    // url stays empty when it did not come up.
    SimProcess(const QString &home, const QStringList &options)
    {
        m_process.setProgram(QStringLiteral(DORVANE_BINARY));
        m_process.setArguments(QStringList{QStringLiteral("--home"), home, QStringLiteral("sim"),
                                           QStringLiteral("--listen"),
                                           QStringLiteral("127.0.0.1:0")} +
                               options);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return;
        QByteArray line;
        while (!line.contains('\n') && m_process.waitForReadyRead(10000))
            line += m_process.readAllStandardOutput();
        const QByteArray prefix("Listening on ");
        if (line.startsWith(prefix))
            m_url = QString::fromLatin1(line.mid(prefix.size()).trimmed());
    }
    ~SimProcess() { stop(); }

    // "rfc2217://127.0.0.1:40123"
    QString url() const { return m_url; }
    // The port name the Port box gives for it.
    QString portName() const { return QStringLiteral("COM") + m_url + QLatin1Char(':'); }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
    QString m_url;
};
