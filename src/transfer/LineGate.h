#pragma once

#include "serial/ModeText.h"

#include <QtGlobal>

#include <functional>

struct TransferContext;

// The gate every send goes through: whether the control lets the PC send the next character,
// by the handshake letter of the open line. Without a letter the PC sends while CTS is on; with
// "P" the line itself holds the bytes back (the gate stays open; the driver's drain waits); with
// "X" the control's XOFF closes it and its XON opens it again (the characters of the line options,
// DC3 and DC1 by default); with "N" nothing gates. Each look shows the answer as the monitor's
// CTS label ("OK" or "KO").
//
// Made after the port is open (it reads the handshake of the open line); used on the transfer's
// own thread.
class LineGate
{
public:
    explicit LineGate(TransferContext &c);

    Handshake handshake() const { return m_handshake; }
    // True when the handshake gates on the CTS line (no letter, or "P"): a line whose CTS is off
    // with DSR or DCD off has dropped.
    bool gatesOnCts() const
    {
        return m_handshake == Handshake::NotGiven || m_handshake == Handshake::Hardware;
    }

    // Whether the control lets the PC send now; shows the answer as the CTS label.
    bool gateOpen();
    // Shows whether the control lets the PC send; only the label matters here.
    void showGate() { static_cast<void>(gateOpen()); }
    // Sleeps in the kernel while the gate is closed. A gate that has just closed is looked at
    // again within milliseconds (a control's buffer drains quickly), a gate that stays closed
    // less and less often, down to every kMaxGateWaitMs: a line held for minutes costs next to
    // no CPU. A stop ends the wait at once (the port's waits wake on it). With XON/XOFF the
    // wait ends as soon as the control sends a byte.
    void waitAtClosedGate();
    // The gate was seen open: the next closed gate is looked at soon again.
    static constexpr qint32 kFirstGateWaitMs = 2;
    static constexpr qint32 kMaxGateWaitMs = 1000;
    // How long the last wait at the closed gate slept; 0 after an open gate.
    qint32 lastGateWaitMs() const { return m_gateWaitMs; }

    // How waitUntilSent ended.
    enum class Drain
    {
        Sent,    // every byte written has left the PC
        Stopped, // stopping() said so; what is left is discarded when the port closes
        Lost,    // the port's device is gone
        Dropped, // watching for it: CTS off with DSR or DCD off (gatesOnCts() only)
    };
    // Waits until every byte written so far has left the PC (the driver's drain), showing the
    // gate meanwhile ("KO" while the control holds the line back). Asks stopping() between
    // drains, each of which is bounded by the write time-out and sees the stop flag. The one
    // wait of every transfer that must know its bytes went out: after a character the line held
    // back, and at the end of a send or of a job run.
    Drain waitUntilSent(const std::function<bool()> &stopping, bool watchDrop = false);

    // How waitForXon ended.
    enum class Start
    {
        Go,      // the control sent its XON
        Stopped, // stopping() said so
        Lost,    // the port's device is gone
        GaveWay, // the control sent data that givesWay took for its own
    };
    // A send that starts on the control's XON: sleeps in the kernel until the control sends it
    // (showing "KO" meanwhile), whatever the handshake; bytes before it are not kept, and with
    // handshake X an XOFF after it in the same read closes the gate again. stopping() is asked
    // at least every kMaxGateWaitMs. givesWay, when given, looks at the bytes that came before
    // the XON in each read: where it holds, the wait ends and the whole read is put back on the
    // port for the next reader (a control that punches a program instead of asking for one).
    Start waitForXon(const std::function<bool()> &stopping,
                     const std::function<bool(const QByteArray &)> &givesWay = {});

private:
    // The control's XON and XOFF; the last one that came decides. Other bytes the control
    // sends during a send are not kept.
    void takeFlowControl(const QByteArray &data);

    TransferContext &m_c;
    Handshake m_handshake;
    char m_xon;
    char m_xoff;
    bool m_stoppedByControl = false;
    qint32 m_gateWaitMs = 0;
};

// The pause before a transfer closes its port, so that the last characters leave the line
// (counted from the moment the line has sent the last one, see SerialPort::DelayMs).
constexpr qint32 kCloseDelayMs = 1000;

// The end of a transfer that opened the port, once it has waited for its last bytes (or gave
// up on them): the pause, then the port closed. After a stop the pause is cut short and what the
// line still holds is discarded.
void closeAfterLastBytes(TransferContext &c);
