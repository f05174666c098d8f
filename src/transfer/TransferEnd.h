#pragma once

#include "transfer/Transfer.h"

#include <QString>
#include <QStringList>

// The line that says how a transfer ended, the same for the command line (its end line) and
// the window (the line under the main window that stays until the next transfer): the bytes,
// the seconds, done, stopped or failed, and what the operator needs to know then: after a
// stopped reception that the target is untouched and where the data is; the notes the transfer
// left (where a replaced file went). Any thread.
struct TransferEnd
{
    TransferResult result = TransferResult::Done;
    bool receiving = false;
    qint64 bytes = 0;
    qint64 ms = 0;
    QString file;          // the file sent or the reception's target
    QString receptionData; // where a reception's data is (Temp.bin of the program's folder)
    QString stoppedBy;     // what stopped it: "Ctrl+C", "Close"
    QStringList notes;     // TransferMonitor::NoteEnd, in order

    QString text() const;
};
