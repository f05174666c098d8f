#pragma once

#include "core/ProgramFolder.h"
#include "serial/StopSignal.h"
#include "transfer/TransferMonitor.h"

#include <atomic>

class Operator;
class SerialPort;
class LiveTransferValues;

// What a send or a receive works with. The transfer runs on one thread (a worker in the window
// program, the main thread in the command line); the operator, monitor and snapshot given must
// be callable from it. stop is the flag another thread sets to stop the transfer (the monitor's
// Close, Ctrl+C, the end of the program); the same flag is handed to the port, so that its waits
// end too. Nothing but the start of the next run clears it.
struct TransferContext
{
    Operator &op;
    SerialPort &port;
    TransferMonitor &monitor;
    const LiveTransferValues &snapshot;
    ProgramFolder folder;
    const StopSignal *stop = nullptr;

    // True once a stop has been asked for through the flag.
    bool stopRequested() const { return stop && stop->requested(); }
    // What a running transfer checks between its steps: a stop asked for, or its monitor no
    // longer shown. Meaningful from ShowMonitor on.
    bool stopping() const { return stopRequested() || !monitor.MonitorVisible(); }
};

// How a transfer ended; the windows show nothing more, the command line turns it into its exit
// status.
enum class TransferResult
{
    Done,      // everything went out, or the reception ended by the quiet rule and was stored
    Stopped,   // the operator pressed Close (Ctrl+C)
    Failed,    // a message told the operator why
    Cancelled, // the operator cancelled the file dialog; or a send that waited for the control's
               // XON found it sending data instead (SendOnOpenPort), and sent nothing
};
