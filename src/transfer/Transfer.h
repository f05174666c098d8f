#pragma once

#include "core/ProgramFolder.h"

class Operator;
class SerialPort;
class TransferMonitor;
class TransferSnapshot;

// What a send or a receive works with. The transfer runs on one thread (a worker in the window
// program, the main thread in the command line); the operator, monitor and snapshot given must
// be callable from it.
struct TransferContext
{
    Operator &op;
    SerialPort &port;
    TransferMonitor &monitor;
    const TransferSnapshot &snapshot;
    ProgramFolder folder;
};

// How a transfer ended; the windows show nothing more, the command line turns it into its exit
// status.
enum class TransferResult
{
    Done,      // everything went out, or the reception ended by the quiet rule and was stored
    Stopped,   // the operator pressed Close (Ctrl+C)
    Failed,    // a message told the operator why
    Cancelled, // the operator cancelled the file dialog
};
