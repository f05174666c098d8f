#pragma once

#include "transfer/LineGate.h"

#include <QByteArray>
#include <QtGlobal>

#include <functional>

struct TransferContext;

// The one gate-and-write loop of every send (a file, a job run's lines, the server's answers):
// each piece passes the line's gate (LineGate) and goes out character by character, each
// followed by the character delay, or in blocks where the line wants whole pieces. Without a
// delay, a send gated by CTS keeps a few characters queued ahead of the line (see
// kMostAhead), so that the line stays busy while the sender sleeps; over a network device the
// pieces go out whole, the device server gating on CTS, each when the server's line is nearly
// through the one before (see kRemoteAhead). With XON/XOFF on a line of this computer pieces go
// out in short blocks, the control's XOFF read before each (see kXonXoffBlock). A piece is
// complete once every byte of it went out; bytes the line held back (handshake P, CTS off) are
// waited for before anything more is written. A counted piece moves the monitor's transmitted
// count; an uncounted one (the footer) does not.
//
// Made after the port is open (the gate reads the handshake of the open line); used on the
// transfer's own thread.
class PacedSender
{
public:
    // How a piece, or the wait for the last bytes, ended.
    enum class PieceEnd
    {
        Complete, // every byte of it went out (or, for waitUntilSent, left the PC)
        Stopped,  // a stop: the rest is not sent; what the PC still holds is discarded at close
        Lost,     // the port's device is gone
        Dropped,  // the line dropped: CTS off with DSR or DCD off (only when watched)
    };

    struct Options
    {
        // Every piece goes out character by character, whatever the handshake (the job run).
        bool characterByCharacter = false;
        // A closed gate with DSR or DCD off ends the piece as Dropped (the job run's restart).
        bool watchDrop = false;
        // A stop beyond the context's own (the switch-off of PPR mode); asked between
        // characters and while the line holds bytes back, not by waitUntilSent.
        std::function<bool()> alsoStopping;
    };

    PacedSender(TransferContext &c, qint32 delay, Options options);
    PacedSender(TransferContext &c, qint32 delay) : PacedSender(c, delay, Options{}) {}

    // The pause after each character, in milliseconds (0: none); read again for every piece.
    void setDelay(qint32 delay);
    // True when pieces go out whole, or in blocks of their own, so that a caller may join short
    // ones into blocks.
    bool wholePieces() const { return m_whole || m_xonXoffBlock > 0; }
    // Bytes of the counted pieces sent completely so far.
    qint64 total() const { return m_total; }

    // Whether the control lets the PC send now (shown as the CTS label); the wait at a closed
    // gate, sleeping.
    bool gateOpen() { return m_gate.gateOpen(); }
    void waitAtClosedGate() { m_gate.waitAtClosedGate(); }

    // Sends piece through the gate. Ends when every byte of it went out, at a stop, when the
    // port is lost, or (watchDrop) when the line drops; an interrupted piece does not add to
    // the total.
    PieceEnd sendPiece(const QByteArray &piece, bool counted = true);

    // Waits until every byte written has left the PC, showing the gate meanwhile ("KO" while
    // the control holds the line back). Only the context's stop cuts it short; the line's drop
    // is not watched here.
    PieceEnd waitUntilSent();

private:
    bool stopping() const;
    // How many characters may still be queued ahead of the line once the next one is written.
    int aheadAfterNextCharacter();
    PieceEnd heldBytesWaited();
    static PieceEnd ended(LineGate::Drain drain);

    TransferContext &m_c;
    Options m_options;
    LineGate m_gate;
    qint32 m_delay = 0;
    bool m_whole = false;
    bool m_remote = false;
    bool m_queueAhead = false;
    // Characters per block with XON/XOFF on a line of this computer; 0: per character.
    int m_xonXoffBlock = 0;
    int m_sinceRefill = 0;
    qint64 m_total = 0;
};
