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

quint8 parityCode(Parity p)
{
    switch (p) {
    case Parity::None:
        return 1;
    case Parity::Odd:
        return 2;
    case Parity::Even:
        return 3;
    case Parity::Mark:
        return 4;
    case Parity::Space:
        return 5;
    }
    return 1;
}

quint8 stopCode(StopBits s)
{
    switch (s) {
    case StopBits::One:
        return 1;
    case StopBits::Two:
        return 2;
    case StopBits::OneAndHalf:
        return 3;
    }
    return 1;
}

QByteArray byteValue(quint8 v)
{
    return QByteArray(1, char(v));
}

bool acceptedOption(quint8 opt)
{
    return opt == Rfc2217::kOptionBinary || opt == Rfc2217::kOptionComPort ||
           opt == Rfc2217::kOptionSga;
}

} // namespace

NetDevice::NetDevice(QString host, quint16 port) : m_host(std::move(host)), m_port(port)
{
    m_parser.onData = [this](char byte) { m_rx.append(byte); };
    m_parser.onOption = [this](quint8 verb, quint8 opt) { handleOption(verb, opt); };
    m_parser.onSubnegotiation = [this](const QByteArray &p) { handleSubnegotiation(p); };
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

    m_we.fill(false);
    m_they.fill(false);
    m_we[Rfc2217::kOptionBinary] = m_we[Rfc2217::kOptionComPort] = true;
    m_they[Rfc2217::kOptionBinary] = m_they[Rfc2217::kOptionSga] = true;
    QByteArray hello = Rfc2217::option(Rfc2217::kWill, Rfc2217::kOptionBinary);
    hello += Rfc2217::option(Rfc2217::kDo, Rfc2217::kOptionBinary);
    hello += Rfc2217::option(Rfc2217::kDo, Rfc2217::kOptionSga);
    hello += Rfc2217::option(Rfc2217::kWill, Rfc2217::kOptionComPort);
    if (!sendAll(hello)) {
        close();
        return DeviceError::FileNotFound;
    }
    const Clock::time_point negotiated = Clock::now() + kNegotiationTime;
    while (!m_comPortAccepted && !m_comPortRefused && !m_gone && Clock::now() < negotiated)
        pump(negotiated);
    if (!m_comPortAccepted) {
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
    QByteArray out = subnegotiation(SetBaudRate, uint32Value(quint32(format.baud)));
    out += subnegotiation(SetDataSize, byteValue(quint8(format.dataBits)));
    out += subnegotiation(SetParity, byteValue(parityCode(format.parity)));
    out += subnegotiation(SetStopSize, byteValue(stopCode(format.stopBits)));
    out += subnegotiation(
        SetControl, byteValue(format.handshake == Handshake::Hardware ? FlowHardware : FlowNone));
    out += subnegotiation(SetControl, byteValue(DtrOff));
    out += subnegotiation(SetControl, byteValue(RtsOff));
    out += subnegotiation(SetModemStateMask, byteValue(0xFF));
    out += subnegotiation(NotifyModemState, QByteArray());
    m_lastPoll = Clock::now();
    if (!sendAll(out))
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
    return sendAll(Rfc2217::subnegotiation(Rfc2217::SetControl,
                                           byteValue(on ? Rfc2217::DtrOn : Rfc2217::DtrOff)));
}

bool NetDevice::setRts(bool on)
{
    if (m_gone || m_fd < 0)
        return false;
    return sendAll(Rfc2217::subnegotiation(Rfc2217::SetControl,
                                           byteValue(on ? Rfc2217::RtsOn : Rfc2217::RtsOff)));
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
        sendAll(Rfc2217::subnegotiation(Rfc2217::NotifyModemState, QByteArray()));
    }
    if (m_gone || !m_modemState)
        return std::nullopt;
    ModemStatus s;
    s.cts = *m_modemState & Rfc2217::kModemCts;
    s.dsr = *m_modemState & Rfc2217::kModemDsr;
    s.dcd = *m_modemState & Rfc2217::kModemCd;
    s.ri = *m_modemState & Rfc2217::kModemRi;
    return s;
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
            m_parser.feed(buffer, n);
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

void NetDevice::lose(const QString &why)
{
    if (m_gone)
        return;
    m_gone = true;
    m_error = why;
    close();
}

void NetDevice::handleOption(quint8 verb, quint8 opt)
{
    using namespace Rfc2217;
    QByteArray answer;
    switch (verb) {
    case kDo:
        if (opt == kOptionComPort)
            m_comPortAccepted = true;
        if (!acceptedOption(opt)) {
            answer = option(kWont, opt);
        } else if (!m_we[opt]) {
            m_we[opt] = true;
            answer = option(kWill, opt);
        }
        break;
    case kDont:
        if (opt == kOptionComPort)
            m_comPortRefused = true;
        if (m_we[opt]) {
            m_we[opt] = false;
            answer = option(kWont, opt);
        }
        break;
    case kWill:
        if (!acceptedOption(opt)) {
            answer = option(kDont, opt);
        } else if (!m_they[opt]) {
            m_they[opt] = true;
            answer = option(kDo, opt);
        }
        break;
    case kWont:
        if (m_they[opt]) {
            m_they[opt] = false;
            answer = option(kDont, opt);
        }
        break;
    default:
        break;
    }
    if (!answer.isEmpty())
        sendAll(answer);
}

void NetDevice::handleSubnegotiation(const QByteArray &payload)
{
    using namespace Rfc2217;
    if (payload.size() < 2 || quint8(payload[0]) != kOptionComPort)
        return;
    const quint8 command = quint8(payload[1]);
    const QByteArray value = payload.mid(2);
    if (command < kServerOffset)
        return;
    const quint8 answered = command - kServerOffset;
    if (answered == NotifyModemState && !value.isEmpty()) {
        m_modemState = quint8(value[0]);
        m_modemStateAt = Clock::now();
        return;
    }
    if (answered == SetBaudRate && value.size() == 4) {
        m_baudAnswer = (quint32(quint8(value[0])) << 24) | (quint32(quint8(value[1])) << 16) |
                       (quint32(quint8(value[2])) << 8) | quint32(quint8(value[3]));
    }
    if (answered < 32)
        m_answers |= 1u << answered;
}
