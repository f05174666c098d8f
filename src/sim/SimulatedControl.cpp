/*
 * Models a CNC control on the far end of a serial line, with time taken from the monotonic clock
 * rather than from a thread of its own. Bytes from the PC become Pending entries holding an
 * arrival time and a time the control takes them. CTS, DSR and DCD are computed from those
 * entries, the drop limits, the periodic drops and the random holds each time a caller asks. Bytes
 * for the PC are queued in pieces in m_later, moved one at a time into m_output and released by
 * read at one character time each. One mutex guards all state; blocking calls wait on m_changed
 * with bounded timeouts. SimulatedDevice adapts the model to SerialDevice, attaching it on open
 * and detaching it on close.
 */
#include "sim/SimulatedControl.h"

#include "serial/PreciseSleep.h"

#include <QDir>

#include <algorithm>

namespace {

using Clock = SimulatedControl::Clock;

// A pause this long after the last byte received ends a reception; the next byte starts a new
// file.
constexpr std::chrono::seconds kReceptionGap(3);
// What the control keeps in memory of its receptions (the files keep everything).
constexpr qsizetype kReceivedKept = 16 * 1024 * 1024;
// What it holds to send at most: a client that raises the lines again and again, or a test
// that sends a lot, cannot make it grow without end.
constexpr size_t kOutputHeld = 16 * 1024 * 1024;

// Takes the digits between "Received-" (9 characters) and ".num" (4 characters). For example
// "Received-0007.num" (17 characters) gives mid(9, 4) = "0007" = 7, so the next name is
// "Received-0008.num". Names that do not parse are skipped, and an empty folder starts at 0001.
QString nextReceptionName(const QDir &dir)
{
    int highest = 0;
    const QStringList names = dir.entryList({QStringLiteral("Received-*.num")}, QDir::Files);
    for (const QString &name : names) {
        bool ok = false;
        const int n = name.mid(9, name.size() - 13).toInt(&ok);
        if (ok)
            highest = std::max(highest, n);
    }
    return QStringLiteral("Received-%1.num").arg(highest + 1, 4, 10, QLatin1Char('0'));
}

} // namespace

SimulatedControl::SimulatedControl(SimulatedControlOptions options)
    : m_options(std::move(options)), m_holdCts(m_options.holdCtsOff),
      m_holdRandom(m_options.ctsHoldSeed)
{
    // Clamped to at least 1, because with 0 every character would be an overrun and ctsLocked
    // could never turn CTS on.
    m_options.bufferSize = std::max(1, m_options.bufferSize);
}

QByteArray SimulatedControl::loadProgram(const QString &path)
{
    QFile file(path);
    // An empty result is harmless downstream: queueOutputLocked ignores empty pieces, so no
    // program is ever sent.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 16);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // Bare CRs are dropped and each LF gets a CR before it, so "A\r\nB\n" becomes "A\r\nB\r\n"
        // and "A\rB" becomes "AB".
        if (c == '\r')
            continue; // every line end becomes CR LF below
        if (c == '\n')
            out.append('\r');
        out.append(c);
    }
    return out;
}

bool SimulatedControl::attach()
{
    std::lock_guard lock(m_mutex);
    // A second attach fails while one is active; SimulatedDevice::open reports this as
    // AccessDenied.
    if (m_attached)
        return false;
    m_attached = true;
    // Periodic drops are counted from this moment, so each opening starts a new drop schedule with
    // a fresh per-drop count.
    m_attachedAt = Clock::now();
    m_countedDrop = 0;
    m_afterCountedDrop = 0;
    queueOutputLocked(m_options.onOpen, m_attachedAt + m_options.onOpenAfter);
    return true;
}

void SimulatedControl::detach()
{
    std::lock_guard lock(m_mutex);
    // Folds this opening's drops into the totals before m_attached goes false, because
    // dropsBegunLocked counts nothing while detached.
    if (m_attached)
        m_ctsDrops.drops += dropsBegunLocked(Clock::now());
    m_attached = false;
    m_dtr = false;
    m_rts = false;
    // Everything still meant for the PC is discarded, so a later opening does not receive the rest
    // of an old program. m_pending is left as it is, so the input buffer keeps filling CTS.
    m_output.clear();
    m_outputDue = {};
    m_later.clear();
    m_laterSize = 0;
    // Closing the file means the next bytes received go to a new reception file.
    endReceptionLocked();
    m_changed.notify_all();
}

void SimulatedControl::setFormat(const LineFormat &format)
{
    std::lock_guard lock(m_mutex);
    m_format = format;
}

LineFormat SimulatedControl::format() const
{
    std::lock_guard lock(m_mutex);
    return m_format;
}

void SimulatedControl::setDtr(bool on)
{
    std::lock_guard lock(m_mutex);
    // The program is queued only on the rising edge of DTR AND RTS, here or in setRts. Each new
    // edge queues it again, up to the kOutputHeld cap.
    const bool before = m_dtr && m_rts;
    m_dtr = on;
    if (!before && m_dtr && m_rts)
        queueOutputLocked(m_options.program, Clock::now() + m_options.sendDelay);
}

void SimulatedControl::setRts(bool on)
{
    std::lock_guard lock(m_mutex);
    const bool before = m_dtr && m_rts;
    m_rts = on;
    if (!before && m_dtr && m_rts)
        queueOutputLocked(m_options.program, Clock::now() + m_options.sendDelay);
}

bool SimulatedControl::dtr() const
{
    std::lock_guard lock(m_mutex);
    return m_dtr;
}

bool SimulatedControl::rts() const
{
    std::lock_guard lock(m_mutex);
    return m_rts;
}

ModemStatus SimulatedControl::modemStatus()
{
    std::lock_guard lock(m_mutex);
    const Clock::time_point now = Clock::now();
    // Drops characters the control has already taken, so the status reflects the buffer as of now.
    advanceLocked(now);
    return statusLocked(now);
}

std::chrono::nanoseconds SimulatedControl::characterTimeLocked() const
{
    LineFormat f = m_format;
    // A floor of 1 ns prevents a division by zero in read's (now - m_outputDue) / charTime.
    if (m_options.paceBaud > 0)
        f.baud = m_options.paceBaud;
    return std::max(f.characterTime(), std::chrono::nanoseconds(1));
}

std::chrono::nanoseconds SimulatedControl::takeTimeLocked() const
{
    // Zero means that write marks each character as taken the moment it arrives.
    if (m_options.takeBaud <= 0)
        return std::chrono::nanoseconds(0);
    LineFormat f = m_format;
    f.baud = m_options.takeBaud;
    return f.characterTime();
}

void SimulatedControl::advanceLocked(Clock::time_point now)
{
    // m_pending is ordered by taken as well as by arrive, because write makes each taken time no
    // earlier than the previous one. Popping from the front is therefore enough.
    while (!m_pending.empty() && m_pending.front().taken <= now)
        m_pending.pop_front();
}

qint64 SimulatedControl::arrivedLocked(Clock::time_point now) const
{
    // Arrivals are ascending, so the scan from the back stops at the first character already
    // there. Entries that were popped had arrived, since taken >= arrive.
    qint64 inFlight = 0;
    for (auto it = m_pending.rbegin(); it != m_pending.rend() && it->arrive > now; ++it)
        ++inFlight;
    return m_written - inFlight;
}

bool SimulatedControl::ctsLocked() const
{
    // Characters on the line count as held: the control drops CTS before its buffer overflows.
    return !m_holdCts && static_cast<qint64>(m_pending.size()) < m_options.bufferSize;
}

ModemStatus SimulatedControl::statusLocked(Clock::time_point now) const
{
    const qint64 arrived = arrivedLocked(now);
    // A limit counts only once enough characters have arrived. It stops counting once
    // linesBackAfter has passed since m_droppedAt. For example, with ctsOffAfter 100 and
    // linesBackAfter 500 ms, CTS goes off when the 100th character arrives and returns 500 ms
    // later for good.
    auto reached = [arrived](qint64 limit) { return limit >= 0 && arrived >= limit; };
    ModemStatus s;
    const std::optional<Clock::time_point> backAt = linesBackAtLocked();
    auto dropped = [&](qint64 limit) { return reached(limit) && !(backAt && now >= *backAt); };
    s.cts = ctsLocked() && !dropped(m_options.ctsOffAfter) && dropAtLocked(now) == 0 &&
            !heldLocked(now);
    s.dsr = m_dsr && !dropped(m_options.dsrOffAfter);
    s.dcd = m_dcd && !dropped(m_options.dcdOffAfter);
    return s;
}

std::optional<SimulatedControl::Clock::time_point> SimulatedControl::linesBackAtLocked() const
{
    // A negative linesBackAfter means the dropped lines never come back.
    if (!m_droppedAt || m_options.linesBackAfter.count() < 0)
        return std::nullopt;
    return *m_droppedAt + m_options.linesBackAfter;
}

bool SimulatedControl::periodicDropsLocked() const
{
    return m_attached && m_options.ctsDropEvery.count() > 0 && m_options.ctsDropFor.count() > 0;
}

qint64 SimulatedControl::dropAtLocked(Clock::time_point t) const
{
    // The first drop begins a full period after attach, never at attach. For example, with every =
    // 1000 ms and for = 200 ms, t = 2100 ms gives period 2 and offset 100 < 200, so drop 2. At t =
    // 2300 ms the result is 0. If for >= every, the offset is always below for, so CTS stays off
    // after the first period.
    if (!periodicDropsLocked() || t < m_attachedAt + m_options.ctsDropEvery)
        return 0;
    const auto since = t - m_attachedAt;
    const qint64 period = since / m_options.ctsDropEvery;
    return since - period * m_options.ctsDropEvery < m_options.ctsDropFor ? period : 0;
}

std::optional<SimulatedControl::Clock::time_point>
SimulatedControl::nextDropEdgeLocked(Clock::time_point now) const
{
    if (!periodicDropsLocked())
        return std::nullopt;
    const auto every = m_options.ctsDropEvery;
    // The period is at least 1, so before the first drop the start is attach + every. For example,
    // at since = 1500 ms (every 1000, for 200), start is 1000 and end is 1200, both in the past,
    // so the result is 2000.
    const qint64 period = std::max<qint64>(1, (now - m_attachedAt) / every);
    const Clock::time_point start = m_attachedAt + period * every;
    const Clock::time_point end = start + m_options.ctsDropFor;
    if (now < start)
        return start;
    if (now < end)
        return end;
    return start + every;
}

void SimulatedControl::countAfterDropLocked(Clock::time_point t)
{
    // Characters that arrive outside a drop are not counted. A new drop number restarts the count,
    // and only the peak is kept.
    const qint64 drop = dropAtLocked(t);
    if (drop == 0)
        return;
    if (drop != m_countedDrop) {
        m_countedDrop = drop;
        m_afterCountedDrop = 0;
    }
    ++m_afterCountedDrop;
    m_ctsDrops.mostCharactersAfterDrop =
        std::max(m_ctsDrops.mostCharactersAfterDrop, m_afterCountedDrop);
}

qint64 SimulatedControl::dropsBegunLocked(Clock::time_point now) const
{
    if (!periodicDropsLocked())
        return 0;
    // Floor of elapsed time divided by the period, which equals the number of drop starts so far.
    return (now - m_attachedAt) / m_options.ctsDropEvery;
}

SimulatedControl::CtsDrops SimulatedControl::ctsDrops() const
{
    std::lock_guard lock(m_mutex);
    CtsDrops figures = m_ctsDrops;
    // Adds the current opening's drops; drops from earlier openings were folded in by detach.
    if (m_attached)
        figures.drops += dropsBegunLocked(Clock::now());
    return figures;
}

qint64 SimulatedControl::write(const QByteArray &data, Clock::time_point deadline,
                               const std::function<bool()> &stopped)
{
    std::unique_lock lock(m_mutex);
    // Both times are read once, so a format change during a blocking write takes effect with the
    // next write.
    const std::chrono::nanoseconds charTime = characterTimeLocked();
    const std::chrono::nanoseconds takeTime = takeTimeLocked();
    QByteArray accepted;
    qint64 count = 0;
    for (const char byte : data) {
        Clock::time_point now = Clock::now();
        advanceLocked(now);
        // The line's own hardware flow control holds the byte while CTS is off.
        while (m_format.handshake == Handshake::Hardware && !statusLocked(now).cts) {
            // The partial result is still stored, and count includes every byte put on the line,
            // including ones lost to overrun.
            if (now >= deadline || (stopped && stopped())) {
                storeLocked(accepted, now);
                return count;
            }
            // Output due for the PC is no reason to wake: only the line's own changes, the
            // test side's (which notify) and the next look at the stop flag are.
            m_changed.wait_until(
                lock, std::min({deadline, nextLineChangeLocked(now), now + kStopCheckInterval}));
            now = Clock::now();
            advanceLocked(now);
        }
        // The line is serial: each character ends one character time after the later of now and
        // the end of the previous one. At 9600 baud with 11 bits, three bytes written on an idle
        // line arrive at about +1.15, +2.29 and +3.44 ms.
        const Clock::time_point arrive = std::max(now, m_lineFreeAt) + charTime;
        m_lineFreeAt = arrive;
        ++count;
        qint64 held = 0;
        // Counts the characters still in the buffer when this one arrives. When the buffer is
        // full, the byte used line time and counts as written, but it is lost: it is not in
        // m_written and not in received.
        for (auto it = m_pending.rbegin(); it != m_pending.rend() && it->taken > arrive; ++it)
            ++held;
        if (held >= m_options.bufferSize) {
            ++m_overruns;
            continue;
        }
        const Clock::time_point taken =
            takeTime.count() == 0 ? arrive : std::max(arrive, m_lastTaken + takeTime);
        m_lastTaken = taken;
        m_pending.push_back({arrive, taken});
        ++m_written;
        // Only the newest hold is credited with the arrival.
        if (!m_holds.empty() && arrive < m_holds.back().until)
            ++m_holds.back().charactersDuring;
        // Every ctsHoldEvery-th accepted character starts a hold at its arrival. The length is
        // uniform in [min, max] ms, with max raised to min if it is smaller. A fixed seed repeats
        // the same lengths for the same sequence of holds.
        if (m_options.ctsHoldEvery > 0 && m_written % m_options.ctsHoldEvery == 0) {
            const auto shortest = m_options.ctsHoldMin.count();
            std::uniform_int_distribution<qint64> length(
                shortest, std::max<qint64>(shortest, m_options.ctsHoldMax.count()));
            m_holds.push_back(
                {arrive, arrive + std::chrono::milliseconds(length(m_holdRandom)), 0});
        }
        countAfterDropLocked(arrive);
        // Set once only, at the first character that meets any limit, so all three lines share one
        // comeback time.
        if (!m_droppedAt) {
            for (const qint64 limit :
                 {m_options.ctsOffAfter, m_options.dsrOffAfter, m_options.dcdOffAfter}) {
                if (limit >= 0 && m_written >= limit)
                    m_droppedAt = arrive;
            }
        }
        accepted.append(byte);
    }
    // The bytes are stored with the time of the return, not their arrival times, and this time
    // also drives the reception-gap split.
    storeLocked(accepted, Clock::now());
    m_changed.notify_all();
    return count;
}

Clock::time_point SimulatedControl::transmitterFreeAt(int characters) const
{
    std::lock_guard lock(m_mutex);
    // m_lineFreeAt is when the last written character has fully arrived. Subtracting n character
    // times gives when at most n are still to go; a negative n is treated as 0, which equals
    // lineIdleAt.
    return m_lineFreeAt - characterTimeLocked() * std::max(characters, 0);
}

Clock::time_point SimulatedControl::lineIdleAt() const
{
    std::lock_guard lock(m_mutex);
    return m_lineFreeAt;
}

QByteArray SimulatedControl::read(int maxBytes, Clock::time_point deadline,
                                  const std::function<bool()> &stopped)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (!m_output.empty() && m_outputDue <= now) {
            const std::chrono::nanoseconds charTime = characterTimeLocked();
            // The count of bytes that have arrived is 1 + elapsed / charTime. For example, with
            // charTime 1 ms and now 3.5 ms after m_outputDue, due is 4; with maxBytes 2, two bytes
            // are returned and m_outputDue moves on 2 ms.
            const qint64 due = 1 + (now - m_outputDue) / charTime;
            const qsizetype n = static_cast<qsizetype>(
                std::min<qint64>({due, static_cast<qint64>(m_output.size()), maxBytes}));
            QByteArray bytes(n, Qt::Uninitialized);
            for (qsizetype i = 0; i < n; ++i) {
                bytes[i] = m_output.front();
                m_output.pop_front();
            }
            m_outputDue += charTime * n;
            // Once m_output is emptied, the next later piece starts, paced after this one.
            startLaterOutputLocked();
            return bytes;
        }
        // Bytes already due are returned even after the deadline; the stop and deadline checks
        // apply only when nothing is ready.
        if (now >= deadline || maxBytes <= 0 || (stopped && stopped()))
            return {};
        const Clock::time_point wake = std::min(deadline, now + kStopCheckInterval);
        // Waits for the first byte due, the deadline or the next stop check. send and
        // queueOutputLocked notify, so new output ends the wait early.
        m_changed.wait_until(lock, m_output.empty() ? wake : std::min(wake, m_outputDue));
    }
}

bool SimulatedControl::waitLineChange(const std::optional<ModemStatus> &seen,
                                      Clock::time_point deadline,
                                      const std::function<bool()> &stopped)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        const Clock::time_point now = Clock::now();
        advanceLocked(now);
        // With no seen status the call returns true immediately.
        if (!seen || !statusLocked(now).sameLines(*seen))
            return true;
        if (now >= deadline || (stopped && stopped()))
            return false;
        // The lines change with time and nothing notifies when they do, so the wait is bounded by
        // the next computed change.
        m_changed.wait_until(
            lock, std::min({deadline, nextLineChangeLocked(now), now + kStopCheckInterval}));
    }
}

Clock::time_point SimulatedControl::nextChange()
{
    std::lock_guard lock(m_mutex);
    const Clock::time_point now = Clock::now();
    advanceLocked(now);
    return nextChangeLocked(now);
}

Clock::time_point SimulatedControl::nextChangeLocked(Clock::time_point now) const
{
    Clock::time_point next = nextLineChangeLocked(now);
    if (!m_output.empty())
        next = std::min(next, m_outputDue);
    return next;
}

Clock::time_point SimulatedControl::nextLineChangeLocked(Clock::time_point now) const
{
    Clock::time_point next = Clock::time_point::max();
    // A buffer slot freeing up can turn CTS on.
    if (!m_pending.empty())
        next = std::min(next, m_pending.front().taken);
    // Each future arrival can reach a limit or start a hold.
    for (auto it = m_pending.rbegin(); it != m_pending.rend() && it->arrive > now; ++it)
        next = std::min(next, it->arrive);
    if (const std::optional<Clock::time_point> backAt = linesBackAtLocked();
        backAt && *backAt > now)
        next = std::min(next, *backAt);
    if (const std::optional<Clock::time_point> edge = nextDropEdgeLocked(now))
        next = std::min(next, *edge);
    // A pending hold contributes its start, a running one its end.
    for (auto it = m_holds.rbegin(); it != m_holds.rend() && it->until > now; ++it)
        next = std::min(next, it->from > now ? it->from : it->until);
    return next;
}

bool SimulatedControl::heldLocked(Clock::time_point now) const
{
    // Scans back from the newest hold while holds are still running; a hold whose start is in the
    // future does not hold CTS.
    for (auto it = m_holds.rbegin(); it != m_holds.rend() && it->until > now; ++it) {
        if (it->from <= now)
            return true;
    }
    return false;
}

std::vector<SimulatedControl::CtsHold> SimulatedControl::ctsHolds() const
{
    std::lock_guard lock(m_mutex);
    return m_holds;
}

void SimulatedControl::send(const QByteArray &bytes)
{
    std::lock_guard lock(m_mutex);
    // Queued for now, but when output is already playing it waits in m_later until that output has
    // drained.
    queueOutputLocked(bytes, Clock::now());
    m_changed.notify_all();
}

void SimulatedControl::holdCtsOff(bool hold)
{
    std::lock_guard lock(m_mutex);
    m_holdCts = hold;
    m_changed.notify_all();
}

void SimulatedControl::setDsr(bool on)
{
    std::lock_guard lock(m_mutex);
    m_dsr = on;
    m_changed.notify_all();
}

void SimulatedControl::setDcd(bool on)
{
    std::lock_guard lock(m_mutex);
    m_dcd = on;
    m_changed.notify_all();
}

QByteArray SimulatedControl::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

qint64 SimulatedControl::overruns() const
{
    std::lock_guard lock(m_mutex);
    return m_overruns;
}

QStringList SimulatedControl::receptionFiles() const
{
    std::lock_guard lock(m_mutex);
    return m_receptionFiles;
}

void SimulatedControl::storeLocked(const QByteArray &bytes, Clock::time_point now)
{
    if (bytes.isEmpty())
        return;
    // A pause of more than 3 s closes the current file, and the next bytes open a new one.
    // m_lastReceived is updated even when no folder is set.
    if (m_reception && now - m_lastReceived > kReceptionGap)
        endReceptionLocked();
    m_lastReceived = now;
    m_received.append(bytes);
    // Only the newest 16 MiB stay in memory; the oldest bytes are removed first.
    if (m_received.size() > kReceivedKept)
        m_received.remove(0, m_received.size() - kReceivedKept);
    if (m_options.receiveFolder.isEmpty())
        return;
    if (!m_reception) {
        QDir dir(m_options.receiveFolder);
        // When mkpath fails, or the name exists (NewOnly), no file is written and m_reception
        // stays null, so the next store tries again. Memory keeps the bytes either way.
        if (!dir.mkpath(QStringLiteral(".")))
            return;
        auto file = std::make_unique<QFile>(dir.filePath(nextReceptionName(dir)));
        if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return;
        m_receptionFiles << file->fileName();
        m_reception = std::move(file);
    }
    m_reception->write(bytes);
    // Flushed after each chunk, so the file on disk has everything stored so far.
    m_reception->flush();
}

void SimulatedControl::endReceptionLocked()
{
    if (m_reception) {
        m_reception->close();
        m_reception.reset();
    }
}

void SimulatedControl::queueOutputLocked(const QByteArray &bytes, Clock::time_point at)
{
    // A piece that would push held output past 16 MiB is dropped whole; nothing is partly queued.
    if (bytes.isEmpty() || m_output.size() + m_laterSize + size_t(bytes.size()) > kOutputHeld)
        return;
    m_later.push_back({at, bytes});
    m_laterSize += size_t(bytes.size());
    startLaterOutputLocked();
    m_changed.notify_all();
}

void SimulatedControl::startLaterOutputLocked()
{
    // m_output holds one piece at a time; the next waits until read has drained it.
    if (!m_output.empty() || m_later.empty())
        return;
    const LaterOutput next = std::move(m_later.front());
    m_later.pop_front();
    m_laterSize -= size_t(next.bytes.size());
    // Its first byte arrives a character time after it starts, and never before the line has
    // carried what went before it.
    m_outputDue = std::max(next.at + characterTimeLocked(), m_outputDue);
    m_output.insert(m_output.end(), next.bytes.begin(), next.bytes.end());
}

// --- SimulatedDevice ---

SimulatedDevice::SimulatedDevice(std::shared_ptr<SimulatedControl> control)
    : m_control(std::move(control))
{
}

SimulatedDevice::~SimulatedDevice()
{
    close();
}

DeviceError SimulatedDevice::open()
{
    // Opening twice keeps the single attachment.
    if (m_open)
        return DeviceError::None;
    if (!m_control->attach())
        return DeviceError::AccessDenied;
    m_open = true;
    return DeviceError::None;
}

DeviceError SimulatedDevice::setTimeouts(const CommTimeouts &timeouts)
{
    m_timeouts = timeouts;
    return DeviceError::None;
}

DeviceError SimulatedDevice::configure(const LineFormat &format)
{
    m_control->setFormat(format);
    // Both lines go low, so raising both later is a rising edge that starts the program.
    m_control->setDtr(false);
    m_control->setRts(false);
    return DeviceError::None;
}

void SimulatedDevice::close()
{
    if (!m_open)
        return;
    m_open = false;
    m_control->detach();
}

bool SimulatedDevice::drain()
{
    return drainTo(kTransmitterCharacters);
}

bool SimulatedDevice::drainTo(int characters)
{
    if (!m_open)
        return false;
    const Clock::time_point handed = m_control->transmitterFreeAt(characters);
    // Sleeps in steps of at most kStopCheckInterval until the transmitter time. Returns false on a
    // stop, or at once when closed.
    for (Clock::time_point now = Clock::now(); now < handed; now = Clock::now()) {
        if (stopRequested())
            return false;
        sleepUntil(std::min(handed, now + kStopCheckInterval));
    }
    return true;
}

SimulatedDevice::Clock::time_point SimulatedDevice::lineIdleAt() const
{
    // A closed device reports the clock's epoch.
    return m_open ? m_control->lineIdleAt() : Clock::time_point{};
}

bool SimulatedDevice::setDtr(bool on)
{
    if (!m_open)
        return false;
    m_control->setDtr(on);
    return true;
}

bool SimulatedDevice::setRts(bool on)
{
    if (!m_open)
        return false;
    m_control->setRts(on);
    return true;
}

std::optional<ModemStatus> SimulatedDevice::modemStatus()
{
    if (!m_open)
        return std::nullopt;
    return m_control->modemStatus();
}

SerialDevice::ModemWait SimulatedDevice::waitModemChange(const std::optional<ModemStatus> &seen,
                                                         int timeoutMs)
{
    // A closed device gets the base class's behaviour.
    if (!m_open)
        return SerialDevice::waitModemChange(seen, timeoutMs);
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    if (m_control->waitLineChange(seen, deadline, [this] { return stopRequested(); }))
        return ModemWait::Changed;
    return stopRequested() ? ModemWait::Stopped : ModemWait::TimedOut;
}

QByteArray SimulatedDevice::read(int maxBytes)
{
    if (!m_open)
        return {};
    // Only readFirstByteMs sets the deadline for the first byte.
    return m_control->read(maxBytes,
                           Clock::now() + std::chrono::milliseconds(m_timeouts.readFirstByteMs),
                           [this] { return stopRequested(); });
}

qint64 SimulatedDevice::write(const QByteArray &data)
{
    if (!m_open)
        return -1;
    // The deadline is the per-byte time multiplied by the size, plus a constant. For example, 10
    // ms per byte, 100 ms constant and 50 bytes give 600 ms.
    const auto bound = std::chrono::milliseconds(
        static_cast<qint64>(m_timeouts.writePerByteMs) * data.size() + m_timeouts.writeConstantMs);
    return m_control->write(data, Clock::now() + bound, [this] { return stopRequested(); });
}
