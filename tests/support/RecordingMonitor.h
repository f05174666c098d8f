#pragma once

#include "transfer/TransferMonitor.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// Records what a transfer shows; hooks let a test act at a given moment on the transfer's own
// thread. Any thread.
class RecordingMonitor : public TransferMonitor
{
public:
    std::function<void(qint64)> onTx;
    std::function<void(qint64)> onRx;
    std::function<void(int)> onKo; // with the number of times the gate was found closed

    void ClearLog() override
    {
        QMutexLocker l(&mutex);
        log.clear();
    }
    void LogLine(const QByteArray &line) override
    {
        QMutexLocker l(&mutex);
        log << line;
    }
    void ShowMonitor(const QString &c) override
    {
        {
            QMutexLocker l(&mutex);
            caption = c;
            captions << c;
            tx = rx = 0;
            ++shown;
        }
        visible = true;
    }
    void SetTxCount(qint64 n) override
    {
        tx = n;
        if (onTx)
            onTx(n);
    }
    void SetRxCount(qint64 n) override
    {
        rx = n;
        if (onRx)
            onRx(n);
    }
    void SetCtsState(const QString &s) override
    {
        if (s == QLatin1String("KO")) {
            const int ko = ++koShown;
            if (onKo)
                onKo(ko);
        }
        QMutexLocker l(&mutex);
        if (ctsStates.isEmpty() || ctsStates.last() != s)
            ctsStates << s;
    }
    bool MonitorVisible() const override { return visible; }
    void HideMonitor() override { visible = false; }

    QStringList cts()
    {
        QMutexLocker l(&mutex);
        return ctsStates;
    }
    QList<QByteArray> lines()
    {
        QMutexLocker l(&mutex);
        return log;
    }

    QMutex mutex;
    QList<QByteArray> log;
    QString caption;       // the last one shown
    QStringList captions;  // every one shown, in order
    QStringList ctsStates; // the changes shown
    int shown = 0;
    std::atomic<qint64> tx{0};
    std::atomic<qint64> rx{0};
    std::atomic<bool> visible{false};
    // Every time the gate was found closed (not only changes): the send waiting at the gate.
    std::atomic<int> koShown{0};
};
