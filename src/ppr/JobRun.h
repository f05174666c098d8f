#pragma once

#include "ppr/JobQueue.h"
#include "transfer/Transfer.h"

#include <QString>

// The character delay for the next entry from the CharDelay text: the text's number, rounded
// (halves to the even neighbour); last when the text is not a number.
qint32 nextCharDelay(const QString &text, qint32 last);

// `PprRun`: the job run of PPR mode, a job of the TransferRunner (or of runTransferJob on the
// command line's main thread). Sequential code on that thread: it waits on queue (no polling)
// until an entry waits or a stop is asked for, opens the port at the first entry (the line
// settings and the port from the snapshot) and keeps it open for every job that follows.
// A `JobMarker` is never sent: it begins a job (`SentLines`) and sets the monitor's caption to
// "Serial dialog <--> sending: PPR Job nr. " and the job's number. Every other entry is logged
// and sent with CR LF, character by character, through the send's gate (CTS, or the handshake
// letter), each character followed by the character delay (read from the snapshot for each
// entry; a text that is not a number keeps the last valid delay). The Tx counter counts every
// character written since the run began.
//
// CTS off with DSR or DCD off drops the line: the operator is asked whether to restart
// ("Terminale scollegato"); Yes and No put the job back at the head of the queue
// (requeueAfterDrop with headerCount, `HeaderCount`), so the interrupted line is sent again from
// its first character; Cancel ends the run.
//
// The run ends at a stop: the context's stop flag or the monitor's Close (seen between
// characters and at a closed gate), or queue.requestStop() (the switch-off of PPR mode; it also
// wakes the wait on an empty queue). Whoever stops the run must therefore call both
// queue.requestStop() and the runner's stop: the flag alone does not wake the wait on an empty
// queue. At the end the monitor is hidden and the port closed; entries still queued stay there.
//
// Returns Stopped after a stop, Cancelled after Cancel in the restart question, Failed when the
// line settings are wrong, the port does not open (after "COM open Error " and the port's name)
// or the port's device is lost.
TransferResult RunJobs(TransferContext &c, JobQueue &queue, qsizetype headerCount);
