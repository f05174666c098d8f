#pragma once

#include "serial/ModeText.h"
#include "serial/StopSignal.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

// Stable error numbers shown in the driver's messages ("... Error: 87"). They keep the numbers
// of the system the program came from, so that an operator's notes and the read-me stay valid.
enum class DeviceError : int
{
    None = 0,
    FileNotFound = 2,         // no such device, or the name resolves to nothing
    AccessDenied = 5,         // the device is in use (opened exclusively elsewhere) or forbidden
    GenFailure = 31,          // the device refused an operation it should accept
    NotSupported = 50,        // the device cannot do what was asked (a format, a line)
    InvalidParameter = 87,    // a mode text or value the builder or the device refuses
    SemTimeout = 121,         // no answer in time
    DeviceNotConnected = 1167 // the device vanished (adapter pulled, connection lost)
};

// The modem-status lines the control drives.
struct ModemStatus
{
    bool cts = false;
    bool dsr = false;
    bool dcd = false;
    bool ri = false;

    // The lines a send and a job run go by (RI plays no part).
    bool sameLines(const ModemStatus &o) const
    {
        return cts == o.cts && dsr == o.dsr && dcd == o.dcd;
    }
};

// The time limits of the port, fixed by the driver: a read returns what waits, or waits at most
// readFirstByteMs for the first byte; a write of n bytes gives up after
// n * writePerByteMs + writeConstantMs.
struct CommTimeouts
{
    int readFirstByteMs = 200;
    int writePerByteMs = 1;
    int writeConstantMs = 1000;
};

// How far ahead of the line the program may run: drain() returns once no more than two
// characters are still to go (one shifting out, one waiting, as in a UART's holding register).
// A send that writes its next character while the last ones are on the line keeps the line
// busy; a control that drops CTS gets at most these two more (a UART's FIFO would send 16).
constexpr int kTransmitterCharacters = 2;
inline std::chrono::nanoseconds transmitterLead(std::chrono::nanoseconds charTime)
{
    return charTime * kTransmitterCharacters;
}

// One serial line: a real tty, an RFC 2217 device server, or the simulated control. The driver
// (SerialPort) is its only user; all calls come from one thread at a time (the transfer's
// worker, or the command line's main thread). Every call is bounded in time and waits in the
// kernel (poll, condition variable, precise timer), never by spinning.
class SerialDevice
{
public:
    virtual ~SerialDevice() = default;

    // Opens the device exclusively: a second opener fails, it never shares the data.
    virtual DeviceError open() = 0;
    // Takes the time limits of later reads and writes.
    virtual DeviceError setTimeouts(const CommTimeouts &timeouts) = 0;
    // Applies the frame format and flow control; DTR and RTS are low afterwards.
    virtual DeviceError configure(const LineFormat &format) = 0;
    // Releases the device; safe to call twice and after it is gone.
    virtual void close() = 0;

    // Returns when every byte written so far has left the program's side: handed to the line's
    // transmitter (transmitterLead() may still be on its way). False on failure or
    // time-out.
    virtual bool drain() = 0;

    // Returns once no more than characters of the bytes written are still to go out on the
    // line (drain() is drainTo(kTransmitterCharacters)): a sender that keeps a few characters
    // queued ahead of the line wakes once for several of them and still knows how many a
    // control that stops it will get. Bounded by the write time-out; false on failure,
    // time-out or a stop. A device that cannot tell how far its line is drains.
    virtual bool drainTo(int characters)
    {
        static_cast<void>(characters);
        return drain();
    }

    // False where nothing paces the bytes written (a pseudo-terminal): they reach the other
    // side at once, so no transmitter holds them and a sender cannot stay a few characters
    // ahead of a line.
    virtual bool pacedByLine() const { return true; }

    // True when the line is at the far end of a network connection (a device server): the PC
    // learns of its modem lines only from the server's notifications, and where the PC gates
    // on CTS the server's own UART does too.
    virtual bool remote() const { return false; }

    // Throws away what was written and has not left yet (after the operator stopped a
    // transfer), so that closing the device waits for nothing. Devices without a queue of their
    // own do nothing.
    virtual void discardOutput() {}

    // Throws away what has come from the line and has not been read (a transfer that must
    // answer only to what the control sends from now on). Devices that keep nothing of their own
    // do nothing; the driver reads away what is waiting after it.
    virtual void discardInput() {}

    // When the line will have sent every byte written so far, as far as the device can tell;
    // a time in the past (the clock's epoch) when it cannot.
    virtual std::chrono::steady_clock::time_point lineIdleAt() const { return {}; }

    // Drives DTR or RTS; false when the device has no such line or refused (callers ignore it).
    virtual bool setDtr(bool on) = 0;
    virtual bool setRts(bool on) = 0;

    // The modem-status lines; nothing when they cannot be read (the caller counts all off).
    virtual std::optional<ModemStatus> modemStatus() = 0;

    // How waitModemChange ended.
    enum class ModemWait
    {
        Changed,  // CTS, DSR or DCD may differ from what was seen: look again
        TimedOut, // nothing changed within the time given
        Stopped,  // the stop was requested
        NoEvents, // the device tells no changes: it slept kModemLookMs instead
    };
    // How often a device that tells no modem-line changes is looked at.
    static constexpr int kModemLookMs = 5;
    // Sleeps until CTS, DSR or DCD differ from seen (what the caller's last look at
    // modemStatus() found; nothing when it found none), at most timeoutMs, or until a stop.
    // Returns at once when they differ already. A device that cannot be told of a change sleeps
    // kModemLookMs (at most timeoutMs) and says so.
    virtual ModemWait waitModemChange(const std::optional<ModemStatus> &seen, int timeoutMs)
    {
        static_cast<void>(seen);
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(std::clamp(timeoutMs, 0, kModemLookMs));
        return sleepUnlessStopped(until) ? ModemWait::NoEvents : ModemWait::Stopped;
    }

    // Up to maxBytes bytes: those waiting at once, or waits at most the read time-out for the
    // first one. Empty on time-out or failure.
    virtual QByteArray read(int maxBytes) = 0;

    // Writes data within the write time-out; the number of bytes the device took (0 after a
    // time-out, -1 on failure).
    virtual qint64 write(const QByteArray &data) = 0;

    // Bytes received that the device had to drop because they were not read in time, as a
    // UART's overrun drops them; 0 for a device that never drops any.
    virtual qint64 overrunBytes() const { return 0; }

    // True once the device has vanished (USB adapter pulled, connection lost): every later
    // call fails at once.
    virtual bool gone() const = 0;

    // A short explanation of the last failure, for the operator ("connection closed by the
    // device server"); empty when there is none.
    virtual QString lastErrorText() const = 0;

    // After an open() that failed: the device tried and the system's reason in plain words
    // ("/dev/ttyUSB0: permission denied"), then on further lines what the operator can do about
    // it where the device knows (the group that grants access); empty when it cannot tell.
    virtual QString openFailureText() const { return {}; }

    // The stop of the transfer using this device (the monitor's Close, Ctrl+C); nullptr for
    // none. Every wait of the device (for data, for room, for the line) also wakes on it and
    // then gives up, as after a time-out.
    void setStopSignal(const StopSignal *stop) { m_stop = stop; }

protected:
    bool stopRequested() const { return m_stop && m_stop->requested(); }
    // Sleeps until then; false once the stop is requested (StopSignal::sleepUntil).
    bool sleepUnlessStopped(std::chrono::steady_clock::time_point until) const
    {
        return ::sleepUnlessStopped(m_stop, until);
    }
    // Polls p and the stop (StopSignal::poll): greater than 0 only when p has events.
    int pollUnlessStopped(pollfd &p, int timeoutMs) const
    {
        return ::pollUnlessStopped(m_stop, p, timeoutMs);
    }

private:
    const StopSignal *m_stop = nullptr;
};
