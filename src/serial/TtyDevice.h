#pragma once

#include "serial/SerialDevice.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

// A serial device of this computer (/dev/ttyS0, /dev/ttyUSB0, a pseudo-terminal) through
// termios. Opened exclusively (TIOCEXCL, and an flock that holds even against root); raw mode,
// no flow control unless the handshake is P (RTS/CTS in the UART). A device that vanishes
// (EIO, ENXIO, ENODEV: a USB adapter pulled, the far end of a pseudo-terminal closed) is a
// failure of the call, the descriptor is released and every later call fails at once. A
// pseudo-terminal has no modem lines: status reads fail (all off) and raising lines fails
// silently. One thread at a time (the driver's).
class TtyDevice : public SerialDevice
{
public:
    explicit TtyDevice(QString path);
    ~TtyDevice() override;

    DeviceError open() override;
    DeviceError setTimeouts(const CommTimeouts &timeouts) override;
    DeviceError configure(const LineFormat &format) override;
    void close() override;
    void discardOutput() override;
    // TCIFLUSH: what the driver holds from the line, and what was read ahead, goes.
    void discardInput() override;
    bool drain() override;
    bool drainTo(int characters) override;
    std::chrono::steady_clock::time_point lineIdleAt() const override { return m_lineFreeAt; }
    bool pacedByLine() const override { return !m_pseudo; }
    bool setDtr(bool on) override;
    bool setRts(bool on) override;
    std::optional<ModemStatus> modemStatus() override;
    // Sleeps until the driver tells that CTS, DSR or DCD changed (TIOCMIWAIT, waited for on a
    // helper thread that wakes this one through an eventfd), the time-out or a stop. Where the
    // driver refuses TIOCMIWAIT (a pseudo-terminal, some USB adapters) it looks every
    // kModemLookMs instead and says so (NoEvents).
    ModemWait waitModemChange(const std::optional<ModemStatus> &seen, int timeoutMs) override;
    QByteArray read(int maxBytes) override;
    qint64 write(const QByteArray &data) override;
    // The driver's count of characters lost to an overrun (the UART's, or its buffer's), since
    // the device was opened; 0 where the driver keeps none (a pseudo-terminal).
    qint64 overrunBytes() const override;
    bool gone() const override { return m_gone; }
    QString lastErrorText() const override { return m_error; }
    QString openFailureText() const override { return m_openFailure; }

private:
    static constexpr qsizetype kInputBlock = 4096;
    QByteArray takeInput(int maxBytes);

    using Clock = std::chrono::steady_clock;
    bool setLine(int bit, bool on);
    // Notes errno; a vanished device is lost for good.
    void failed(int error);
    // The helper thread that waits in TIOCMIWAIT while the device is open: started at the first
    // wait for a modem-line change, ended (a signal interrupts its wait) before the descriptor
    // is closed.
    bool startModemWatch();
    void endModemWatch();
    void watchModemLines();

    QString m_path;
    QString m_openFailure;
    int m_fd = -1;
    qint64 m_overrunsAtOpen = 0;
    CommTimeouts m_timeouts;
    std::chrono::nanoseconds m_charTime{0};
    // When the line will have sent every byte written so far, as far as the program can tell.
    Clock::time_point m_lineFreeAt{};
    // Bytes taken from the kernel in one read but not yet handed out: a burst is read in large
    // blocks, so the line's queue empties fast, while each read() still hands out at most what
    // the caller asks for.
    QByteArray m_input;
    bool m_gone = false;
    bool m_pseudo = false; // a pseudo-terminal: no line to pace or drain
    QString m_error;
    std::thread m_watcher;
    int m_changeFd = -1; // eventfd the helper makes readable at each change
    std::atomic<bool> m_watchEnd{false};
    std::atomic<bool> m_watcherDone{false};
    std::atomic<bool> m_noModemEvents{false}; // the driver refused TIOCMIWAIT
};

// Sets a baud rate that has no B-constant through the kernel's termios2 (BOTHER); false when
// the device refuses it. In its own file: the kernel's termios header clashes with the C
// library's.
bool setCustomBaudRate(int fd, int baud);

// Who may open a device, as the system says it, and whether this user is in its group.
struct DeviceAccess
{
    QString path;
    unsigned int mode = 0; // permission bits, 0660 and the like
    QString owner;
    QString group;
    bool groupIsRoot = false; // the group is the superuser's (gid 0)
    QString user;
    bool sessionInGroup = false; // this process has the group now
    bool userInGroup = false;    // the user database lists the user in it (a new login has it)
};

// What to tell an operator who may not open a device: the group to join where the device's
// group may read and write it (never the superuser's group); else that only its owner may, and
// the udev rule that gives such devices to group dialout. Pure.
QString permissionHint(const DeviceAccess &access);

// permissionHint for the device path as the system reports it now; empty when the path cannot
// be looked at.
QString ttyPermissionHint(const QString &path);
