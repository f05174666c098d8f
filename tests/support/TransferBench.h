#pragma once

#include "core/ProgramFolder.h"
#include "serial/SerialPort.h"
#include "serial/StopSignal.h"
#include "support/RecordingMonitor.h"
#include "support/ScriptedOperator.h"
#include "transfer/LiveTransferValues.h"
#include "transfer/Transfer.h"

#include <QString>
#include <QTemporaryDir>

// What a transfer test runs a send, a reception or a job run on: a temporary program folder,
// a scripted operator, the stop signal, the serial driver over the devices the test hands out,
// the values the transfer starts with (the port text and line settings given) and a monitor.
// The device factory is called only when the transfer opens its port, so it may use members of
// the test's own bench that derives from this one. One thread builds it; the transfer runs on
// one thread at a time.
template <typename Monitor = RecordingMonitor, typename Op = ScriptedOperator> struct TransferBench
{
    TransferBench(DeviceFactory devices, const QString &portText, const QString &settings)
        : folder(dir.path(), QStringLiteral("dorvane")), port(op, std::move(devices))
    {
        LiveTransferValues::Values v;
        v.port = portText;
        v.settings = settings;
        v.folder = dir.path();
        snapshot.setValues(v);
        port.setStopSignal(&stop);
    }
    TransferBench(const TransferBench &) = delete;
    TransferBench &operator=(const TransferBench &) = delete;

    TransferContext context()
    {
        return TransferContext{op, port, monitor, snapshot, folder, &stop};
    }

    QTemporaryDir dir;
    Op op;
    StopSignal stop;
    ProgramFolder folder;
    SerialPort port;
    LiveTransferValues snapshot;
    Monitor monitor;
};
