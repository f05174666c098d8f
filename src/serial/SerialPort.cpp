/*
 * Drives one SerialDevice at a time, made by the factory from a port name: OpenPort resets the
 * driver's state, then opens, sets the default time-outs, parses the mode text and configures, and
 * keeps the device only when every step succeeded. Reads first return bytes put back with
 * UnreadPort, then the device's, at most kMaxTransfer at a time. Writes go out in kMaxTransfer
 * pieces, each followed by a drain whose result becomes allSent(). After device calls, noticeGone
 * tells the operator once that the device vanished, and the stop signal is passed to each device
 * opened.
 */
#include "serial/SerialPort.h"

#include "core/Operator.h"

#include <algorithm>
#include <chrono>

namespace {

// For example InvalidParameter gives " Error: 87".
QString errorSuffix(DeviceError error)
{
    return QStringLiteral(" Error: ") + QString::number(static_cast<int>(error));
}

} // namespace

SerialPort::SerialPort(Operator &op, DeviceFactory factory)
    : m_op(op), m_factory(std::move(factory))
{
}

SerialPort::~SerialPort()
{
    if (m_device)
        m_device->close();
}

void SerialPort::DiscardOutput()
{
    if (m_device)
        m_device->discardOutput();
    // With the queue thrown away nothing is left waiting, so allSent() reports true again even on
    // a closed port.
    m_allSent = true;
}

bool SerialPort::OpenPort(const QString &portName, const QString &dcbText)
{
    // The system this comes from replaced the handle without closing an earlier one; here the
    // earlier device is released so that a port is never held twice.
    if (m_device) {
        m_device->close();
        m_device.reset();
    }
    // Reset before the factory runs, so a failed open leaves no stale bytes, modem status or gone
    // notice from the previous device.
    m_portIsOpen = false;
    m_unread.clear();
    m_seenStatus.reset();
    m_goneTold = false;
    m_portName = portName;

    std::unique_ptr<SerialDevice> device = m_factory ? m_factory(portName) : nullptr;
    if (device) {
        // Handed over before open(), so every call on the new device already wakes on the
        // transfer's stop.
        device->setStopSignal(m_stop);
    }
    m_openFailureText.clear();
    if (!device) {
        m_openFailureText = QStringLiteral("%1 stands for no device").arg(portName);
        return false;
    }
    if (device->open() != DeviceError::None) {
        m_openFailureText = device->openFailureText();
        return false;
    }

    // The defaults: at most 200 ms for a read's first byte, and a write of n bytes gives up after
    // n + 1000 ms.
    const DeviceError timeouts = device->setTimeouts(CommTimeouts{});
    if (timeouts != DeviceError::None) {
        m_op.tell(QStringLiteral("Unable to set timeouts for port ") + portName +
                  errorSuffix(timeouts));
        device->close();
        return false;
    }
    const std::optional<LineFormat> format = ModeText::parse(dcbText);
    if (!format) {
        m_op.tell(QStringLiteral("Unable to build Comm DCB ") + dcbText +
                  errorSuffix(DeviceError::InvalidParameter));
        device->close();
        return false;
    }
    const DeviceError state = device->configure(*format);
    if (state != DeviceError::None) {
        m_op.tell(QStringLiteral("Unable to set Comm DCB ") + dcbText + errorSuffix(state));
        device->close();
        return false;
    }
    // Only here does the driver take the device; on each earlier failure the local pointer
    // destroys it after close().
    m_device = std::move(device);
    m_format = *format;
    m_portIsOpen = true;
    return true;
}

void SerialPort::ClosePort()
{
    if (!m_portIsOpen)
        return;
    if (m_device) {
        // After a stop the operator wants nothing more on the line. Otherwise what is still
        // queued is left to go out: a complete send has waited for it already.
        if (stopRequested())
            m_device->discardOutput();
        m_device->close();
        m_device.reset();
    }
    m_portIsOpen = false;
    m_allSent = true;
}

bool SerialPort::FlushPort()
{
    if (!m_portIsOpen || !m_device)
        return false;
    m_allSent = m_device->drain();
    noticeGone();
    return m_allSent;
}

void SerialPort::RaiseLines()
{
    if (!m_portIsOpen || !m_device)
        return;
    m_device->setDtr(true);
    m_device->setRts(true);
    noticeGone();
}

void SerialPort::LowerLines()
{
    if (!m_portIsOpen || !m_device)
        return;
    m_device->setRts(false);
    m_device->setDtr(false);
    noticeGone();
}

bool SerialPort::ReadModemStatus()
{
    std::optional<ModemStatus> status;
    if (m_portIsOpen && m_device)
        status = m_device->modemStatus();
    m_seenStatus = status;
    // No status counts as all lines off, while m_seenStatus keeps "none found" for WaitModemChange
    // to compare against.
    const ModemStatus lines = status.value_or(ModemStatus{});
    m_dsrOn = lines.dsr;
    m_dcdOn = lines.dcd;
    noticeGone();
    return lines.cts;
}

SerialDevice::ModemWait SerialPort::WaitModemChange(int timeoutMs)
{
    using Wait = SerialDevice::ModemWait;
    if (!m_portIsOpen || !m_device) {
        // A closed port sleeps the whole time-out, not kModemLookMs, and reports TimedOut unless
        // stopped.
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
        return sleepUnlessStopped(m_stop, until) ? Wait::TimedOut : Wait::Stopped;
    }
    const Wait wait = m_device->waitModemChange(m_seenStatus, timeoutMs);
    noticeGone();
    return wait;
}

QByteArray SerialPort::ReadPort()
{
    if (!m_portIsOpen || !m_device)
        return {};
    // Put-back bytes are returned alone, without asking the device, so they keep their place ahead
    // of newer input.
    if (!m_unread.isEmpty())
        return takeUnread();
    const QByteArray bytes = m_device->read(kMaxTransfer);
    // Nothing came: the port is flushed, as the system this comes from did. A reception writes
    // nothing, so whether the drain gave up tells it nothing.
    if (bytes.isEmpty())
        static_cast<void>(FlushPort());
    noticeGone();
    return bytes.left(kMaxTransfer);
}

QByteArray SerialPort::ReadPort(int firstByteWithinMs)
{
    if (!m_portIsOpen || !m_device)
        return {};
    if (!m_unread.isEmpty())
        return takeUnread();
    // The short limit holds for this one read only; the defaults are restored because ReadPort()
    // relies on the 200 ms wait. The results of setTimeouts are ignored.
    CommTimeouts quick;
    quick.readFirstByteMs = std::max(0, firstByteWithinMs);
    m_device->setTimeouts(quick);
    const QByteArray bytes = m_device->read(kMaxTransfer);
    m_device->setTimeouts(CommTimeouts{});
    noticeGone();
    return bytes.left(kMaxTransfer);
}

void SerialPort::PurgeInput()
{
    m_unread.clear();
    if (!m_portIsOpen || !m_device)
        return;
    m_device->discardInput();
    // Bounded: a control that keeps sending does not hold the purge.
    constexpr int kMostReads = 64;
    // Each pass returns at most 255 bytes waiting now, so at most 64 * 255 = 16320 bytes are read
    // away.
    for (int i = 0; i < kMostReads && !ReadPort(0).isEmpty(); ++i) {
    }
    m_unread.clear();
}

void SerialPort::UnreadPort(const QByteArray &bytes)
{
    // Prepending means bytes put back later are read before those put back earlier.
    if (m_portIsOpen)
        m_unread.prepend(bytes);
}

QByteArray SerialPort::takeUnread()
{
    // For example 600 bytes put back come out as 255, 255, then 90.
    const QByteArray bytes = m_unread.left(kMaxTransfer);
    m_unread.remove(0, bytes.size());
    return bytes;
}

qint64 SerialPort::WritePort(const QByteArray &text)
{
    return writePieces(text, std::nullopt);
}

qint64 SerialPort::WritePort(const QByteArray &text, int ahead)
{
    return writePieces(text, ahead);
}

qint64 SerialPort::writePieces(const QByteArray &text, std::optional<int> ahead)
{
    qint64 total = 0;
    // For 600 bytes the pieces are 255, 255 and 90; the total includes the piece that stopped the
    // loop, so it counts exactly what the device took.
    for (qsizetype at = 0; at < text.size(); at += kMaxTransfer) {
        const QByteArray piece = text.mid(at, kMaxTransfer);
        const qint64 written = writePiece(piece, ahead);
        total += written;
        if (written < piece.size() || !m_allSent)
            break;
    }
    return total;
}

qint64 SerialPort::writePiece(const QByteArray &piece, std::optional<int> ahead)
{
    if (!m_portIsOpen || !m_device)
        return 0;
    const qint64 written = m_device->write(piece);
    // A time-out and a failure both count as 0 bytes; m_allSent keeps its earlier value.
    if (written <= 0) {
        noticeGone();
        return 0;
    }
    // A drain that gives up leaves the bytes queued: the caller learns it from allSent().
    m_allSent = ahead ? m_device->drainTo(*ahead) : m_device->drain();
    noticeGone();
    return written;
}

void SerialPort::DelayMs(qint32 ms) const
{
    if (ms <= 0)
        return;
    using Clock = std::chrono::steady_clock;
    Clock::time_point start = Clock::now();
    if (m_portIsOpen && m_device)
        start = std::max(start, m_device->lineIdleAt());
    static_cast<void>(sleepUnlessStopped(m_stop, start + std::chrono::milliseconds(ms)));
}

void SerialPort::setStopSignal(const StopSignal *stop)
{
    // Kept for devices opened later as well as given to the current one.
    m_stop = stop;
    if (m_device)
        m_device->setStopSignal(stop);
}

bool SerialPort::portIsGone() const
{
    return m_portIsOpen && m_device && m_device->gone();
}

void SerialPort::noticeGone()
{
    // m_goneTold is cleared only by OpenPort, so each opened device's loss is told once.
    if (m_goneTold || !m_device || !m_device->gone())
        return;
    m_goneTold = true;
    QString why = m_device->lastErrorText();
    if (why.isEmpty())
        why = QStringLiteral("the device is gone");
    m_op.tell(QStringLiteral("Connection to ") + m_portName + QStringLiteral(" lost: ") + why);
}
