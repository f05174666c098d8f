#include "sim/SimServer.h"

#include <QHostAddress>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The client's data is read only while the line has less than this much still to carry; TCP
// holds a faster client back.
constexpr auto kLineBacklog = 50ms;
// Paced output is sent in batches at least this far apart.
constexpr auto kOutputBatch = 1ms;
// Framed output held for a client that does not read; beyond it the client is dropped.
constexpr qsizetype kMaxOutput = 1024 * 1024;
constexpr qsizetype kChunk = 4096;
// SET-PARITY codes 1 to 5.
constexpr Parity kParities[] = {Parity::None, Parity::Odd, Parity::Even, Parity::Mark,
                                Parity::Space};

quint8 modemBits(const ModemStatus &s)
{
    quint8 bits = 0;
    if (s.cts)
        bits |= Rfc2217::kModemCts;
    if (s.dsr)
        bits |= Rfc2217::kModemDsr;
    if (s.dcd)
        bits |= Rfc2217::kModemCd;
    if (s.ri)
        bits |= Rfc2217::kModemRi;
    return bits;
}

quint32 readUint32(const QByteArray &v)
{
    return (quint32(quint8(v[0])) << 24) | (quint32(quint8(v[1])) << 16) |
           (quint32(quint8(v[2])) << 8) | quint32(quint8(v[3]));
}

} // namespace

SimServer::SimServer(std::shared_ptr<SimulatedControl> control, bool notifyChanges)
    : m_control(std::move(control)), m_notifyChanges(notifyChanges)
{
    m_parser.onData = [this](char byte) { m_in.append(byte); };
    m_parser.onOption = [this](quint8 verb, quint8 opt) { handleOption(verb, opt); };
    m_parser.onSubnegotiation = [this](const QByteArray &p) { handleSubnegotiation(p); };
}

SimServer::~SimServer()
{
    dropClient();
    if (m_listen >= 0)
        ::close(m_listen);
}

bool SimServer::listen(const QString &host, quint16 port, QString *error)
{
    QHostAddress address;
    if (!address.setAddress(host)) {
        *error = QStringLiteral("not an address: %1").arg(host);
        return false;
    }
    sockaddr_storage storage{};
    socklen_t len = 0;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        const Q_IPV6ADDR raw = address.toIPv6Address();
        std::memcpy(&a->sin6_addr, &raw, sizeof raw);
        len = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(address.toIPv4Address());
        len = sizeof *a;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&storage), len) < 0 || ::listen(fd, 4) < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t boundLen = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &boundLen);
    m_port = bound.ss_family == AF_INET6
                 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port)
                 : ntohs(reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    m_host = address.protocol() == QAbstractSocket::IPv6Protocol
                 ? QStringLiteral("[%1]").arg(address.toString())
                 : address.toString();
    m_listen = fd;
    return true;
}

QString SimServer::url() const
{
    return QStringLiteral("rfc2217://%1:%2").arg(m_host).arg(m_port);
}

void SimServer::run(const std::atomic_bool &stop)
{
    while (!stop.load()) {
        const Clock::time_point now = Clock::now();
        bool lineFull = false;
        Clock::time_point wake = Clock::time_point::max();
        if (m_client >= 0) {
            const QByteArray due = m_control->read(int(kChunk), now);
            if (!due.isEmpty())
                m_out += Rfc2217::escape(due);
            notifyModemState(false);
            flush();
        }
        if (m_client >= 0) {
            const Clock::time_point lineFree = m_control->transmitterFreeAt();
            lineFull = lineFree > now + kLineBacklog;
            if (lineFull)
                wake = lineFree - kLineBacklog;
            wake = std::min(wake, std::max(m_control->nextChange(), now + kOutputBatch));
        }
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_client, 0, 0}};
        if (m_client >= 0) {
            fds[1].events = short((lineFull ? 0 : POLLIN) | (m_out.isEmpty() ? 0 : POLLOUT));
        }
        timespec timeout{};
        timespec *timeoutPtr = nullptr;
        if (wake != Clock::time_point::max()) {
            const auto left = std::max<Clock::duration>(wake - Clock::now(), Clock::duration{});
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
            timeout.tv_sec = time_t(secs.count());
            timeout.tv_nsec = long(std::chrono::nanoseconds(left - secs).count());
            timeoutPtr = &timeout;
        }
        const int ready = ::ppoll(fds, m_client >= 0 ? 2 : 1, timeoutPtr, nullptr);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The client first: one that has just gone frees the line for a new one.
        if (m_client >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            receive();
        if (fds[0].revents & POLLIN)
            accept();
    }
}

void SimServer::accept()
{
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    if (m_client >= 0) {
        // The client may have closed while its data still waits to be read.
        char byte = 0;
        const ssize_t n = ::recv(m_client, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            dropClient();
    }
    if (m_client >= 0 || !m_control->attach()) {
        // The line is taken: the second opener fails, it never shares the data.
        ::close(fd);
        return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_client = fd;
    m_parser = Rfc2217::Parser();
    m_parser.onData = [this](char byte) { m_in.append(byte); };
    m_parser.onOption = [this](quint8 verb, quint8 opt) { handleOption(verb, opt); };
    m_parser.onSubnegotiation = [this](const QByteArray &p) { handleSubnegotiation(p); };
    m_in.clear();
    m_out.clear();
    m_we.fill(false);
    m_they.fill(false);
    m_comPort = false;
    m_modemMask = 0xFF;
    m_lastModem.reset();
    m_flow = Rfc2217::FlowNone;
}

void SimServer::dropClient()
{
    if (m_client < 0)
        return;
    ::close(m_client);
    m_client = -1;
    m_control->detach();
}

void SimServer::receive()
{
    char buffer[kChunk];
    const ssize_t n = ::recv(m_client, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        dropClient();
        return;
    }
    if (n < 0)
        return;
    m_in.clear();
    m_parser.feed(buffer, n);
    if (!m_in.isEmpty())
        m_control->write(m_in, Clock::now());
    flush();
}

void SimServer::flush()
{
    while (m_client >= 0 && !m_out.isEmpty()) {
        const ssize_t n =
            ::send(m_client, m_out.constData(), size_t(m_out.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_out.remove(0, n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (m_out.size() > kMaxOutput)
                dropClient();
            return;
        }
        dropClient();
        return;
    }
}

void SimServer::handleOption(quint8 verb, quint8 opt)
{
    using namespace Rfc2217;
    const bool known = opt == kOptionBinary || opt == kOptionSga || opt == kOptionComPort;
    switch (verb) {
    case kWill:
        if (!known) {
            m_out += option(kDont, opt);
        } else if (!m_they[opt]) {
            m_they[opt] = true;
            m_out += option(kDo, opt);
        }
        break;
    case kWont:
        if (m_they[opt]) {
            m_they[opt] = false;
            m_out += option(kDont, opt);
        }
        break;
    case kDo:
        if (!known) {
            m_out += option(kWont, opt);
        } else if (!m_we[opt]) {
            m_we[opt] = true;
            m_out += option(kWill, opt);
        }
        break;
    case kDont:
        if (m_we[opt]) {
            m_we[opt] = false;
            m_out += option(kWont, opt);
        }
        break;
    default:
        break;
    }
    if (opt == kOptionComPort && (m_they[opt] || m_we[opt]) && !m_comPort) {
        m_comPort = true;
        if (m_notifyChanges)
            notifyModemState(true);
    }
}

void SimServer::answer(quint8 command, const QByteArray &value)
{
    m_out += Rfc2217::subnegotiation(quint8(command + Rfc2217::kServerOffset), value);
}

void SimServer::handleSubnegotiation(const QByteArray &payload)
{
    using namespace Rfc2217;
    if (payload.size() < 2 || quint8(payload[0]) != kOptionComPort)
        return;
    const quint8 command = quint8(payload[1]);
    const QByteArray value = payload.mid(2);
    LineFormat format = m_control->format();
    const quint8 v = value.isEmpty() ? 0 : quint8(value[0]);
    switch (command) {
    case Signature:
        if (value.isEmpty())
            answer(Signature, QByteArrayLiteral("Dorvane simulated control"));
        break;
    case SetBaudRate:
        if (value.size() == 4 && readUint32(value) != 0 && readUint32(value) <= 0x7FFFFFFF) {
            format.baud = qint32(readUint32(value));
            m_control->setFormat(format);
        }
        answer(SetBaudRate, uint32Value(quint32(format.baud)));
        break;
    case SetDataSize:
        if (v >= 5 && v <= 8) {
            format.dataBits = v;
            m_control->setFormat(format);
        }
        answer(SetDataSize, QByteArray(1, char(format.dataBits)));
        break;
    case SetParity: {
        if (v >= 1 && v <= 5) {
            format.parity = kParities[v - 1];
            m_control->setFormat(format);
        }
        quint8 code = 1;
        for (quint8 i = 0; i < 5; ++i) {
            if (kParities[i] == format.parity)
                code = quint8(i + 1);
        }
        answer(SetParity, QByteArray(1, char(code)));
        break;
    }
    case SetStopSize:
        if (v == 1)
            format.stopBits = StopBits::One;
        else if (v == 2)
            format.stopBits = StopBits::Two;
        else if (v == 3)
            format.stopBits = StopBits::OneAndHalf;
        m_control->setFormat(format);
        answer(SetStopSize, QByteArray(1, char(format.stopBits == StopBits::One   ? 1
                                               : format.stopBits == StopBits::Two ? 2
                                                                                  : 3)));
        break;
    case SetControl:
        switch (v) {
        case RequestFlow:
            answer(SetControl, QByteArray(1, char(m_flow)));
            break;
        case FlowNone:
        case FlowXonXoff:
        case FlowHardware:
            m_flow = v;
            answer(SetControl, QByteArray(1, char(v)));
            break;
        case RequestDtr:
            answer(SetControl, QByteArray(1, char(m_control->dtr() ? DtrOn : DtrOff)));
            break;
        case DtrOn:
        case DtrOff:
            m_control->setDtr(v == DtrOn);
            answer(SetControl, QByteArray(1, char(v)));
            break;
        case RequestRts:
            answer(SetControl, QByteArray(1, char(m_control->rts() ? RtsOn : RtsOff)));
            break;
        case RtsOn:
        case RtsOff:
            m_control->setRts(v == RtsOn);
            answer(SetControl, QByteArray(1, char(v)));
            break;
        default:
            answer(SetControl, QByteArray(1, char(v))); // break and inbound flow: nothing to do
            break;
        }
        break;
    case NotifyModemState:
        notifyModemState(true); // a client polling for the lines
        break;
    case SetLineStateMask:
    case PurgeData:
        answer(command, QByteArray(1, char(v)));
        break;
    case SetModemStateMask:
        m_modemMask = v;
        answer(SetModemStateMask, QByteArray(1, char(v)));
        if (m_notifyChanges)
            notifyModemState(true);
        break;
    default:
        break;
    }
}

void SimServer::notifyModemState(bool always)
{
    if (m_client < 0 || !m_comPort || (!always && !m_notifyChanges))
        return;
    const quint8 bits = modemBits(m_control->modemStatus());
    const quint8 last = m_lastModem.value_or(bits);
    quint8 delta = 0;
    if ((bits ^ last) & Rfc2217::kModemCts)
        delta |= Rfc2217::kModemDeltaCts;
    if ((bits ^ last) & Rfc2217::kModemDsr)
        delta |= Rfc2217::kModemDeltaDsr;
    if ((bits ^ last) & Rfc2217::kModemCd)
        delta |= Rfc2217::kModemDeltaCd;
    const bool changed = m_lastModem && ((bits ^ *m_lastModem) & m_modemMask) != 0;
    if (!always && !changed)
        return;
    m_lastModem = bits;
    answer(Rfc2217::NotifyModemState, QByteArray(1, char((bits | delta) & m_modemMask)));
}
