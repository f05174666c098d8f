#pragma once

#include "serial/ModeText.h"
#include "serial/SerialDevice.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

// How often the simulated control's waits (on a condition variable, not a descriptor) look
// at a stop.
constexpr std::chrono::milliseconds kStopCheckInterval{100};

// How the simulated control behaves; every field can be set from `dorvane sim`.
struct SimulatedControlOptions
{
    // Baud rate the line is paced at; 0: the rate the PC configured.
    qint32 paceBaud = 0;
    // Characters per second the control takes from its input buffer, as a baud rate at the
    // line's format; 0: as fast as the line brings them.
    qint32 takeBaud = 0;
    // Room of the input buffer; CTS is on while it is not full.
    int bufferSize = 256;
    // CTS held off whatever the buffer holds.
    bool holdCtsOff = false;
    // After this many characters received, CTS / DSR / DCD go off (-1: never).
    qint64 ctsOffAfter = -1;
    qint64 dsrOffAfter = -1;
    qint64 dcdOffAfter = -1;
    // The lines dropped by the three limits above come back on this long after the character
    // that dropped them arrived, once (a cable plugged in again); negative: never.
    std::chrono::milliseconds linesBackAfter{-1};
    // CTS dropped again and again, as by a control that stops to work: every ctsDropEvery,
    // counted from when the PC opens the line, for ctsDropFor. Off while either is 0; a drop
    // as long as the period or longer holds CTS off for good.
    std::chrono::milliseconds ctsDropEvery{0};
    std::chrono::milliseconds ctsDropFor{0};
    // CTS held off after every ctsHoldEvery characters (0: never), from the arrival of the
    // character that completes the block, for a time drawn at random between ctsHoldMin and
    // ctsHoldMax (from ctsHoldSeed): a control machining while its buffer is full.
    qint64 ctsHoldEvery = 0;
    std::chrono::milliseconds ctsHoldMin{0};
    std::chrono::milliseconds ctsHoldMax{0};
    unsigned ctsHoldSeed = 1;
    // What the control sends when DTR and RTS are both raised (line ends already CR LF).
    QByteArray program;
    // How long after DTR and RTS are raised the program starts: a client that empties its
    // input after raising them (pyserial's open does) then loses nothing.
    std::chrono::milliseconds sendDelay{0};
    // What the control sends each time the PC opens the line, onOpenAfter later: an XON that
    // asks for a program, the XOFF of a control that is not ready.
    QByteArray onOpen;
    std::chrono::milliseconds onOpenAfter{0};
    // Where each reception is stored, one file per reception; empty: kept in memory only.
    QString receiveFolder;
};

// An in-process model of a CNC control on the far end of a serial line, for demos and tests. It
// holds CTS on while its input buffer has room, takes characters at the pace of the line's baud
// rate (11 bits a character at 8E1), keeps what it receives, and when DTR and RTS are both
// raised sends its stored program, then falls silent. Time is modelled on the monotonic clock,
// so no thread of its own runs: every call brings the model up to now.
//
// Thread-safe: the line side (SimulatedDevice, the RFC 2217 server) and the test side (send,
// setLine, received) may call from different threads.
class SimulatedControl
{
public:
    using Clock = std::chrono::steady_clock;

    explicit SimulatedControl(SimulatedControlOptions options = {});

    // The shipped sample program, or file, with every line end made CR LF; empty when missing.
    static QByteArray loadProgram(const QString &path);

    // --- line side (the PC's end of the line) ---
    // Exclusive: false while another line end is attached.
    bool attach();
    void detach();
    void setFormat(const LineFormat &format);
    LineFormat format() const;
    void setDtr(bool on);
    void setRts(bool on);
    ModemStatus modemStatus();
    // Puts data on the line from the PC (bytes that arrive at a full buffer are lost, as at a
    // real control); with hardware handshake it waits while CTS is off, until deadline or until
    // stopped() says yes (asked at least every kStopCheckInterval). The number of bytes put on
    // the line.
    qint64 write(const QByteArray &data, Clock::time_point deadline,
                 const std::function<bool()> &stopped = {});
    // When no more than characters of the bytes written so far are still to go out (by
    // default: they have been handed to the line's transmitter, see transmitterLead), and when
    // the line has sent them all.
    Clock::time_point transmitterFreeAt(int characters = kTransmitterCharacters) const;
    Clock::time_point lineIdleAt() const;
    // Up to maxBytes bytes that have arrived at the PC; waits until deadline for the first, or
    // until stopped() says yes (asked at least every kStopCheckInterval).
    QByteArray read(int maxBytes, Clock::time_point deadline,
                    const std::function<bool()> &stopped = {});
    // Waits until CTS, DSR or DCD differ from seen (nothing: until any status is there, at
    // once), until deadline, or until stopped() says yes (asked at least every
    // kStopCheckInterval); true when they differ.
    bool waitLineChange(const std::optional<ModemStatus> &seen, Clock::time_point deadline,
                        const std::function<bool()> &stopped = {});
    // When the modem-status lines or the bytes waiting for the PC change next without a call
    // (a byte arrives, the buffer empties); Clock::time_point::max() when nothing is pending.
    Clock::time_point nextChange();

    // --- test side (the control's operator) ---
    // Sends bytes to the PC, paced like the program.
    void send(const QByteArray &bytes);
    // Forces a line: CTS held off (true) or released, DSR or DCD on or off.
    void holdCtsOff(bool hold);
    void setDsr(bool on);
    void setDcd(bool on);
    // Every byte received since creation; characters lost at a full buffer are not in it.
    QByteArray received() const;
    qint64 overruns() const;
    // The reception files written so far, oldest first.
    QStringList receptionFiles() const;
    // What the periodic CTS drops (ctsDropEvery) let through: how many drops began while a PC
    // had the line open, and the most characters that arrived during one of them (those on
    // the line when CTS went off, and any the PC sent after).
    struct CtsDrops
    {
        qint64 drops = 0;
        qint64 mostCharactersAfterDrop = 0;
    };
    CtsDrops ctsDrops() const;
    // The holds of ctsHoldEvery so far, in order: when each began and ended, and how many
    // characters arrived while it held (those on the line when CTS went off, and any sent after).
    struct CtsHold
    {
        Clock::time_point from;
        Clock::time_point until;
        qint64 charactersDuring = 0;
    };
    std::vector<CtsHold> ctsHolds() const;
    bool dtr() const;
    bool rts() const;

private:
    struct Pending
    {
        Clock::time_point arrive;
        Clock::time_point taken;
    };
    std::chrono::nanoseconds characterTimeLocked() const;
    std::chrono::nanoseconds takeTimeLocked() const;
    void advanceLocked(Clock::time_point now);
    bool ctsLocked() const;
    Clock::time_point nextChangeLocked(Clock::time_point now) const;
    // The same for the PC's side of the line only (CTS and the lines that follow arrivals).
    Clock::time_point nextLineChangeLocked(Clock::time_point now) const;
    qint64 arrivedLocked(Clock::time_point now) const;
    ModemStatus statusLocked(Clock::time_point now) const;
    // When the dropped lines come back (linesBackAfter); nothing when they do not.
    std::optional<Clock::time_point> linesBackAtLocked() const;
    bool periodicDropsLocked() const;
    // The periodic drop that holds CTS off at t (counted from 1), or 0 when none does.
    qint64 dropAtLocked(Clock::time_point t) const;
    // The next start or end of a periodic drop after now; nothing without them.
    std::optional<Clock::time_point> nextDropEdgeLocked(Clock::time_point now) const;
    // Counts a character that arrives at t against the drop that holds CTS off then.
    void countAfterDropLocked(Clock::time_point t);
    // True while a hold of ctsHoldEvery keeps CTS off at now.
    bool heldLocked(Clock::time_point now) const;
    // The drops begun since the line was opened.
    qint64 dropsBegunLocked(Clock::time_point now) const;
    void storeLocked(const QByteArray &bytes, Clock::time_point now);
    void endReceptionLocked();
    // Queues bytes to send, the first not before at (nor before what is queued already).
    void queueOutputLocked(const QByteArray &bytes, Clock::time_point at);
    // Moves the next later piece to m_output once it is empty.
    void startLaterOutputLocked();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    SimulatedControlOptions m_options;
    LineFormat m_format;
    bool m_attached = false;
    bool m_dtr = false;
    bool m_rts = false;
    bool m_holdCts = false;
    bool m_dsr = true;
    bool m_dcd = true;
    // PC -> control
    Clock::time_point m_lineFreeAt{};
    Clock::time_point m_lastTaken{};
    std::deque<Pending> m_pending; // characters on the line or in the input buffer
    qint64 m_written = 0;          // characters put on the line
    // When the character that reached the first of the drop limits arrived.
    std::optional<Clock::time_point> m_droppedAt;
    // The periodic drops: counted from when the line was opened; the drop the last character
    // arrived in and how many arrived in it; the figures of earlier openings.
    Clock::time_point m_attachedAt{};
    qint64 m_countedDrop = 0;
    qint64 m_afterCountedDrop = 0;
    CtsDrops m_ctsDrops;
    std::vector<CtsHold> m_holds;
    std::mt19937 m_holdRandom;
    qint64 m_overruns = 0;
    QByteArray m_received;
    std::unique_ptr<QFile> m_reception;
    Clock::time_point m_lastReceived{};
    QStringList m_receptionFiles;
    // control -> PC
    std::deque<char> m_output;
    Clock::time_point m_outputDue{}; // when the first byte of m_output has arrived
    // Output that starts later than m_output ends (the program after the text sent on open),
    // each piece not before its time; the next moves to m_output once m_output is empty.
    struct LaterOutput
    {
        Clock::time_point at;
        QByteArray bytes;
    };
    std::deque<LaterOutput> m_later;
    size_t m_laterSize = 0;
};

// The simulated control as a SerialDevice: what the driver opens for "COMsim:".
class SimulatedDevice : public SerialDevice
{
public:
    using Clock = std::chrono::steady_clock;

    explicit SimulatedDevice(std::shared_ptr<SimulatedControl> control);
    ~SimulatedDevice() override;

    DeviceError open() override;
    DeviceError setTimeouts(const CommTimeouts &timeouts) override;
    DeviceError configure(const LineFormat &format) override;
    void close() override;
    bool drain() override;
    bool drainTo(int characters) override;
    Clock::time_point lineIdleAt() const override;
    bool setDtr(bool on) override;
    bool setRts(bool on) override;
    std::optional<ModemStatus> modemStatus() override;
    ModemWait waitModemChange(const std::optional<ModemStatus> &seen, int timeoutMs) override;
    QByteArray read(int maxBytes) override;
    qint64 write(const QByteArray &data) override;
    bool gone() const override { return false; }
    QString lastErrorText() const override { return {}; }

private:
    std::shared_ptr<SimulatedControl> m_control;
    CommTimeouts m_timeouts;
    bool m_open = false;
};
