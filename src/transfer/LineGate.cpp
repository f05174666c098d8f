/*
 * Decides, per handshake, whether the next character may go out, and waits when it may not.
 * gateOpen looks once and records m_ctsSeenOn. waitAtClosedGate uses that to choose between a
 * short sleep and a wait for a modem-line change. With XON/XOFF, the bytes read in both places go
 * to takeFlowControl, which keeps m_stoppedByControl. waitUntilSent repeats drain, look and wait;
 * waitForXon reads until the XON byte arrives.
 */
#include "transfer/LineGate.h"

#include "serial/SerialPort.h"
#include "transfer/Transfer.h"
#include "transfer/TransferMonitor.h"
#include "transfer/LiveTransferValues.h"

#include <algorithm>

LineGate::LineGate(TransferContext &c) : m_c(c), m_handshake(c.port.handshake())
{
    const LineHabits habits = c.snapshot.values().habits;
    m_xon = habits.xon;
    m_xoff = habits.xoff;
}

bool LineGate::gateOpen()
{
    bool open = true;
    bool shownOn = true;
    switch (m_handshake) {
    case Handshake::NotGiven:
        // No letter: CTS both opens the gate and sets the label.
        open = shownOn = m_c.port.ReadModemStatus();
        break;
    case Handshake::Hardware:
        // Handshake P: the gate stays open and CTS only sets the label, since the line itself
        // holds the bytes back.
        shownOn = m_c.port.ReadModemStatus();
        break;
    case Handshake::XonXoff:
        // A read with a time-out of 0 takes in any XON or XOFF that has already come.
        takeFlowControl(m_c.port.ReadPort(0));
        open = shownOn = !m_stoppedByControl;
        break;
    case Handshake::None:
        break;
    }
    m_c.monitor.SetCtsState(shownOn ? QStringLiteral("OK") : QStringLiteral("KO"));
    m_ctsSeenOn = shownOn;
    return open;
}

void LineGate::waitAtClosedGate()
{
    if (m_handshake == Handshake::XonXoff) {
        // The read returns with the control's next byte.
        takeFlowControl(m_c.port.ReadPort(kMaxGateWaitMs));
        return;
    }
    // With CTS seen on (handshake P, or CTS back on without a letter) or with handshake N, CTS is
    // not what holds the send, so only a short sleep follows.
    if (m_ctsSeenOn || m_handshake == Handshake::None) {
        m_c.port.DelayMs(kShortGateWaitMs);
        return;
    }
    // The notice goes to the log once per LineGate, however often the port answers NoEvents.
    if (m_c.port.WaitModemChange(kMaxGateWaitMs) == SerialDevice::ModemWait::NoEvents &&
        !m_noEventsTold) {
        m_noEventsTold = true;
        m_c.monitor.LogLine(QByteArrayLiteral("(The port does not report changes of CTS, DSR and "
                                              "DCD: they are looked at every ") +
                            QByteArray::number(SerialDevice::kModemLookMs) +
                            QByteArrayLiteral(" ms.)"));
    }
}

LineGate::Drain LineGate::waitUntilSent(const std::function<bool()> &stopping, bool watchDrop)
{
    for (;;) {
        if (m_c.port.FlushPort())
            return Drain::Sent;
        if (m_c.port.portIsGone())
            return Drain::Lost;
        if (stopping())
            return Drain::Stopped;
        // Only with watchDrop and a CTS handshake: CTS off together with DSR or DCD off counts as
        // a dropped line, while CTS off alone is a held line that is waited out.
        if (watchDrop && gatesOnCts() && !m_c.port.ReadModemStatus() &&
            (!m_c.port.DsrOn() || !m_c.port.DcdOn()))
            return Drain::Dropped;
        // A device whose drain gives up at once must not make this spin.
        showGate();
        waitAtClosedGate();
    }
}

LineGate::Start LineGate::waitForXon(const std::function<bool()> &stopping,
                                     const std::function<bool(const QByteArray &)> &givesWay)
{
    m_c.monitor.SetCtsState(QStringLiteral("KO"));
    for (;;) {
        const QByteArray data = m_c.port.ReadPort(kMaxGateWaitMs);
        const qsizetype at = data.indexOf(m_xon);
        // givesWay sees only the bytes before the XON, or the whole read when none came; when it
        // holds, the entire read, XON included, is put back.
        if (givesWay && givesWay(data.left(at >= 0 ? at : data.size()))) {
            m_c.port.UnreadPort(data);
            return Start::GaveWay;
        }
        // Bytes before the XON are dropped. With X the bytes after it are scanned, so an XOFF in
        // the same read closes the gate again.
        if (at >= 0) {
            m_stoppedByControl = false;
            if (m_handshake == Handshake::XonXoff)
                takeFlowControl(data.mid(at + 1));
            return Start::Go;
        }
        // Checked after the data, so an XON in the last read before a loss or a stop still starts
        // the send.
        if (m_c.port.portIsGone())
            return Start::Lost;
        if (stopping())
            return Start::Stopped;
    }
}

void closeAfterLastBytes(TransferContext &c)
{
    c.port.DelayMs(kCloseDelayMs);
    c.port.ClosePort();
}

void LineGate::takeFlowControl(const QByteArray &data)
{
    // The last XON or XOFF in the data decides: XOFF then XON leaves the gate open.
    for (char ch : data) {
        if (ch == m_xoff)
            m_stoppedByControl = true;
        else if (ch == m_xon)
            m_stoppedByControl = false;
    }
}
