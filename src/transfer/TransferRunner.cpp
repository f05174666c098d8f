#include "transfer/TransferRunner.h"

#include "transfer/TransferMonitor.h"
#include "transfer/LiveTransferValues.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

TransferResult runTransferJob(const TransferJob &job, Operator &op, TransferMonitor &monitor,
                              const LiveTransferValues &snapshot, const ProgramFolder &folder,
                              const DeviceFactory &devices, const StopSignal &stop)
{
    SerialPort port(op, devices);
    port.setStopSignal(&stop);
    TransferContext c{op, port, monitor, snapshot, folder, &stop};
    const TransferResult result = job(c);
    port.ClosePort();
    return result;
}

// Everything the worker uses, owned jointly by the runner and the worker.
struct TransferRunner::Shared
{
    Shared(Operator &o, std::shared_ptr<TransferMonitor> m,
           std::shared_ptr<const LiveTransferValues> s, ProgramFolder f, DeviceFactory d)
        : op(o), monitor(std::move(m)), snapshot(std::move(s)), folder(std::move(f)),
          devices(std::move(d))
    {
    }

    Operator &op;
    const std::shared_ptr<TransferMonitor> monitor;
    const std::shared_ptr<const LiveTransferValues> snapshot;
    const ProgramFolder folder;
    const DeviceFactory devices;
    StopSignal stop;
    // From start() until the window thread has taken the job's end (onWorkerEnded).
    bool running = false;
};

TransferRunner::TransferRunner(Operator &op, std::shared_ptr<TransferMonitor> monitor,
                               std::shared_ptr<const LiveTransferValues> snapshot,
                               ProgramFolder folder, DeviceFactory devices, QObject *parent)
    : QObject(parent),
      m_shared(std::make_shared<Shared>(op, std::move(monitor), std::move(snapshot),
                                        std::move(folder), std::move(devices)))
{
}

TransferRunner::~TransferRunner()
{
    requestStop();
    if (m_thread.joinable())
        m_thread.join();
}

bool TransferRunner::start(TransferJob job)
{
    if (m_shared->running || m_thread.joinable())
        return false;
    m_shared->running = true;
    // No worker runs: nothing waits on the stop of the last job.
    m_shared->stop.rearm();
    m_thread = std::thread([shared = m_shared, job = std::move(job), self = this] {
        const TransferResult result =
            runTransferJob(job, shared->op, *shared->monitor, *shared->snapshot, shared->folder,
                           shared->devices, shared->stop);
        // The runner joins this thread before it is destroyed, so it is alive here; a call
        // still queued when it is destroyed is dropped with it.
        QMetaObject::invokeMethod(
            self, [self, result] { self->onWorkerEnded(result); }, Qt::QueuedConnection);
    });
    return true;
}

bool TransferRunner::running() const
{
    return m_shared->running;
}

void TransferRunner::requestStop()
{
    m_shared->stop.request();
}

std::function<void()> TransferRunner::stopRequest() const
{
    return [shared = std::weak_ptr<Shared>(m_shared)] {
        if (const std::shared_ptr<Shared> s = shared.lock())
            s->stop.request();
    };
}

bool TransferRunner::stopRequested() const
{
    return m_shared->stop.requested();
}

void TransferRunner::onWorkerEnded(TransferResult result)
{
    if (m_thread.joinable())
        m_thread.join();
    m_shared->running = false;
    Q_EMIT finished(result);
}

bool TransferRunner::stopAndWait(std::chrono::milliseconds limit)
{
    if (!m_shared->running)
        return true;
    requestStop();
    bool ended = false;
    {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &TransferRunner::finished, &loop, [&] {
            ended = true;
            loop.quit();
        });
        timer.start(limit);
        loop.exec();
    }
    if (m_thread.joinable())
        m_thread.join();
    // The worker's last act was to queue its end: take it now, so that finished() is emitted
    // before this returns.
    if (m_shared->running)
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return ended;
}
