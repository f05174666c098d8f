#include "serial/SerialPort.h"

#include "core/Operator.h"
#include "serial/PreciseSleep.h"

#include <algorithm>
#include <chrono>

namespace {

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

bool SerialPort::OpenPort(const QString &portName, const QString &dcbText)
{
    // The system this comes from replaced the handle without closing an earlier one; here the
    // earlier device is released so that a port is never held twice.
    if (m_device) {
        m_device->close();
        m_device.reset();
    }
    m_portIsOpen = false;
    m_goneTold = false;
    m_portName = portName;

    std::unique_ptr<SerialDevice> device = m_factory ? m_factory(portName) : nullptr;
    if (device)
        device->setStopFlag(m_stop);
    if (!device || device->open() != DeviceError::None)
        return false;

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
        m_device->close();
        m_device.reset();
    }
    m_portIsOpen = false;
}

void SerialPort::FlushPort()
{
    if (!m_portIsOpen || !m_device)
        return;
    m_device->drain();
    noticeGone();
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
    const ModemStatus lines = status.value_or(ModemStatus{});
    m_dsrOn = lines.dsr;
    m_dcdOn = lines.dcd;
    noticeGone();
    return lines.cts;
}

QByteArray SerialPort::ReadPort()
{
    if (!m_portIsOpen || !m_device)
        return {};
    const QByteArray bytes = m_device->read(kMaxTransfer);
    if (bytes.isEmpty())
        FlushPort();
    noticeGone();
    return bytes.left(kMaxTransfer);
}

QByteArray SerialPort::ReadPort(int firstByteWithinMs)
{
    if (!m_portIsOpen || !m_device)
        return {};
    CommTimeouts quick;
    quick.readFirstByteMs = std::max(0, firstByteWithinMs);
    m_device->setTimeouts(quick);
    const QByteArray bytes = m_device->read(kMaxTransfer);
    m_device->setTimeouts(CommTimeouts{});
    noticeGone();
    return bytes.left(kMaxTransfer);
}

quint16 SerialPort::WritePort(const QByteArray &text)
{
    if (text.size() > kMaxTransfer) {
        WritePort(text.left(kMaxTransfer));
        WritePort(text.mid(kMaxTransfer));
        return 0;
    }
    return writePiece(text);
}

quint16 SerialPort::writePiece(const QByteArray &piece)
{
    if (!m_portIsOpen || !m_device)
        return 0;
    const qint64 written = m_device->write(piece);
    if (written <= 0) {
        noticeGone();
        return 0;
    }
    m_device->drain();
    noticeGone();
    return static_cast<quint16>(written);
}

void SerialPort::DelayMs(qint32 ms) const
{
    if (ms <= 0)
        return;
    auto start = std::chrono::steady_clock::now();
    if (m_portIsOpen && m_device)
        start = std::max(start, m_device->lineIdleAt());
    SleepUntil(start + std::chrono::milliseconds(ms));
}

void SerialPort::setStopFlag(const std::atomic<bool> *flag)
{
    m_stop = flag;
    if (m_device)
        m_device->setStopFlag(flag);
}

bool SerialPort::PortIsGone() const
{
    return m_portIsOpen && m_device && m_device->gone();
}

void SerialPort::noticeGone()
{
    if (m_goneTold || !m_device || !m_device->gone())
        return;
    m_goneTold = true;
    QString why = m_device->lastErrorText();
    if (why.isEmpty())
        why = QStringLiteral("the device is gone");
    m_op.tell(QStringLiteral("Connection to ") + m_portName + QStringLiteral(" lost: ") + why);
}
