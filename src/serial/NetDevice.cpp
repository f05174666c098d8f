#include "serial/NetDevice.h"

#include "serial/PreciseSleep.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kConnectTime = 5s;
// How long the server has to accept COM-PORT-OPTION, and to answer the frame format.
constexpr auto kNegotiationTime = 3s;
constexpr auto kFormatAnswerTime = 1s;
constexpr auto kFirstModemStateTime = 500ms;
// The modem state is asked for again when the server has said nothing for this long.
constexpr auto kModemPollInterval = 1s;
// Data received and not yet read is bounded; beyond it the socket is left unread, so that
// TCP holds the server back.
constexpr qsizetype kMaxReceived = 64 * 1024;
constexpr qsizetype kReceiveChunk = 4096;

int msUntil(Clock::time_point deadline)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

QByteArray byteValue(quint8 v)
{
    return QByteArray(1, char(v));
}

} // namespace

NetDevice::NetDevice(QString host, quint16 port) : m_host(std::move(host)), m_port(port)
{
    m_session.onData = [this](const char *bytes, qsizetype size) { m_rx.append(bytes, size); };
    m_session.onCommand = [this](quint8 command, const QByteArray &value) {
        handleCommand(command, value);
    };
}

NetDevice::~NetDevice()
{
    close();
}

DeviceError NetDevice::open()
{
    if (m_fd >= 0)
        return DeviceError::None;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const QByteArray host = m_host.toUtf8();
    const QByteArray port = QByteArray::number(m_port);
    if (::getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0 || !found)
        return DeviceError::FileNotFound;
    const Clock::time_point deadline = Clock::now() + kConnectTime;
    for (addrinfo *a = found; a && m_fd < 0; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc < 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            rc = ::poll(&p, 1, msUntil(deadline)) == 1 ? 0 : -1;
            int error = 0;
            socklen_t len = sizeof error;
            if (rc == 0 && (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0 || error))
                rc = -1;
        }
        if (rc == 0)
            m_fd = fd;
        else
            ::close(fd);
    }
    ::freeaddrinfo(found);
    if (m_fd < 0)
        return DeviceError::FileNotFound;
    int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    m_session.start();
    if (!sendQueued()) {
        close();
        return DeviceError::FileNotFound;
    }
    const Clock::time_point negotiated = Clock::now() + kNegotiationTime;
    while (!m_session.comPortAgreed() && !m_session.comPortRefused() && !m_gone &&
           Clock::now() < negotiated)
        pump(negotiated);
    if (!m_session.comPortAgreed()) {
        // Not a device server (or one without RFC 2217): nothing to open.
        close();
        return DeviceError::NotSupported;
    }
    return DeviceError::None;
}

DeviceError NetDevice::setTimeouts(const CommTimeouts &timeouts)
{
    if (m_gone || m_fd < 0)
        return DeviceError::DeviceNotConnected;
    m_timeouts = timeouts;
    return DeviceError::None;
}

DeviceError NetDevice::configure(const LineFormat &format)
{
    using namespace Rfc2217;
    if (m_gone || m_fd < 0)
        return DeviceError::DeviceNotConnected;
    m_answers = 0;
    m_baudAnswer = 0;
    m_session.queueCommand(SetBaudRate, uint32Value(quint32(format.baud)));
    m_session.queueCommand(SetDataSize, byteValue(quint8(format.dataBits)));
    m_session.queueCommand(SetParity, byteValue(parityCode(format.parity)));
    m_session.queueCommand(SetStopSize, byteValue(stopSizeCode(format.stopBits)));
    m_session.queueCommand(
        SetControl, byteValue(format.handshake == Handshake::Hardware ? FlowHardware : FlowNone));
    m_session.queueCommand(SetControl, byteValue(DtrOff));
    m_session.queueCommand(SetControl, byteValue(RtsOff));
    m_session.queueCommand(SetModemStateMask, byteValue(0xFF));
    m_session.queueCommand(NotifyModemState, QByteArray());
    m_lastPoll = Clock::now();
    if (!sendQueued())
        return DeviceError::DeviceNotConnected;

    const unsigned formatAnswers =
        (1u << SetBaudRate) | (1u << SetDataSize) | (1u << SetParity) | (1u << SetStopSize);
    const Clock::time_point answered = Clock::now() + kFormatAnswerTime;
    while ((m_answers & formatAnswers) != formatAnswers && !m_gone && Clock::now() < answered)
        pump(answered);
    if (m_gone)
        return DeviceError::DeviceNotConnected;
    // A server answers with the rate it has set; another rate means it refused ours.
    if ((m_answers & (1u << SetBaudRate)) && m_baudAnswer != 0 &&
        m_baudAnswer != quint32(format.baud))
        return DeviceError::InvalidParameter;
    const Clock::time_point stated = Clock::now() + kFirstModemStateTime;
    while (!m_modemState && !m_gone && Clock::now() < stated)
        pump(stated);
    return m_gone ? DeviceError::DeviceNotConnected : DeviceError::None;
}

void NetDevice::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool NetDevice::drain()
{
    if (m_gone || m_fd < 0)
        return false;
    if (!m_txPending.isEmpty() && !sendAll(std::exchange(m_txPending, QByteArray())))
        return false;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(m_timeouts.writeConstantMs);
    for (;;) {
        int unsent = 0;
        if (::ioctl(m_fd, SIOCOUTQNSD, &unsent) < 0 || unsent == 0)
            return true;
        if (Clock::now() >= deadline)
            return false;
        // The kernel offers no wake-up for "sent"; a short sleep keeps this off the CPU.
        SleepUntil(Clock::now() + 500us);
    }
}

bool NetDevice::setDtr(bool on)
{
    if (m_gone || m_fd < 0)
        return false;
    m_session.queueCommand(Rfc2217::SetControl, byteValue(on ? Rfc2217::DtrOn : Rfc2217::DtrOff));
    return sendQueued();
}

bool NetDevice::setRts(bool on)
{
    if (m_gone || m_fd < 0)
        return false;
    m_session.queueCommand(Rfc2217::SetControl, byteValue(on ? Rfc2217::RtsOn : Rfc2217::RtsOff));
    return sendQueued();
}

std::optional<ModemStatus> NetDevice::modemStatus()
{
    if (m_gone || m_fd < 0)
        return std::nullopt;
    pump(Clock::now());
    const Clock::time_point now = Clock::now();
    if (!m_gone && now - m_modemStateAt > kModemPollInterval &&
        now - m_lastPoll > kModemPollInterval) {
        m_lastPoll = now;
        m_session.queueCommand(Rfc2217::NotifyModemState, QByteArray());
        sendQueued();
    }
    if (m_gone || !m_modemState)
        return std::nullopt;
    return Rfc2217::modemStatusFromBits(*m_modemState);
}

QByteArray NetDevice::read(int maxBytes)
{
    if (m_fd < 0 && m_rx.isEmpty())
        return {};
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(m_timeouts.readFirstByteMs);
    while (m_rx.isEmpty() && !m_gone && Clock::now() < deadline)
        pump(deadline);
    if (m_rx.isEmpty() || maxBytes <= 0)
        return {};
    // Whatever else has come by now goes out with it.
    pump(Clock::now());
    const QByteArray bytes = m_rx.left(maxBytes);
    m_rx.remove(0, bytes.size());
    return bytes;
}

qint64 NetDevice::write(const QByteArray &data)
{
    if (m_gone || m_fd < 0)
        return -1;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(qint64(m_timeouts.writePerByteMs) * data.size() +
                                                 m_timeouts.writeConstantMs);
    if (!m_txPending.isEmpty()) {
        const QByteArray pending = std::exchange(m_txPending, QByteArray());
        if (sendRaw(pending.constData(), pending.size(), deadline) != pending.size()) {
            lose(QStringLiteral("the device server takes no data"));
            return -1;
        }
    }
    const QByteArray framed = Rfc2217::escape(data);
    const qsizetype sent = sendRaw(framed.constData(), framed.size(), deadline);
    if (sent == framed.size())
        return data.size();
    // Count the bytes that went out whole; a doubled 0xFF cut in half must be completed, or the
    // server would read the next byte as a command.
    qint64 count = 0;
    qsizetype pos = 0;
    for (const char c : data) {
        const qsizetype len = static_cast<quint8>(c) == Rfc2217::kIac ? 2 : 1;
        if (pos + len <= sent) {
            ++count;
            pos += len;
            continue;
        }
        if (pos < sent) {
            m_txPending = QByteArray(1, char(Rfc2217::kIac));
            ++count;
        }
        break;
    }
    if (m_gone && count == 0)
        return -1;
    return count;
}

bool NetDevice::pump(Clock::time_point deadline)
{
    if (m_gone || m_fd < 0)
        return false;
    if (m_rx.size() >= kMaxReceived)
        return true; // nothing is read until the caller has taken some
    pollfd p{m_fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, msUntil(deadline));
    if (ready <= 0)
        return ready == 0 || errno == EINTR;
    char buffer[kReceiveChunk];
    while (m_rx.size() < kMaxReceived) {
        const qsizetype room = std::min<qsizetype>(kReceiveChunk, kMaxReceived - m_rx.size());
        const ssize_t n = ::recv(m_fd, buffer, size_t(room), MSG_DONTWAIT);
        if (n > 0) {
            m_session.feed(buffer, n);
            if (!m_session.output().isEmpty() && !sendQueued())
                return false;
            continue;
        }
        if (n == 0) {
            lose(QStringLiteral("connection closed by the device server"));
            return false;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            break;
        lose(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

qsizetype NetDevice::sendRaw(const char *bytes, qsizetype size, Clock::time_point deadline)
{
    qsizetype sent = 0;
    while (sent < size && !m_gone && m_fd >= 0) {
        const ssize_t n =
            ::send(m_fd, bytes + sent, size_t(size - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            lose(QString::fromLocal8Bit(std::strerror(errno)));
            break;
        }
        if (Clock::now() >= deadline)
            break;
        pollfd p{m_fd, POLLOUT, 0};
        ::poll(&p, 1, msUntil(deadline));
    }
    return sent;
}

bool NetDevice::sendAll(const QByteArray &bytes)
{
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(m_timeouts.writeConstantMs);
    if (sendRaw(bytes.constData(), bytes.size(), deadline) == bytes.size())
        return true;
    if (!m_gone)
        lose(QStringLiteral("the device server takes no data"));
    return false;
}

bool NetDevice::sendQueued()
{
    const QByteArray queued = m_session.takeOutput();
    return queued.isEmpty() || sendAll(queued);
}

void NetDevice::lose(const QString &why)
{
    if (m_gone)
        return;
    m_gone = true;
    m_error = why;
    close();
}

void NetDevice::handleCommand(quint8 command, const QByteArray &value)
{
    using namespace Rfc2217;
    if (command == NotifyModemState && !value.isEmpty()) {
        m_modemState = quint8(value[0]);
        m_modemStateAt = Clock::now();
        return;
    }
    if (command == SetBaudRate)
        m_baudAnswer = uint32From(value).value_or(0);
    if (command < 32)
        m_answers |= 1u << command;
}
