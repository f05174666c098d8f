#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// `dorvane sim` as a separate process on a free loopback port, for the tests; stopped when
// destroyed. A test checks that it came up before it relies on it:
//     QVERIFY2(sim.isUp(), sim.failure());
class SimProcess
{
public:
    // Starts it with home as the program's folder and options after the listen address; the
    // url stays empty when it did not come up.
    SimProcess(const QString &home, const QStringList &options,
               const QString &listen = QStringLiteral("127.0.0.1:0"))
    {
        m_process.setProgram(QStringLiteral(DORVANE_BINARY));
        m_process.setArguments(QStringList{QStringLiteral("--home"), home, QStringLiteral("sim"),
                                           QStringLiteral("--listen"), listen} +
                               options);
        m_process.start();
        if (!m_process.waitForStarted(kWaitMs)) {
            m_failure = "dorvane sim did not start: " + m_process.errorString().toLocal8Bit();
            return;
        }
        QByteArray line;
        while (!line.contains('\n') && m_process.waitForReadyRead(kWaitMs))
            line += m_process.readAllStandardOutput();
        const QByteArray prefix("Listening on ");
        if (line.startsWith(prefix)) {
            m_url = QString::fromLatin1(line.mid(prefix.size()).trimmed());
            return;
        }
        m_failure = "dorvane " + m_process.arguments().join(QLatin1Char(' ')).toLocal8Bit() +
                    (m_process.state() == QProcess::Running
                         ? QByteArray(" did not say where it listens")
                         : " ended with status " + QByteArray::number(m_process.exitCode())) +
                    "; it printed \"" + line + "\" and on stderr \"" +
                    m_process.readAllStandardError() + '"';
    }
    ~SimProcess() { stop(); }

    // Whether it came up: it serves at url().
    bool isUp() const { return !m_url.isEmpty(); }
    // Why it did not come up: its arguments, how it ended and what it said.
    const char *failure() const { return m_failure.constData(); }

    // "rfc2217://127.0.0.1:40123"
    QString url() const { return m_url; }
    // The port name the Port box gives for it.
    QString portName() const { return QStringLiteral("COM") + m_url + QLatin1Char(':'); }

    // The device server vanishes at once, as one that loses its power: no goodbye on the
    // connection.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(kWaitMs);
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(kWaitMs)) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }

    // Stops it as Ctrl+C would and returns what it printed after the address.
    QByteArray stopAndOutput()
    {
        stop();
        return m_process.readAllStandardOutput();
    }

private:
    static constexpr int kWaitMs = 10000;

    QProcess m_process;
    QString m_url;
    QByteArray m_failure;
};
