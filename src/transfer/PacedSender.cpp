#include "transfer/PacedSender.h"

#include "serial/SerialPort.h"
#include "transfer/Transfer.h"
#include "transfer/TransferMonitor.h"

#include <algorithm>
#include <utility>

namespace {

// A send gated by the PC's own look at CTS keeps a few characters queued ahead of the line, so
// that the line stays busy while the sender sleeps: at most kMostAhead, and it sleeps until no
// more than kRefillAt are left, then writes the next ones, each after its own look at CTS. A
// control that drops CTS gets what is queued and at most one character written just before the
// look that saw it: no more than a UART's FIFO of 16 would still send.
constexpr int kMostAhead = 14;
constexpr int kRefillAt = 12;
static_assert(kMostAhead + 1 <= 16 && kRefillAt < kMostAhead);

// With XON/XOFF on a line of this computer the control's XOFF is read before every block of
// at most this many characters, written once the line has no more than kTransmitterCharacters
// left: a control that sends XOFF gets no more than kMostAhead after it, as with CTS, at one
// wake-up per block instead of one per character. Where nothing paces the bytes (a
// pseudo-terminal) the blocks are whole pieces, as without a handshake.
constexpr int kXonXoffBlock = kMostAhead - kTransmitterCharacters;

// Over a network the PC learns of CTS late, and the device server's own UART gates on it: a
// piece goes out whole once the gate is open, and the next one only when the server's line has
// no more than this many characters left to send (reckoned from its rate). The server then
// never holds more than a piece and this, and its line stays busy across the network's delay.
constexpr int kRemoteAhead = 128;

} // namespace

PacedSender::PacedSender(TransferContext &c, qint32 delay, Options options)
    : m_c(c), m_options(std::move(options)), m_gate(c)
{
    setDelay(delay);
}

void PacedSender::setDelay(qint32 delay)
{
    m_delay = delay;
    // Where the line gates by itself or nothing gates, and over a network where the device
    // server gates on CTS, pieces go out whole, unless every character is to be followed by a
    // pause.
    const Handshake handshake = m_gate.handshake();
    m_remote = m_c.port.lineIsRemote();
    m_whole = !m_options.characterByCharacter && m_delay <= 0 &&
              (handshake == Handshake::None || handshake == Handshake::Hardware ||
               (handshake == Handshake::NotGiven && m_remote));
    // A pause after every character counts from the moment the line has sent it: nothing can
    // wait in the line then.
    m_queueAhead = !m_whole && !m_remote && handshake == Handshake::NotGiven && m_delay <= 0;
    m_xonXoffBlock = 0;
    if (!m_whole && !m_remote && !m_options.characterByCharacter && m_delay <= 0 &&
        handshake == Handshake::XonXoff)
        m_xonXoffBlock = m_c.port.linePaced() ? kXonXoffBlock : SerialPort::kMaxTransfer;
}

int PacedSender::aheadAfterNextCharacter()
{
    if (!m_queueAhead)
        return kTransmitterCharacters;
    if (++m_sinceRefill < kMostAhead - kRefillAt)
        return kMostAhead;
    m_sinceRefill = 0;
    return kRefillAt;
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
        // A write the port did not take (a time-out) is tried again.
        if (m_whole) {
            const QByteArray block =
                piece.mid(sent, std::min<qsizetype>(SerialPort::kMaxTransfer, piece.size() - sent));
            sent += m_remote ? m_c.port.WritePort(block, kRemoteAhead) : m_c.port.WritePort(block);
        } else if (m_xonXoffBlock > 0) {
            sent += m_c.port.WritePort(
                piece.mid(sent, std::min<qsizetype>(m_xonXoffBlock, piece.size() - sent)));
        } else {
            sent += m_c.port.WritePort(piece.mid(sent, 1), aheadAfterNextCharacter());
        }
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
