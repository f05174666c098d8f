#pragma once

#include "serial/SerialDevice.h"

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

// The control's end of a fake line: CTS, DSR and DCD as the test sets them, every byte written
// kept in order. afterByte runs on the writing thread after each byte, with the count so far.
// Any thread; every field is read and written under the mutex.
struct LineState
{
    std::mutex mutex;
    std::condition_variable changed;
    bool cts = true;
    bool dsr = true;
    bool dcd = true;
    QByteArray wire; // what reached the control
    int opens = 0;
    bool open = false;
    std::function<void(qsizetype)> afterByte;
    // Handshake P: the line holds what was written while CTS is off, and its drain gives up;
    // onHeld runs (on the writing thread) at every drain given up.
    bool holdWhileCtsOff = false;
    std::function<void(int)> onHeld;
    int drainsGivenUp = 0;
    // A line that keeps what is written from hold() on (not on the wire yet) until released;
    // while it keeps bytes, its drain gives up after a short wait. The stop's discard throws
    // the kept bytes away.
    bool holding = false;
    QByteArray held;
    bool discarded = false;
    // A UART held back by CTS: CTS reads off while the line holds, and its drain gives up while
    // it holds, kept bytes or none.
    bool ctsOffWhileHolding = false;
    // DSR or DCD off: the modem-status looks taken (onDownLook runs after each, on the writing
    // thread) and the bytes written meanwhile.
    int looksWhileDown = 0;
    std::function<void(int)> onDownLook;
    int writesWhileDown = 0;
    // Bytes that reached the wire while DSR or DCD was off (with handshake P a byte written
    // then may wait in the line and be discarded; it must never arrive).
    int wireWhileDown = 0;

    // What the control has sent and the PC not read yet; onRead runs under the lock at the
    // start of every read, with the line (it may add to input).
    QByteArray input;
    std::function<void(LineState &)> onRead;

    void setLines(bool c, bool d, bool cd)
    {
        std::lock_guard lock(mutex);
        cts = c;
        dsr = d;
        dcd = cd;
        changed.notify_all();
    }
    QByteArray bytes()
    {
        std::lock_guard lock(mutex);
        return wire;
    }
    void hold()
    {
        std::lock_guard lock(mutex);
        holding = true;
        changed.notify_all();
    }
    void release()
    {
        std::lock_guard lock(mutex);
        holding = false;
        changed.notify_all();
    }
    // Waits, bounded, until condition holds (checked under the lock).
    bool waitUntil(const std::function<bool()> &condition)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), condition);
    }
    // Waits, bounded, until the wire holds at least n bytes.
    bool waitForBytes(qsizetype n)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return wire.size() >= n; });
    }
};

// A serial line whose control end is a LineState: it holds bytes until the test releases them.
class HoldingLine : public SerialDevice
{
public:
    explicit HoldingLine(std::shared_ptr<LineState> s) : m_s(std::move(s)) {}
    DeviceError open() override
    {
        std::lock_guard lock(m_s->mutex);
        ++m_s->opens;
        m_s->open = true;
        return DeviceError::None;
    }
    DeviceError setTimeouts(const CommTimeouts &) override { return DeviceError::None; }
    DeviceError configure(const LineFormat &) override { return DeviceError::None; }
    void close() override
    {
        std::lock_guard lock(m_s->mutex);
        m_s->open = false;
    }
    void discardOutput() override
    {
        std::lock_guard lock(m_s->mutex);
        m_s->held.clear();
        m_s->discarded = true;
        m_s->changed.notify_all();
    }
    bool drain() override
    {
        int given = 0;
        {
            std::unique_lock lock(m_s->mutex);
            const auto heldBack = [&] {
                return !m_s->held.isEmpty() || (m_s->holding && m_s->ctsOffWhileHolding);
            };
            if (heldBack()) {
                m_s->changed.wait_for(lock, std::chrono::milliseconds(20),
                                      [&] { return !m_s->holding; });
                if (!m_s->holding) {
                    if (!m_s->dsr || !m_s->dcd)
                        m_s->wireWhileDown += int(m_s->held.size());
                    m_s->wire += std::exchange(m_s->held, QByteArray());
                    m_s->changed.notify_all();
                }
            }
            if (!heldBack() && (!m_s->holdWhileCtsOff || m_s->cts))
                return true;
            given = ++m_s->drainsGivenUp;
            m_s->changed.notify_all();
        }
        if (m_s->onHeld)
            m_s->onHeld(given);
        return false;
    }
    bool setDtr(bool) override { return true; }
    bool setRts(bool) override { return true; }
    std::optional<ModemStatus> modemStatus() override
    {
        ModemStatus status;
        int downLooks = 0;
        {
            std::lock_guard lock(m_s->mutex);
            const bool cts = m_s->ctsOffWhileHolding ? !m_s->holding : m_s->cts;
            status = ModemStatus{cts, m_s->dsr, m_s->dcd, false};
            if (!status.dsr || !status.dcd)
                downLooks = ++m_s->looksWhileDown;
        }
        if (downLooks > 0 && m_s->onDownLook)
            m_s->onDownLook(downLooks);
        return status;
    }
    // Wakes when the test changes the lines; looks at the stop every few milliseconds (a stop
    // does not notify the line's condition).
    ModemWait waitModemChange(const std::optional<ModemStatus> &seen, int timeoutMs) override
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
        std::unique_lock lock(m_s->mutex);
        const auto differs = [&] {
            const bool cts = m_s->ctsOffWhileHolding ? !m_s->holding : m_s->cts;
            return !seen || !ModemStatus{cts, m_s->dsr, m_s->dcd, false}.sameLines(*seen);
        };
        for (;;) {
            if (differs())
                return ModemWait::Changed;
            if (stopRequested())
                return ModemWait::Stopped;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return ModemWait::TimedOut;
            m_s->changed.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(5)));
        }
    }
    QByteArray read(int maxBytes) override
    {
        std::lock_guard lock(m_s->mutex);
        if (m_s->onRead)
            m_s->onRead(*m_s);
        const QByteArray bytes = m_s->input.left(std::max(0, maxBytes));
        m_s->input.remove(0, bytes.size());
        return bytes;
    }
    qint64 write(const QByteArray &data) override
    {
        for (char ch : data) {
            qsizetype count = 0;
            {
                std::lock_guard lock(m_s->mutex);
                const bool down = !m_s->dsr || !m_s->dcd;
                if (down)
                    ++m_s->writesWhileDown;
                if (m_s->holding) {
                    m_s->held += ch;
                    continue;
                }
                if (down)
                    ++m_s->wireWhileDown;
                m_s->wire += ch;
                count = m_s->wire.size();
                m_s->changed.notify_all();
            }
            if (m_s->afterByte)
                m_s->afterByte(count);
        }
        return data.size();
    }
    bool gone() const override { return false; }
    QString lastErrorText() const override { return {}; }

private:
    std::shared_ptr<LineState> m_s;
};
