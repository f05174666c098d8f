#include "sim/SimServer.h"

#include "core/SystemError.h"

#include <QHostAddress>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <algorithm>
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
// What the device server holds for its line while the line does not take it (CTS off): the
// connection is read on until this much is held, so that a command behind the data (a purge)
// is seen; beyond it TCP holds the client back.
constexpr qsizetype kDeviceBuffer = 1024;

} // namespace

SimServer::SimServer(std::shared_ptr<SimulatedControl> control, bool notifyChanges)
    : m_control(std::move(control)), m_notifyChanges(notifyChanges)
{
    // Data goes to the control as it comes, in order with the commands around it.
    m_session.onData = [this](const char *bytes, qsizetype size) {
        m_held.append(bytes, size);
        passHeld(Clock::now());
    };
    m_session.onCommand = [this](quint8 command, const QByteArray &value) {
        handleCommand(command, value);
    };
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
        *error = systemErrorText(errno);
        return false;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&storage), len) < 0 || ::listen(fd, 4) < 0) {
        *error = systemErrorText(errno);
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
        // Stop is looked at least this often: set by another thread, or by a signal that came
        // just before the wait, it ends the loop within kStopCheckInterval.
        Clock::time_point wake = now + kStopCheckInterval;
        passHeld(now);
        if (!m_held.isEmpty())
            wake = std::min(wake, std::max(m_control->nextChange(), now + kOutputBatch));
        if (m_client >= 0) {
            const QByteArray due = m_control->read(int(kChunk), now);
            if (!due.isEmpty())
                m_session.queueData(due);
            notifyModemState(false);
            flush();
        }
        if (m_client >= 0) {
            const Clock::time_point lineFree = m_control->transmitterFreeAt();
            // Bytes held back by the line's flow control wait here, up to kDeviceBuffer; beyond
            // that the client waits (its data stays in the socket) until the control takes them.
            lineFull = lineFree > now + kLineBacklog || m_held.size() >= kDeviceBuffer;
            if (lineFull)
                wake = std::min(wake, lineFree - kLineBacklog);
            wake = std::min(wake, std::max(m_control->nextChange(), now + kOutputBatch));
        }
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_client, 0, 0}};
        if (m_client >= 0) {
            fds[1].events =
                short((lineFull ? 0 : POLLIN) | (m_session.output().isEmpty() ? 0 : POLLOUT));
        }
        const auto left = std::max<Clock::duration>(wake - Clock::now(), Clock::duration{});
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
        timespec timeout{};
        timeout.tv_sec = time_t(secs.count());
        timeout.tv_nsec = long(std::chrono::nanoseconds(left - secs).count());
        const int ready = ::ppoll(fds, m_client >= 0 ? 2 : 1, &timeout, nullptr);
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
    m_session.start();
    m_comPort = false;
    m_modemMask = 0xFF;
    m_lastModem.reset();
    m_flow = Rfc2217::FlowNone;
    LineFormat format = m_control->format();
    format.handshake = Handshake::NotGiven;
    m_control->setFormat(format);
}

void SimServer::dropClient()
{
    if (m_client < 0)
        return;
    ::close(m_client);
    m_client = -1;
    // What the line still holds goes on to the control, as a device server drains its buffer
    // after the client has gone.
    m_control->detach();
}

void SimServer::passHeld(Clock::time_point now)
{
    if (m_held.isEmpty())
        return;
    // With hardware flow control the line takes bytes only while the control's CTS is on; the
    // rest stays here, as in a device server's buffer. Without it the line takes them all.
    const qint64 taken = m_control->write(m_held, now);
    m_held.remove(0, qsizetype(std::max<qint64>(taken, 0)));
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
    m_session.feed(buffer, n);
    if (!m_comPort && m_session.comPortAgreed()) {
        m_comPort = true;
        if (m_notifyChanges)
            notifyModemState(true);
    }
    flush();
}

void SimServer::flush()
{
    while (m_client >= 0 && !m_session.output().isEmpty()) {
        const QByteArray &out = m_session.output();
        const ssize_t n =
            ::send(m_client, out.constData(), size_t(out.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_session.consume(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (out.size() > kMaxOutput)
                dropClient();
            return;
        }
        dropClient();
        return;
    }
}

void SimServer::handleCommand(quint8 command, const QByteArray &value)
{
    using namespace Rfc2217;
    LineFormat format = m_control->format();
    const quint8 v = value.isEmpty() ? 0 : quint8(value[0]);
    auto answer = [this](quint8 answered, const QByteArray &with) {
        m_session.queueCommand(answered, with);
    };
    switch (command) {
    case Signature:
        if (value.isEmpty())
            answer(Signature, QByteArrayLiteral("Dorvane simulated control"));
        break;
    case SetBaudRate: {
        const quint32 baud = uint32From(value).value_or(0);
        if (baud != 0 && baud <= 0x7FFFFFFF) {
            format.baud = qint32(baud);
            m_control->setFormat(format);
        }
        answer(SetBaudRate, uint32Value(quint32(format.baud)));
        break;
    }
    case SetDataSize:
        if (v >= 5 && v <= 8) {
            format.dataBits = v;
            m_control->setFormat(format);
        }
        answer(SetDataSize, QByteArray(1, char(format.dataBits)));
        break;
    case SetParity:
        if (const std::optional<Parity> parity = parityFromCode(v)) {
            format.parity = *parity;
            m_control->setFormat(format);
        }
        answer(SetParity, QByteArray(1, char(parityCode(format.parity))));
        break;
    case SetStopSize:
        if (const std::optional<StopBits> stopBits = stopBitsFromCode(v)) {
            format.stopBits = *stopBits;
            m_control->setFormat(format);
        }
        answer(SetStopSize, QByteArray(1, char(stopSizeCode(format.stopBits))));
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
            // As a device server's UART: with hardware flow control it holds what the client
            // sends while the control's CTS is off; without, it sends whatever comes.
            format.handshake = v == FlowHardware ? Handshake::Hardware : Handshake::NotGiven;
            m_control->setFormat(format);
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
    case PurgeData:
        // What the client sent and the line has not taken is thrown away; what is on the line
        // already arrives.
        if (v == PurgeToLine || v == PurgeBoth)
            m_held.clear();
        answer(command, QByteArray(1, char(v)));
        break;
    case SetLineStateMask:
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
    const quint8 bits = Rfc2217::modemStateBits(m_control->modemStatus());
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
    m_session.queueCommand(Rfc2217::NotifyModemState,
                           QByteArray(1, char((bits | delta) & m_modemMask)));
}
