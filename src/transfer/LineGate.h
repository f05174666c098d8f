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
    // Sleeps in the kernel while the gate is closed, until the control opens it: with CTS, until
    // the port tells that CTS, DSR or DCD changed (a device server's notification, the UART's
    // modem-status interrupt), with XON/XOFF until the control sends a byte; at most
    // kMaxGateWaitMs, so that stopping() is asked now and then. A stop ends the wait at once (the
    // port's waits wake on it). Where the port tells no modem-line changes it looks every
    // SerialDevice::kModemLookMs, and the monitor's log says so once. Where the gate is open
    // and the line holds the bytes back anyway (handshake P with CTS on) it sleeps
    // kShortGateWaitMs.
    void waitAtClosedGate();
    static constexpr qint32 kShortGateWaitMs = 2;
    static constexpr qint32 kMaxGateWaitMs = 1000;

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
    bool m_ctsSeenOn = true; // the last look found CTS on (or the gate open without CTS)
    bool m_noEventsTold = false;
};

// The pause before a transfer closes its port, so that the last characters leave the line
// (counted from the moment the line has sent the last one, see SerialPort::DelayMs).
constexpr qint32 kCloseDelayMs = 1000;

// The end of a transfer that opened the port, once it has waited for its last bytes (or gave
// up on them): the pause, then the port closed. After a stop the pause is cut short and what the
// line still holds is discarded.
void closeAfterLastBytes(TransferContext &c);
