#pragma once

#include "core/AtomicFile.h"
#include "core/ProgramFolder.h"
#include "serve/MachineStatus.h"
#include "serve/ReceivedPrograms.h"
#include "serve/ServeConfig.h"
#include "transfer/ReceiveFile.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

enum class TransferResult;
class ReceptionTempFile;
class ServeLog;
class StopSignal;
class StoreQueue;

// Serves one machine of the DNC server on a thread of its own: keeps the machine's port open
// with DTR and RTS raised, receives what the control punches out with the reception rules of
// the window, stores each program of a reception under its own name (the old file of that name
// moved to Backup/ first), answers a request "(LOAD NAME)" by sending the program with the send
// rules of the window (from a block when asked), and logs every transfer. Nothing received is
// lost: what cannot be stored, and the unfinished program of a reception that a stop or a lost
// port cut short, stay in a file of their own in Serve/ that the log names. A port that cannot
// be opened, or that vanishes, is tried again every retry interval; a stop (Ctrl+C) ends the
// thread within about 100 ms of the current step, after the programs completed so far are
// stored, leaving no half file among the programs.
//
// Only whole programs are stored: one that opened with a "%" line and has no closing "%" when
// its reception ends (quiet, a lost line, a stop) replaces nothing and is kept. A reception file
// that will not take what comes (a full disk) holds the machine with DTR and RTS low, the bytes
// not written held, until it takes them; what the control sends meanwhile is no program of
// its own. What a run that did not end cleanly (SIGKILL, a power cut) left in Serve/ is stored
// or kept at the next start, before the port is opened.
//
// Its status (state, transfer under way, last transfer) can be looked at from any thread, and a
// send can be queued there: the machine sends it, as it answers a request, once it listens and
// no byte of a reception has come.
//
// The thread is never detached: the destructor asks nothing, it joins; stop must be set first
// (or be set by a signal) for the join to end.
class MachineServer
{
public:
    static constexpr std::chrono::milliseconds kRetryInterval{3000};

    // store runs the stores of the machine's receptions (shared by every machine of the
    // server); it must outlive the machine and be finished only after the machine's thread
    // has ended.
    // files makes the writes of the reception file (a test makes them fail on purpose).
    MachineServer(MachineConfig machine, ServeLog &log, ProgramFolder folder, StoreQueue &store,
                  const StopSignal &stop, std::chrono::milliseconds retryInterval = kRetryInterval,
                  AtomicFile::System &files = AtomicFile::System::real());
    ~MachineServer();
    MachineServer(const MachineServer &) = delete;
    MachineServer &operator=(const MachineServer &) = delete;

    void start();
    void join();

    const MachineConfig &machine() const { return m_machine; }
    // What the machine is doing, and the send queued for it; any thread.
    MachineStatusBoard &status() { return m_status; }
    // The file a reception of this machine collects in: in the folder Serve of the program's
    // folder, so that the machines' folders hold programs only.
    QString receptionPath() const;
    // Stores, by the rules of a reception cut short, what an earlier run of the server left of
    // this machine's receptions in Serve/ (its reception file, receptions waiting for their
    // store), and keeps the rest under a name of its own; each is logged. Before start(), on
    // the store queue's thread (the caller waits): nothing in those files is emptied first.
    void recoverLeftovers();

private:
    struct Session;
    // A reception handed to the store queue.
    struct StoreJob
    {
        QString path; // the file it is in
        Reception got;
        ReceptionPrograms split;
        bool recovered = false; // left by a run that did not end cleanly
        // It came after a program lost its end (the line went quiet, a stop, a lost port, a write
        // failure): what comes before its first program that opens with a "%" line may be the
        // rest of that program.
        bool afterCut = false;
    };

    void run();
    // Serves the open port until it is lost (false) or a stop (true).
    bool serveOpenPort(Session &s);
    // Answers the request of a reception, and hands it to the store queue, which stores its
    // programs and keeps what could not be stored (or was cut short) in a file of its own that
    // the log names. The port is read again as soon as this returns.
    // afterCut: see StoreJob. True when the reception ends inside a program (its last program
    // is not complete).
    bool handleReception(Session &s, const Reception &got, bool afterCut);
    // The reception file did not take what came (tellHold has said why): with DTR and RTS
    // low, reading nothing, tries every retry interval to write what is held. True when a stop
    // came first (what is held then stays in got.unwritten).
    bool holdUnwritten(Session &s, ReceptionTempFile &temp, Reception &got);
    // The machine is down while its reception file takes nothing: said once, with why.
    void tellHold(const ReceptionTempFile &temp, const QString &why);
    // The store queue's part of a reception: stores its programs, removes the file or keeps it
    // under a name of its own. Runs on the store queue's thread.
    void storeReception(const StoreJob &job);
    // Stores one program of the reception file at path; empty when done, else why not.
    QString storeProgram(const QString &path, const ReceivedProgram &p, double secs,
                         bool recovered);
    // Where a stop that cut a program leaves word of it for the next start.
    QString cutMarkPath() const;
    // The machine's name as it goes into the names of the server's own files.
    QString machineTag() const;
    // askedBy: who asked when it was not the control ("the web view (ADDRESS)").
    void answerRequest(Session &s, const QString &name, std::optional<qint64> fromBlock,
                       qint64 requestBytes, const QString &askedBy = {});
    // Sends the program queued for the machine, if one is.
    void serveQueuedSend(Session &s);
    // Answers a request that cannot be served with the short "NOT FOUND" program.
    void answerNotFound(Session &s, const QString &asked, qint64 requestBytes,
                        const QString &problem);
    // Sends path over the open port; false when the port was lost. outcome: how the send
    // ended.
    bool sendProgram(Session &s, const QString &path, const QString &shownName,
                     const std::function<bool(qsizetype)> &keepLine,
                     TransferResult *outcome = nullptr);

    MachineConfig m_machine;
    ServeLog &m_log;
    ProgramFolder m_folder;
    StoreQueue &m_store;
    const StopSignal &m_stop;
    std::chrono::milliseconds m_retry;
    AtomicFile::System &m_files;
    // The last reception ended inside a program, which lost its end: the next one may begin
    // with the rest of it. Set by recoverLeftovers (an unclean stop, or the mark a stop left),
    // then by the machine's thread.
    bool m_afterCut = false;
    MachineStatusBoard m_status;
    std::thread m_thread;
};
