#include "serial/TtyDevice.h"

#include "core/SystemError.h"
#include "serial/PreciseSleep.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

bool setCustomBaudRate(int fd, int baud);

namespace {

// The overruns the serial driver counted on fd (TIOCGICOUNT: the UART's own and its buffer's),
// each a character at least that never reached us; nothing where the driver keeps no counters.
std::optional<qint64> driverOverruns(int fd)
{
    serial_icounter_struct counts{};
    if (::ioctl(fd, TIOCGICOUNT, &counts) != 0)
        return std::nullopt;
    return qint64(counts.overrun) + qint64(counts.buf_overrun);
}

using Clock = std::chrono::steady_clock;

// The slave side of a pseudo-terminal (Unix98 or legacy): a terminal without a line behind it.
bool isPseudoTerminal(int fd)
{
    struct stat st
    {
    };
    if (::fstat(fd, &st) < 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned int m = major(st.st_rdev);
    constexpr unsigned int kUnix98SlaveFirst = 136, kUnix98SlaveLast = 143, kLegacySlave = 3;
    return (m >= kUnix98SlaveFirst && m <= kUnix98SlaveLast) || m == kLegacySlave;
}

struct Rate
{
    int baud;
    speed_t code;
};
constexpr Rate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {3000000, B3000000}, {4000000, B4000000},
};

// The signal that interrupts the modem-line watcher's TIOCMIWAIT when the device closes: a
// handler that does nothing, installed without SA_RESTART, makes the ioctl return EINTR.
// SIGURG is sent to this program by nothing else (no socket here asks for it).
constexpr int kWatchWakeSignal = SIGURG;

void installWatchWakeHandler()
{
    static const bool installed = [] {
        struct sigaction action
        {
        };
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        return ::sigaction(kWatchWakeSignal, &action, nullptr) == 0;
    }();
    static_cast<void>(installed);
}

bool vanished(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV;
}

DeviceError openError(int error)
{
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return DeviceError::FileNotFound;
    case EBUSY:
    case EACCES:
    case EPERM:
    case EWOULDBLOCK:
        return DeviceError::AccessDenied;
    default:
        return DeviceError::GenFailure;
    }
}

// The device tried and why it did not open, in plain words; the group to join (or the udev
// rule) where permission was denied.
QString openFailureOf(const QString &path, int error)
{
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return QStringLiteral("%1: no such device").arg(path);
    case EBUSY:
        return QStringLiteral("%1: busy, another program (or transfer) has it open").arg(path);
    case EACCES:
    case EPERM: {
        const QString hint = ttyPermissionHint(path);
        return QStringLiteral("%1: permission denied").arg(path) +
               (hint.isEmpty() ? QString() : QLatin1Char('\n') + hint);
    }
    default:
        return QStringLiteral("%1: %2").arg(path, systemErrorText(error));
    }
}

} // namespace

TtyDevice::TtyDevice(QString path) : m_path(std::move(path)) {}

TtyDevice::~TtyDevice()
{
    close();
}

DeviceError TtyDevice::open()
{
    if (m_fd >= 0)
        return DeviceError::None;
    m_openFailure.clear();
    const QByteArray path = QFile::encodeName(m_path);
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        m_openFailure = openFailureOf(m_path, error);
        return openError(error);
    }
    if (!::isatty(fd)) {
        ::close(fd);
        m_openFailure = QStringLiteral("%1: not a terminal device").arg(m_path);
        return DeviceError::FileNotFound;
    }
    // TIOCEXCL keeps other users out; the lock also keeps out root and other programs that
    // take the same lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) < 0) {
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        m_openFailure = openFailureOf(m_path, error);
        return openError(error);
    }
    ::ioctl(fd, TIOCEXCL);
    m_fd = fd;
    m_overrunsAtOpen = driverOverruns(fd).value_or(0);
    m_pseudo = isPseudoTerminal(fd);
    m_gone = false;
    m_error.clear();
    return DeviceError::None;
}

DeviceError TtyDevice::setTimeouts(const CommTimeouts &timeouts)
{
    if (m_fd < 0)
        return DeviceError::DeviceNotConnected;
    termios tio{};
    if (::tcgetattr(m_fd, &tio) < 0)
        return DeviceError::GenFailure;
    m_timeouts = timeouts;
    return DeviceError::None;
}

DeviceError TtyDevice::configure(const LineFormat &format)
{
    if (m_fd < 0)
        return DeviceError::DeviceNotConnected;
    // 1.5 stop bits exist only with 5 data bits (the UART's CSTOPB then gives 1.5).
    if (format.stopBits == StopBits::OneAndHalf && format.dataBits != 5)
        return DeviceError::InvalidParameter;
    termios tio{};
    if (::tcgetattr(m_fd, &tio) < 0)
        return DeviceError::GenFailure;
    ::cfmakeraw(&tio);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNPAR | PARMRK);
    tio.c_iflag |= IGNBRK;
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag &= ~HUPCL;
    tio.c_cflag |= CLOCAL | CREAD;
    switch (format.dataBits) {
    case 5:
        tio.c_cflag |= CS5;
        break;
    case 6:
        tio.c_cflag |= CS6;
        break;
    case 7:
        tio.c_cflag |= CS7;
        break;
    default:
        tio.c_cflag |= CS8;
        break;
    }
    switch (format.parity) {
    case Parity::None:
        break;
    case Parity::Odd:
        tio.c_cflag |= PARENB | PARODD;
        break;
    case Parity::Even:
        tio.c_cflag |= PARENB;
        break;
    case Parity::Mark:
        tio.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case Parity::Space:
        tio.c_cflag |= PARENB | CMSPAR;
        break;
    }
    if (format.stopBits != StopBits::One)
        tio.c_cflag |= CSTOPB;
    if (format.handshake == Handshake::Hardware)
        tio.c_cflag |= CRTSCTS;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    speed_t code = 0;
    for (const Rate &r : kRates) {
        if (r.baud == format.baud)
            code = r.code;
    }
    if (code != 0) {
        ::cfsetispeed(&tio, code);
        ::cfsetospeed(&tio, code);
    }
    const int rc = ::tcsetattr(m_fd, TCSANOW, &tio);
    const int error = errno;
    if (rc < 0 && error != EINVAL) {
        failed(error);
        return vanished(error) ? DeviceError::DeviceNotConnected : DeviceError::InvalidParameter;
    }
    // A driver keeps what it can do and drops the rest (a pseudo-terminal frames nothing and
    // drops parity; then the C library may report EINVAL although nothing is wrong). What the
    // line must have is checked here.
    termios got{};
    if (::tcgetattr(m_fd, &got) < 0)
        return DeviceError::GenFailure;
    const tcflag_t kept = CSIZE | CSTOPB | CRTSCTS | CMSPAR;
    if ((got.c_cflag & kept) != (tio.c_cflag & kept) || (code != 0 && ::cfgetospeed(&got) != code))
        return DeviceError::InvalidParameter;
    if (code == 0 && !setCustomBaudRate(m_fd, format.baud))
        return DeviceError::InvalidParameter;
    // A pseudo-terminal has no line: its baud rate paces nothing, so nothing waits for it.
    m_charTime = m_pseudo ? std::chrono::nanoseconds(0) : format.characterTime();
    m_lineFreeAt = Clock::now();
    setLine(TIOCM_DTR, false);
    setLine(TIOCM_RTS, false);
    return DeviceError::None;
}

void TtyDevice::close()
{
    if (m_fd < 0)
        return;
    // Nothing written is thrown away here: after a complete send the queue is empty already,
    // and after a stop the driver has discarded it. What a transfer that failed half-way left
    // queued gets the drain's bounded wait; only what still cannot leave then is dropped, so
    // that the kernel's closing wait (30 s on a line held back by CTS) never holds the close.
    if (!drain() && m_fd >= 0)
        ::tcflush(m_fd, TCOFLUSH);
    endModemWatch();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_input.clear();
}

void TtyDevice::discardOutput()
{
    if (m_fd >= 0 && ::tcflush(m_fd, TCOFLUSH) < 0)
        failed(errno);
}

void TtyDevice::discardInput()
{
    m_input.clear();
    if (m_fd >= 0 && ::tcflush(m_fd, TCIFLUSH) < 0)
        failed(errno);
}

bool TtyDevice::drain()
{
    return drainTo(kTransmitterCharacters);
}

bool TtyDevice::drainTo(int characters)
{
    if (m_fd < 0)
        return false;
    // What is written to a pseudo-terminal has reached the other side's queue: there is no
    // transmitter to wait for.
    if (m_pseudo)
        return !m_gone;
    // The bytes written need their time on the line; the wait is over once no more than the
    // given characters are still to go. Then the kernel's queue is checked: a UART held back
    // by CTS, or a slower line, keeps bytes there. It does not count the transmitter's own
    // characters, which the driver has handed over already. A stop ends the wait.
    const int ahead = std::max(characters, 0);
    const Clock::time_point handedOver = m_lineFreeAt - m_charTime * ahead;
    if (!sleepUnlessStopped(handedOver))
        return false;
    const int inDriver = std::max(0, ahead - kTransmitterCharacters);
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(m_timeouts.writeConstantMs);
    for (;;) {
        int queued = 0;
        if (::ioctl(m_fd, TIOCOUTQ, &queued) < 0) {
            // A driver that cannot tell its queue has nothing to wait for; a vanished device
            // has failed.
            failed(errno);
            return !m_gone;
        }
        if (queued <= inDriver)
            return true;
        const Clock::time_point now = Clock::now();
        if (now >= deadline || stopRequested())
            return false;
        const auto wait = std::max<std::chrono::nanoseconds>(m_charTime * (queued - inDriver),
                                                             std::chrono::microseconds(100));
        if (!sleepUnlessStopped(std::min(deadline, now + wait)))
            return false;
    }
}

bool TtyDevice::setLine(int bit, bool on)
{
    if (m_fd < 0)
        return false;
    if (::ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bit) < 0) {
        failed(errno);
        return false;
    }
    return true;
}

bool TtyDevice::setDtr(bool on)
{
    return setLine(TIOCM_DTR, on);
}

bool TtyDevice::setRts(bool on)
{
    return setLine(TIOCM_RTS, on);
}

std::optional<ModemStatus> TtyDevice::modemStatus()
{
    if (m_fd < 0)
        return std::nullopt;
    int bits = 0;
    if (::ioctl(m_fd, TIOCMGET, &bits) < 0) {
        failed(errno);
        return std::nullopt;
    }
    ModemStatus s;
    s.cts = bits & TIOCM_CTS;
    s.dsr = bits & TIOCM_DSR;
    s.dcd = bits & TIOCM_CD;
    s.ri = bits & TIOCM_RI;
    return s;
}

SerialDevice::ModemWait TtyDevice::waitModemChange(const std::optional<ModemStatus> &seen,
                                                   int timeoutMs)
{
    if (m_fd < 0)
        return SerialDevice::waitModemChange(seen, timeoutMs);
    const auto differs = [&](const std::optional<ModemStatus> &now) {
        return now && (!seen || !now->sameLines(*seen));
    };
    // A pseudo-terminal has no modem lines to wait for.
    if (m_pseudo || m_noModemEvents || !startModemWatch()) {
        if (differs(modemStatus()))
            return ModemWait::Changed;
        return SerialDevice::waitModemChange(seen, timeoutMs);
    }
    // Changes told before now are seen by the look below; those after it make the descriptor
    // readable.
    std::uint64_t count = 0;
    while (::read(m_changeFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    const std::optional<ModemStatus> now = modemStatus();
    if (!now || m_fd < 0)
        return ModemWait::Changed;
    if (differs(now))
        return ModemWait::Changed;
    pollfd p{m_changeFd, POLLIN, 0};
    const int ready = pollUnlessStopped(p, std::max(0, timeoutMs));
    if (m_noModemEvents)
        return ModemWait::NoEvents;
    if (ready > 0)
        return ModemWait::Changed;
    return stopRequested() ? ModemWait::Stopped : ModemWait::TimedOut;
}

bool TtyDevice::startModemWatch()
{
    if (m_watcher.joinable())
        return true;
    if (m_changeFd < 0)
        m_changeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_changeFd < 0)
        return false;
    installWatchWakeHandler();
    m_watchEnd = false;
    m_watcherDone = false;
    try {
        m_watcher = std::thread([this] { watchModemLines(); });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void TtyDevice::watchModemLines()
{
    const std::uint64_t one = 1;
    while (!m_watchEnd.load()) {
        const int rc = ::ioctl(m_fd, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_CD);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0) {
            // ENOTTY, EINVAL: the driver cannot; EIO: the device is going. Either way no more
            // changes come from here.
            m_noModemEvents = true;
        }
        while (::write(m_changeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
        if (rc < 0)
            break;
    }
    m_watcherDone = true;
}

void TtyDevice::endModemWatch()
{
    if (m_watcher.joinable()) {
        m_watchEnd = true;
        // The signal may come just before the helper enters its wait: it is sent again until
        // the helper has ended.
        while (!m_watcherDone.load()) {
            ::pthread_kill(m_watcher.native_handle(), kWatchWakeSignal);
            sleepUntil(Clock::now() + std::chrono::milliseconds(1));
        }
        m_watcher.join();
    }
    if (m_changeFd >= 0)
        ::close(m_changeFd);
    m_changeFd = -1;
    m_noModemEvents = false;
}

QByteArray TtyDevice::takeInput(int maxBytes)
{
    const QByteArray bytes = m_input.first(std::min<qsizetype>(maxBytes, m_input.size()));
    m_input.remove(0, bytes.size());
    return bytes;
}

QByteArray TtyDevice::read(int maxBytes)
{
    if (m_fd < 0 || maxBytes <= 0)
        return {};
    if (!m_input.isEmpty())
        return takeInput(maxBytes);
    // The wait for the first byte sleeps until it comes, the time-out or a stop.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(m_timeouts.readFirstByteMs);
    pollfd p{m_fd, POLLIN, 0};
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const int ready = pollUnlessStopped(p, int(std::clamp<qint64>(left.count(), 0, INT_MAX)));
        if (ready > 0)
            break;
        if (ready < 0)
            return {};
        if (stopRequested() || Clock::now() >= deadline)
            return {};
    }
    m_input.resize(kInputBlock);
    const ssize_t n = ::read(m_fd, m_input.data(), size_t(kInputBlock));
    m_input.resize(n > 0 ? n : 0);
    if (n > 0)
        return takeInput(maxBytes);
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
        failed(errno);
    } else if (p.revents & POLLHUP) {
        failed(EIO);
    }
    return {};
}

qint64 TtyDevice::write(const QByteArray &data)
{
    if (m_fd < 0)
        return -1;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(qint64(m_timeouts.writePerByteMs) * data.size() +
                                                 m_timeouts.writeConstantMs);
    qint64 written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(m_fd, data.constData() + written, size_t(data.size() - written));
        if (n > 0) {
            const Clock::time_point now = Clock::now();
            m_lineFreeAt = std::max(now, m_lineFreeAt) + m_charTime * n;
            written += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            failed(errno);
            return written > 0 ? written : -1;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || stopRequested())
            break;
        // The kernel's queue is full (a line held back): wait for room or a stop. Whether poll
        // saw room is learnt from the next write.
        pollfd p{m_fd, POLLOUT, 0};
        static_cast<void>(pollUnlessStopped(p, int(std::min<qint64>(left.count(), INT_MAX))));
    }
    return written;
}

void TtyDevice::failed(int error)
{
    if (!vanished(error) || m_gone)
        return;
    m_gone = true;
    m_error = QStringLiteral("the device %1 is gone (%2)").arg(m_path, systemErrorText(error));
    endModemWatch();
    ::close(m_fd);
    m_fd = -1;
}

QString permissionHint(const DeviceAccess &a)
{
    constexpr unsigned int kGroupReadWrite = 0060;
    const bool groupMay = (a.mode & kGroupReadWrite) == kGroupReadWrite;
    if (groupMay && a.sessionInGroup) {
        return QStringLiteral("User %1 may not open %2, although it is in its group \"%3\": "
                              "check the device's permissions (ls -l %2).")
            .arg(a.user, a.path, a.group);
    }
    // Joining the superuser's group is no way to a device.
    if (groupMay && !a.groupIsRoot) {
        if (a.userInGroup) {
            return QStringLiteral("User %1 is in group \"%2\" of %3, but this session began "
                                  "before it was added: log out and in again.")
                .arg(a.user, a.group, a.path);
        }
        return QStringLiteral("%1 belongs to group \"%2\", and user %3 is not in that group. Add "
                              "the user with\n    sudo usermod -aG %2 %3\nthen log out and in "
                              "again.")
            .arg(a.path, a.group, a.user);
    }
    const QString kernelName = QFileInfo(QFileInfo(a.path).canonicalFilePath()).fileName();
    return QStringLiteral("Only its owner %1 may open %5 (mode %2). A udev rule gives it to "
                          "group dialout: put the line\n"
                          "    SUBSYSTEM==\"tty\", KERNEL==\"%3\", GROUP=\"dialout\", "
                          "MODE=\"0660\"\n"
                          "into /etc/udev/rules.d/50-serial.rules, run sudo udevadm trigger, and "
                          "add the user to group dialout (sudo usermod -aG dialout %4, then log "
                          "out and in again).")
        .arg(a.owner, QStringLiteral("%1").arg(a.mode & 07777, 4, 8, QLatin1Char('0')),
             kernelName.isEmpty() ? QFileInfo(a.path).fileName() : kernelName, a.user, a.path);
}

QString ttyPermissionHint(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    DeviceAccess a;
    a.path = path;
    a.mode = st.st_mode;
    a.groupIsRoot = st.st_gid == 0;
    a.group = QString::number(st.st_gid);
    if (const struct group *g = ::getgrgid(st.st_gid))
        a.group = QString::fromLocal8Bit(g->gr_name);
    a.owner = QString::number(st.st_uid);
    if (const struct passwd *pw = ::getpwuid(st.st_uid))
        a.owner = QString::fromLocal8Bit(pw->pw_name);
    a.sessionInGroup = ::getegid() == st.st_gid;
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<size_t>(count));
        const int got = ::getgroups(count, groups.data());
        for (int i = 0; i < got; ++i)
            a.sessionInGroup = a.sessionInGroup || groups[static_cast<size_t>(i)] == st.st_gid;
    }
    a.user = QString::number(::geteuid());
    if (const struct passwd *pw = ::getpwuid(::geteuid())) {
        a.user = QString::fromLocal8Bit(pw->pw_name);
        // The groups a new login gets, which usermod has changed already.
        int listed = 0;
        ::getgrouplist(pw->pw_name, pw->pw_gid, nullptr, &listed);
        std::vector<gid_t> groups(static_cast<size_t>(std::max(listed, 1)));
        if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &listed) >= 0) {
            for (int i = 0; i < listed; ++i)
                a.userInGroup = a.userInGroup || groups[static_cast<size_t>(i)] == st.st_gid;
        }
    }
    return permissionHint(a);
}

qint64 TtyDevice::overrunBytes() const
{
    if (m_fd < 0)
        return 0;
    const std::optional<qint64> now = driverOverruns(m_fd);
    return now ? std::max<qint64>(0, *now - m_overrunsAtOpen) : 0;
}
