#include "transfer/PacedSender.h"

#include "serial/SerialPort.h"
#include "transfer/Transfer.h"
#include "transfer/TransferMonitor.h"

#include <algorithm>
#include <utility>

PacedSender::PacedSender(TransferContext &c, qint32 delay, Options options)
    : m_c(c), m_options(std::move(options)), m_gate(c)
{
    setDelay(delay);
}

void PacedSender::setDelay(qint32 delay)
{
    m_delay = delay;
    // Where the line gates by itself or nothing gates, pieces go out whole, unless every
    // character is to be followed by a pause.
    const Handshake handshake = m_gate.handshake();
    m_whole = !m_options.characterByCharacter &&
              (handshake == Handshake::None || handshake == Handshake::Hardware) && m_delay <= 0;
}

bool PacedSender::stopping() const
{
    return m_c.stopping() || (m_options.alsoStopping && m_options.alsoStopping());
}

PacedSender::PieceEnd PacedSender::sendPiece(const QByteArray &piece, bool counted)
{
    qsizetype sent = 0;
    for (;;) {
        if (stopping())
            return PieceEnd::Stopped;
        if (m_c.port.portIsGone())
            return PieceEnd::Lost;
        if (!m_gate.gateOpen()) {
            // The gate's own look at CTS has stored DSR and DCD.
            if (m_options.watchDrop && m_gate.handshake() == Handshake::NotGiven &&
                (!m_c.port.DsrOn() || !m_c.port.DcdOn()))
                return PieceEnd::Dropped;
            m_gate.waitAtClosedGate();
            continue;
        }
        const qsizetype n =
            m_whole ? std::min<qsizetype>(SerialPort::kMaxTransfer, piece.size() - sent) : 1;
        // A write the port did not take (a time-out) is tried again.
        sent += m_c.port.WritePort(piece.mid(sent, n));
        if (counted)
            m_c.monitor.SetTxCount(m_total + sent);
        if (m_delay > 0)
            m_c.port.DelayMs(m_delay);
        // The line held the bytes back (handshake P with CTS off): nothing more is written
        // until they have left, or the line drops.
        if (!m_c.port.allSent()) {
            const PieceEnd held = heldBytesWaited();
            if (held != PieceEnd::Complete)
                return held;
        }
        if (sent >= piece.size()) {
            if (counted)
                m_total += sent;
            return PieceEnd::Complete;
        }
    }
}

PacedSender::PieceEnd PacedSender::heldBytesWaited()
{
    return ended(m_gate.waitUntilSent([this] { return stopping(); }, m_options.watchDrop));
}

PacedSender::PieceEnd PacedSender::waitUntilSent()
{
    return ended(m_gate.waitUntilSent([this] { return m_c.stopping(); }));
}

PacedSender::PieceEnd PacedSender::ended(LineGate::Drain drain)
{
    switch (drain) {
    case LineGate::Drain::Sent:
        return PieceEnd::Complete;
    case LineGate::Drain::Dropped:
        return PieceEnd::Dropped;
    case LineGate::Drain::Stopped:
        return PieceEnd::Stopped;
    case LineGate::Drain::Lost:
        break;
    }
    return PieceEnd::Lost;
}
