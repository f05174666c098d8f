#pragma once

#include "transfer/Transfer.h"

#include <QList>
#include <QString>

#include <functional>

// Receives what the control sends into a file: the line-settings check, the save dialog when
// path is empty, "Temp.bin" of the program's folder emptied, the port opened and DTR and RTS
// raised; everything that comes is collected in the temporary file (ASCII mode: zero bytes
// dropped, storing between the header and the footer, lines stored with CR LF; binary mode:
// the bytes unchanged) until the line has been quiet for three seconds after the last data
// (before the first data it waits without limit). Only then is the target replaced, by a
// complete copy written beside it that takes its name once the old target has been set aside
// (the trash, else a backup name beside it; the monitor's end note says where); when that fails
// the operator is told that the data is in the temporary file, and the old target stays as it
// was. Close (Ctrl+C)
// ends the reception at once and leaves the target untouched.
//
// The temporary file is held by this reception alone, from before it is emptied until the
// target has been replaced: a second reception into the same program folder (another window,
// another `dorvane receive`) is refused and changes nothing.
//
// Blocking; runs on the transfer's thread.
TransferResult ReceiveFile(TransferContext &c, const QString &path);

class ReceptionTempFile;

// What one reception on an open port brought.
struct Reception
{
    qint64 bytes = 0;         // read from the line
    bool dataCame = false;    // at least one byte came
    bool lost = false;        // the port vanished (told to the operator by the driver)
    bool writeFailed = false; // the temporary file could not take the data
    QString writeError;       // why, in the system's words
    // What was received and is still to be written, from the write that failed on: the file
    // holds the data before it.
    QByteArray unwritten;
    qint64 dropped = 0;      // bytes the device had to drop: the data is incomplete
    qint64 droppedTotal = 0; // the device's count since the port opened, for the next call
    // Where in the reception file a footer ended a program (ASCII mode): the file's size after
    // the line the footer cut, in order.
    QList<qint64> programEnds;
    // Ended by the quiet rule, or at the line that closed the program (no stop, no loss, no
    // write failure).
    bool quiet = false;
    bool programClosed = false; // ended at the line that closed the program (EndAtPercent)
    qint64 activeMs = 0;        // from the first data to the last
};

// The reception proper, on a port that is open with DTR and RTS raised: collects what comes
// into temp (ASCII mode by the header, footer and line rules; binary mode unchanged), the
// received count and the lines shown on the monitor, until the line has been quiet for kQuietMs
// after the last data; before the first data it waits without limit. With the EndAtPercent line
// option it ends as soon as the program has closed: at its closing "%" (ProgramEndWatch), of
// which only the program and the closing "%"'s line end are stored, whatever follows it in the
// same read; at the first read that brings nothing after a closing "%"; or (ASCII mode) after
// the read that brought the footer. With waitForClosingPercent as well, once the program's
// opening "%" has come the quiet rule no longer ends it: it waits for the closing "%" without
// limit, as before the first data, until a stop (an operator's reception; the server, which
// must not hold a machine for ever, keeps the quiet rule). A stop, a lost port or a failed
// write end it early. The port stays open. Shared by ReceiveFile and the DNC server.
// Before the first data each read waits idleReadMs when above 0 (a server listening on an idle
// port, which must look round now and then), otherwise kIdleReadMs, never longer than the monitor
// asks (lookAgainWithinMs); later reads follow the reception's rule.
// droppedBefore is the device's count of dropped bytes at the end of the last reception on this
// port (droppedTotal), so that only the bytes dropped since then count for this one.
// A write that fails ends the reception, unless onWriteFailed is given (the DNC server, whose
// control may not stop): it is called once, at the failure, and the reception goes on by its
// rules, collecting what comes in memory (unwritten) until it ends, at most kMostHeldBytes;
// past that the port is no longer read, and what the control sends meanwhile waits in the line.
Reception CollectReception(TransferContext &c, ReceptionTempFile &temp, bool ascii,
                           int idleReadMs = 0, qint64 droppedBefore = 0,
                           bool waitForClosingPercent = false,
                           const std::function<void()> &onWriteFailed = {});

// What a reception whose file takes nothing holds in memory at the most.
constexpr qsizetype kMostHeldBytes = 16 * 1024 * 1024;

// How long a read on an idle port waits for the first data when nothing asks for sooner: the
// stop wakes the read at once, and a pulled adapter or a lost connection end it, so a reception
// that waits costs one wake-up a minute.
constexpr int kIdleReadMs = 60000;

// How long the line must stay quiet after the last data for a reception to end.
constexpr int kQuietMs = 3000;
