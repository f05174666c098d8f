#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Runs the dorvane program of this build as a process of its own, the way a shell would.

// How a run ended: status -1 when it did not start, did not end in time (it is killed then) or
// crashed.
struct DorvaneRun
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// The caller's environment without DORVANE_HOME, so that no run reaches the user's files.
inline QProcessEnvironment dorvaneEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DORVANE_HOME"));
    return env;
}

// Runs dorvane with args in env and waits, bounded, until it ends.
inline DorvaneRun runDorvane(const QStringList &args,
                             const QProcessEnvironment &env = dorvaneEnvironment())
{
    constexpr int kWaitMs = 30000;
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(DORVANE_BINARY), args);
    if (!p.waitForFinished(kWaitMs)) {
        p.kill();
        p.waitForFinished(kWaitMs);
        return {-1, p.readAllStandardOutput(), p.readAllStandardError()};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// The same with the program folder home (--home).
inline DorvaneRun runDorvane(const QString &home, const QStringList &args)
{
    return runDorvane(QStringList{QStringLiteral("--home"), home} + args);
}
