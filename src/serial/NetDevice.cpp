#include "serial/NetDevice.h"

#include "core/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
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
// A drain looks again this often whether the kernel has sent everything (it offers no
// wake-up for that), reading what comes meanwhile.
constexpr auto kDrainLook = 1ms;
constexpr qsizetype kReceiveChunk = 16 * 1024;
// What one call reads at most before it goes on; the rest is read by the next.
constexpr qsizetype kReceivePerCall = 256 * 1024;

// Milliseconds for poll(2) until deadline, rounded up so that a wait that has time left never
// polls with a zero time-out. A stop ends the poll sooner (pollUnlessStopped).
int sliceMs(Clock::time_point deadline)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    return static_cast<int>(std::min<std::int64_t>(
        std::chrono::ceil<std::chrono::milliseconds>(left).count(), INT_MAX));
}

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

QByteArray byteValue(quint8 v)
{
    return QByteArray(1, char(v));
}

} // namespace

NetDevice::NetDevice(QString host, quint16 port) : m_host(std::move(host)), m_port(port)
{
    m_session.onData = [this](const char *bytes, qsizetype size) { handleData(bytes, size); };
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
    m_gone = false;
    m_error.clear();
    m_openFailure.clear();
    m_rx.clear();
    m_overrun = 0;
    m_txPending.clear();
    m_modemState.reset();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const QByteArray host = m_host.toUtf8();
    const QByteArray port = QByteArray::number(m_port);
    const int lookup = ::getaddrinfo(host.constData(), port.constData(), &hints, &found);
    if (lookup != 0 || !found) {
        return openFailed(DeviceError::FileNotFound,
                          QStringLiteral("unknown host (%1)")
                              .arg(QString::fromLocal8Bit(::gai_strerror(lookup))));
    }
    const Clock::time_point connected = Clock::now() + kConnectTime;
    int error = 0;
    for (addrinfo *a = found; a && m_fd < 0 && !stopRequested(); a = a->ai_next)
        m_fd = connectTo(*a, connected, error);
    ::freeaddrinfo(found);
    if (m_fd < 0) {
        QString why = systemErrorText(error);
        if (error == ECONNREFUSED)
            why = QStringLiteral("connection refused (nothing listens on that port)");
        else if (error == ETIMEDOUT)
            why = QStringLiteral("no answer within %1 s").arg(kConnectTime.count());
        return openFailed(DeviceError::FileNotFound, why);
    }
    int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    m_session.start();
    const Clock::time_point negotiated = Clock::now() + kNegotiationTime;
    if (!sendPending(negotiated)) {
        close();
        return openFailed(DeviceError::FileNotFound,
                          QStringLiteral("the connection was closed at once"));
    }
    pumpUntil([this] { return m_session.comPortAgreed() || m_session.comPortRefused(); },
              negotiated);
    // Not a device server (or one without RFC 2217), or the transfer is being stopped.
    if (!m_session.comPortAgreed() || m_gone || stopRequested()) {
        close();
        return openFailed(DeviceError::NotSupported,
                          QStringLiteral("not a device server in RFC 2217 mode (it did not take "
                                         "COM port control)"));
    }
    return DeviceError::None;
}

DeviceError NetDevice::openFailed(DeviceError result, const QString &why)
{
    m_openFailure = QStringLiteral("rfc2217://%1:%2: %3").arg(m_host).arg(m_port).arg(why);
    return result;
}

int NetDevice::connectTo(const addrinfo &address, Clock::time_point deadline, int &error) const
{
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            address.ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0)
        return fd;
    error = errno;
    if (error == EINPROGRESS) {
        error = ETIMEDOUT;
        for (;;) {
            if (stopRequested())
                break;
            pollfd p{fd, POLLOUT, 0};
            const int ready = pollUnlessStopped(p, sliceMs(deadline));
            if (ready > 0) {
                int pending = 0;
                socklen_t len = sizeof pending;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) == 0 && pending == 0)
                    return fd;
                error = pending != 0 ? pending : errno;
                break;
            }
            if (ready < 0 && errno != EINTR) {
                error = errno;
                break;
            }
            if (Clock::now() >= deadline)
                break;
        }
    }
    ::close(fd);
    return -1;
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
    m_charTime = format.characterTime();
    m_lineFreeAt = Clock::now();
    m_session.queueCommand(SetBaudRate, uint32Value(quint32(format.baud)));
    m_session.queueCommand(SetDataSize, byteValue(quint8(format.dataBits)));
    m_session.queueCommand(SetParity, byteValue(parityCode(format.parity)));
    m_session.queueCommand(SetStopSize, byteValue(stopSizeCode(format.stopBits)));
    // Where the PC gates on CTS (no handshake letter, or "P"), the device server's UART gates
    // on it too: the PC learns of CTS only when the server's notification arrives, by then
    // the server may hold a socket's worth of bytes, and without its own flow control it
    // would send them into a control that asked it to stop.
    const bool gatesOnCts =
        format.handshake == Handshake::Hardware || format.handshake == Handshake::NotGiven;
    m_session.queueCommand(SetControl, byteValue(gatesOnCts ? FlowHardware : FlowNone));
    m_session.queueCommand(SetControl, byteValue(DtrOff));
    m_session.queueCommand(SetControl, byteValue(RtsOff));
    m_session.queueCommand(SetModemStateMask, byteValue(0xFF));
    m_session.queueCommand(NotifyModemState, QByteArray());
    m_lastPoll = Clock::now();
    if (!sendPending(writeDeadline(0)))
        return m_gone ? DeviceError::DeviceNotConnected : DeviceError::SemTimeout;

    // Waits for answers end early on a stop, as after their time-out.
    const unsigned formatAnswers =
        (1u << SetBaudRate) | (1u << SetDataSize) | (1u << SetParity) | (1u << SetStopSize);
    pumpUntil([&] { return (m_answers & formatAnswers) == formatAnswers; },
              Clock::now() + kFormatAnswerTime);
    if (m_gone)
        return DeviceError::DeviceNotConnected;
    // A server answers with the rate it has set; another rate means it refused ours.
    if ((m_answers & (1u << SetBaudRate)) && m_baudAnswer != 0 &&
        m_baudAnswer != quint32(format.baud))
        return DeviceError::InvalidParameter;
    pumpUntil([this] { return m_modemState.has_value(); }, Clock::now() + kFirstModemStateTime);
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
    const Clock::time_point deadline = writeDeadline(0);
    if (!sendPending(deadline))
        return false;
    for (;;) {
        int unsent = 0;
        if (::ioctl(m_fd, SIOCOUTQNSD, &unsent) < 0 || unsent == 0)
            return true;
        if (Clock::now() >= deadline || stopRequested())
            return false;
        pump(std::min(deadline, Clock::now() + kDrainLook));
        if (m_gone || m_fd < 0)
            return false;
    }
}

void NetDevice::discardOutput()
{
    if (m_gone || m_fd < 0)
        return;
    m_session.queueCommand(Rfc2217::PurgeData, byteValue(Rfc2217::PurgeToLine));
    // A purge that cannot go out within the write time-out leaves the connection counted as lost
    // (gone()), which the caller sees at its next step; there is nothing else to undo here.
    static_cast<void>(sendPending(writeDeadline(0)));
}

void NetDevice::discardInput()
{
    if (m_gone || m_fd < 0) {
        m_rx.clear();
        return;
    }
    m_session.queueCommand(Rfc2217::PurgeData, byteValue(Rfc2217::PurgeReceived));
    // As for discardOutput: a purge that cannot go out leaves the connection counted as lost.
    static_cast<void>(sendPending(writeDeadline(0)));
    pump(Clock::now());
    m_rx.clear();
}

bool NetDevice::drainTo(int characters)
{
    if (!drain())
        return false;
    // A sleep for the line's time. What the server sends meanwhile (a control that holds its
    // buffer at the brim makes it notify CTS a thousand times a second) waits in the connection
    // and is read at once after it, so that the next look at CTS is fresh without a wake-up per
    // notification.
    const Clock::time_point until = m_lineFreeAt - m_charTime * std::max(characters, 0);
    if (Clock::now() < until && !sleepUnlessStopped(until))
        return false;
    pump(Clock::now());
    return !m_gone && m_fd >= 0;
}

bool NetDevice::setDtr(bool on)
{
    if (m_gone || m_fd < 0)
        return false;
    m_session.queueCommand(Rfc2217::SetControl, byteValue(on ? Rfc2217::DtrOn : Rfc2217::DtrOff));
    return sendPending(writeDeadline(0));
}

bool NetDevice::setRts(bool on)
{
    if (m_gone || m_fd < 0)
        return false;
    m_session.queueCommand(Rfc2217::SetControl, byteValue(on ? Rfc2217::RtsOn : Rfc2217::RtsOff));
    return sendPending(writeDeadline(0));
}

std::optional<ModemStatus> NetDevice::modemStatus()
{
    if (m_gone || m_fd < 0)
        return std::nullopt;
    // Everything that has come: the latest notification may be behind data.
    pump(Clock::now());
    const Clock::time_point now = Clock::now();
    if (!m_gone && now - m_modemStateAt > kModemPollInterval &&
        now - m_lastPoll > kModemPollInterval && m_txPending.isEmpty()) {
        m_lastPoll = now;
        m_session.queueCommand(Rfc2217::NotifyModemState, QByteArray());
    }
    trySendPending();
    if (m_gone || !m_modemState)
        return std::nullopt;
    return Rfc2217::modemStatusFromBits(*m_modemState);
}

SerialDevice::ModemWait NetDevice::waitModemChange(const std::optional<ModemStatus> &seen,
                                                   int timeoutMs)
{
    // A lost connection is seen at the caller's next look.
    if (m_gone || m_fd < 0)
        return ModemWait::Changed;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    const bool changed = pumpUntil(
        [&] {
            return m_modemState &&
                   (!seen || !Rfc2217::modemStatusFromBits(*m_modemState).sameLines(*seen));
        },
        deadline);
    if (changed || m_gone || m_fd < 0)
        return ModemWait::Changed;
    return stopRequested() ? ModemWait::Stopped : ModemWait::TimedOut;
}

QByteArray NetDevice::read(int maxBytes)
{
    if (m_fd < 0 && m_rx.isEmpty())
        return {};
    // A reader takes from the connection no more than is kept: what it has not room for waits
    // in the connection (TCP holds the device server back) rather than being dropped.
    m_keepOnly = true;
    pumpUntil([this] { return !m_rx.isEmpty(); },
              Clock::now() + std::chrono::milliseconds(m_timeouts.readFirstByteMs));
    if (m_rx.isEmpty() || maxBytes <= 0) {
        m_keepOnly = false;
        return {};
    }
    // Whatever else has come by now goes out with it.
    pump(Clock::now());
    m_keepOnly = false;
    const QByteArray bytes = m_rx.left(maxBytes);
    m_rx.remove(0, bytes.size());
    return bytes;
}

qint64 NetDevice::write(const QByteArray &data)
{
    if (m_gone || m_fd < 0)
        return -1;
    const Clock::time_point deadline = writeDeadline(data.size());
    if (!sendPending(deadline))
        return m_gone ? -1 : 0;
    const QByteArray framed = Rfc2217::escape(data);
    const qsizetype sent = sendRaw(framed.constData(), framed.size(), deadline);
    if (sent == framed.size()) {
        noteOnLine(data.size());
        return data.size();
    }
    // Count the bytes that went out whole; a doubled 0xFF cut in half must be completed first,
    // or the server would read the next byte as a command.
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
            m_txPending.prepend(char(Rfc2217::kIac));
            ++count;
        }
        break;
    }
    if (m_gone && count == 0)
        return -1;
    noteOnLine(count);
    return count;
}

void NetDevice::noteOnLine(qint64 bytes)
{
    m_lineFreeAt = std::max(Clock::now(), m_lineFreeAt) + m_charTime * bytes;
}

bool NetDevice::receiveAvailable()
{
    char buffer[kReceiveChunk];
    for (qsizetype total = 0; total < kReceivePerCall && !m_gone;) {
        // Each data byte may come as two on the connection (a doubled 0xFF).
        const qsizetype room = m_keepOnly
                                   ? std::min<qsizetype>(kReceiveChunk, kMaxReceived - m_rx.size())
                                   : kReceiveChunk;
        if (room <= 0)
            break;
        const ssize_t n = ::recv(m_fd, buffer, size_t(room), MSG_DONTWAIT);
        if (n > 0) {
            m_session.feed(buffer, n);
            total += n;
            continue;
        }
        if (n == 0) {
            lose(QStringLiteral("connection closed by the device server"));
            return false;
        }
        if (errno == EINTR)
            continue;
        if (wouldBlock(errno))
            break;
        lose(systemErrorText(errno));
        return false;
    }
    trySendPending();
    return !m_gone;
}

void NetDevice::pump(Clock::time_point deadline)
{
    if (m_gone || m_fd < 0)
        return;
    pollfd p{m_fd, POLLIN, 0};
    if (pollUnlessStopped(p, sliceMs(deadline)) > 0)
        receiveAvailable();
}

bool NetDevice::pumpUntil(const std::function<bool()> &done, Clock::time_point deadline)
{
    for (;;) {
        if (done())
            return true;
        if (m_gone || m_fd < 0 || stopRequested() || Clock::now() >= deadline)
            return false;
        pump(deadline);
    }
}

qsizetype NetDevice::sendRaw(const char *bytes, qsizetype size, Clock::time_point deadline)
{
    m_sending = true;
    qsizetype sent = 0;
    while (sent < size && !m_gone && m_fd >= 0) {
        const ssize_t n =
            ::send(m_fd, bytes + sent, size_t(size - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && !wouldBlock(errno)) {
            lose(systemErrorText(errno));
            break;
        }
        if (Clock::now() >= deadline || stopRequested())
            break;
        // Wait for room, reading meanwhile: a server that echoes may not read on until it has
        // handed us what it sends.
        pollfd p{m_fd, POLLOUT | POLLIN, 0};
        if (pollUnlessStopped(p, sliceMs(deadline)) > 0 &&
            (p.revents & (POLLIN | POLLHUP | POLLERR)))
            receiveAvailable();
    }
    m_sending = false;
    return sent;
}

bool NetDevice::sendPending(Clock::time_point deadline)
{
    for (;;) {
        m_txPending += m_session.takeOutput();
        if (m_txPending.isEmpty())
            return true;
        if (m_gone || m_fd < 0)
            return false;
        const QByteArray pending = std::exchange(m_txPending, QByteArray());
        const qsizetype sent = sendRaw(pending.constData(), pending.size(), deadline);
        if (sent == pending.size())
            continue; // answers to what came meanwhile
        m_txPending = pending.mid(sent);
        if (!m_gone && !stopRequested())
            lose(QStringLiteral("the device server takes no data"));
        return false;
    }
}

void NetDevice::trySendPending()
{
    if (m_sending || m_gone || m_fd < 0)
        return;
    m_txPending += m_session.takeOutput();
    while (!m_txPending.isEmpty()) {
        const ssize_t n = ::send(m_fd, m_txPending.constData(), size_t(m_txPending.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_txPending.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && !wouldBlock(errno))
            lose(systemErrorText(errno));
        return;
    }
}

NetDevice::Clock::time_point NetDevice::writeDeadline(qsizetype bytes) const
{
    return Clock::now() + std::chrono::milliseconds(qint64(m_timeouts.writePerByteMs) * bytes +
                                                    m_timeouts.writeConstantMs);
}

void NetDevice::lose(const QString &why)
{
    if (m_gone)
        return;
    m_gone = true;
    m_error = why;
    close();
}

void NetDevice::handleData(const char *bytes, qsizetype size)
{
    const qsizetype kept = std::clamp<qsizetype>(kMaxReceived - m_rx.size(), 0, size);
    m_rx.append(bytes, kept);
    m_overrun += size - kept;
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
