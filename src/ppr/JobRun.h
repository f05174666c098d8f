#pragma once

#include "ppr/JobQueue.h"
#include "transfer/Transfer.h"

#include <QString>

// `PprRun`: the job run of PPR mode, a job of the TransferRunner (or of runTransferJob on the
// command line's main thread). Sequential code on that thread: it waits on queue (no polling)
// until an entry waits, the run is to end or a stop is asked for, opens the port at the first entry
// (the line settings and the port from the snapshot) and keeps it open for every job that follows.
// A `JobMarker` is never sent: it begins a job (`SentLines`) and sets the monitor's caption to
// "Serial dialog <--> sending: PPR Job nr. " and the job's number. Every other entry is logged
// and sent with CR LF (or the line end the line options give), character by character, through
// the send's gate (CTS, or the handshake letter), each character followed by the character delay
// (read from the snapshot for each entry; a text that is not a number keeps the last valid
// delay). The Tx counter counts every
// character written since the run began.
//
// CTS off with DSR or DCD off drops the line: the operator is asked whether to restart
// ("Terminale scollegato"); Yes and No put the job back at the head of the queue
// (requeueAfterDrop: Yes the whole job, No the job without the header lines it already sent,
// which only the first job after the switch-on carries), so the interrupted line is sent again
// from its first character, and then the run waits, sleeping, until DSR and DCD are both on again:
// nothing goes out into a dropped line. A stop or the switch-off ends that wait. Cancel ends the
// run.
//
// The run ends when the queue was closed (queue.closeWhenDrained(), the command line) and every
// entry went out; at the switch-off of PPR mode (queue.requestStop(), which also wakes the wait
// on an empty queue; the line being sent is left at the next character); or at once at a stop
// (the context's stop flag or the monitor's Close, seen between characters and at a closed
// gate). The stop flag alone does not wake the wait on an empty queue: whoever sets it calls
// queue.requestStop() too. Except after a stop, the run then waits, as a send does, until the
// line has taken every byte written (showing "KO" while the control holds it back; a stop ends
// that wait and what is left is discarded), pauses and closes the port. The monitor is hidden;
// entries still queued stay there.
//
// Returns Done once a closed queue went out completely; Stopped after a stop or the switch-off;
// Cancelled after Cancel in the restart question; Failed when the line settings are wrong, the
// port does not open (after "COM open Error " and the port's name) or the port's device is lost.
TransferResult RunJobs(TransferContext &c, JobQueue &queue);
