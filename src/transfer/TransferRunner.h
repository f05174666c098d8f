#pragma once

#include "core/ProgramFolder.h"
#include "serial/SerialPort.h"
#include "transfer/Transfer.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

class Operator;
class TransferMonitor;
class LiveTransferValues;

// A transfer job: a send, a receive, a job run. It works through the context it is given and
// returns how it ended.
using TransferJob = std::function<TransferResult(TransferContext &)>;

// Runs a job where it is called: makes the serial driver (with the stop flag handed to it and to
// every device it opens) and the context, runs the job, and closes the port whatever the job
// left open. The command line calls it on its main thread; TransferRunner calls it on its
// worker. The references must stay valid until it returns.
TransferResult runTransferJob(const TransferJob &job, Operator &op, TransferMonitor &monitor,
                              const LiveTransferValues &snapshot, const ProgramFolder &folder,
                              const DeviceFactory &devices, const StopSignal &stop);

// Runs one transfer job at a time on a worker thread of its own, for the window program: the
// window thread starts it, asks it to stop, and learns of its end through finished(). Owns the
// worker thread and the stop flag; the worker holds shared ownership of everything it uses (the
// monitor, the snapshot, the devices, the flag), so that nothing it touches dies before it. The
// thread is never detached: the destructor asks the job to stop and joins it. The operator
// given must outlive the runner; questions a worker asks while the program ends must be
// answered (QtOperator::refuseQuestions), or the join waits for them.
//
// The stop flag is set by requestStop() (the monitor's Close, the end of the program) and
// cleared only by the start of the next job. Every wait of a job looks at it (through the
// context, the driver and the devices) wakes on it, so a stop is seen at once.
//
// Window thread only, except requestStop() and stopRequested(), which any thread may call.
class TransferRunner : public QObject
{
    Q_OBJECT
public:
    TransferRunner(Operator &op, std::shared_ptr<TransferMonitor> monitor,
                   std::shared_ptr<const LiveTransferValues> snapshot, ProgramFolder folder,
                   DeviceFactory devices, QObject *parent = nullptr);
    ~TransferRunner() override;
    TransferRunner(const TransferRunner &) = delete;
    TransferRunner &operator=(const TransferRunner &) = delete;

    // Runs job on a new worker with the stop flag cleared; false (and nothing done) while a job
    // runs.
    bool start(TransferJob job);
    // True from start() until finished() is emitted.
    bool running() const;

    void requestStop();
    bool stopRequested() const;
    // requestStop() as a call to hand out (the monitor's Close): it may outlive the runner and
    // then does nothing.
    std::function<void()> stopRequest() const;

    // The end of the program: asks the job to stop, waits for its end on a local event loop
    // (queued calls to this thread are handled meanwhile) for at most limit, then joins the
    // worker. True when the job ended within the limit (or none ran).
    bool stopAndWait(std::chrono::milliseconds limit);

Q_SIGNALS:
    // The job has ended and its worker has been joined; result is what the job returned.
    void finished(TransferResult result);

private:
    struct Shared;

    // Queued from the worker once the job has returned.
    void onWorkerEnded(TransferResult result);

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};
