#pragma once

#include "serial/ModeText.h"
#include "serial/SerialDevice.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <functional>
#include <memory>

class Operator;

// Makes the device a port name ("COM1:", "COMsim:", "COM/dev/ttyUSB0:",
// "COMrfc2217://host:7000:") stands for; nullptr when the name stands for nothing.
using DeviceFactory = std::function<std::unique_ptr<SerialDevice>(const QString &portName)>;

// The serial driver: the program's only access to the serial line. It holds one port at a time
// and offers the operations the transfers use. Not thread-safe: one transfer at a time calls it,
// from one thread (a worker, or the command line's main thread). Its messages go through the
// Operator given (title "Dorvane", no icon).
//
// Unlike the single-threaded system it comes from, nothing here yields to an event loop: the
// callers run on a worker and check their stop flag between calls.
class SerialPort
{
public:
    // Bytes one read returns at most; one write goes out in pieces of at most this many.
    static constexpr int kMaxTransfer = 255;

    SerialPort(Operator &op, DeviceFactory factory);
    ~SerialPort();
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    // Opens and configures the port: exclusive open (fails with no message of its own), the
    // time-outs ("Unable to set timeouts for port "...), the mode text ("Unable to build Comm
    // DCB "...), the device's configuration ("Unable to set Comm DCB "...); each message ends
    // with " Error: " and a DeviceError number. After a failure the device is closed and the
    // result is false; the caller then shows showComOpenError.
    bool OpenPort(const QString &portName, const QString &dcbText);
    // After an OpenPort whose device did not open: the device tried and why, for
    // showComOpenError (SerialDevice::openFailureText); empty when nothing is known.
    QString openFailureText() const { return m_openFailureText; }
    // Closes the port when open; does nothing otherwise. After a stop, what the line has not
    // sent yet is discarded; otherwise nothing written is thrown away.
    void ClosePort();
    // Returns when every byte written so far has been handed to the line: true. False when the
    // drain gave up (the line held back longer than the write time-out, a stop, a closed or
    // vanished port); the bytes then still wait to leave.
    bool FlushPort();
    // Throws away what was written and has not left yet (the rest of a line cut off by a
    // dropped connection, which is sent again whole); nothing when the port is closed.
    void DiscardOutput();
    // False after a WritePort or FlushPort whose drain gave up, until a FlushPort succeeds: bytes
    // written are still waiting to leave (a line held back by CTS in handshake P).
    bool allSent() const { return m_allSent; }
    // DTR on, then RTS on.
    void RaiseLines();
    // RTS off, then DTR off.
    void LowerLines();
    // True when CTS is on; stores DSR and DCD for DsrOn and DcdOn. A failed read (closed port,
    // a device without modem lines) counts as all lines off.
    bool ReadModemStatus();
    // Sleeps until CTS, DSR or DCD differ from what the last ReadModemStatus found, at most
    // timeoutMs, or until a stop (SerialDevice::waitModemChange); a closed port sleeps the time
    // out unless stopped. The caller looks again with ReadModemStatus.
    SerialDevice::ModemWait WaitModemChange(int timeoutMs);
    // At most 255 bytes: those waiting, or the first that comes within 200 ms; empty after
    // 200 ms without a byte (the port is then flushed) and on a closed port.
    QByteArray ReadPort();
    // As ReadPort, but waits at most firstByteWithinMs for the first byte (0: only what is
    // waiting already); the port is not flushed. The send's XON/XOFF gate polls with it.
    QByteArray ReadPort(int firstByteWithinMs);
    // Throws away everything the port has received and not yet read, as far as it has come by
    // now: what waits in the device, the bytes put back, and what a read finds waiting at once.
    void PurgeInput();
    // Puts bytes back in front of what the port has received: the next reads return them first
    // (a wait that found the control doing something else hands its data on). Dropped when the
    // port closes.
    void UnreadPort(const QByteArray &bytes);
    // Writes text in pieces of at most 255 bytes, in order, each followed by a drain (FlushPort),
    // and returns the total of bytes written: 0 after a time-out or on a closed port. It stops at
    // the first piece that was not written whole, and after a piece whose drain gave up
    // (allSent() is then false), so the result tells exactly how much of text went out.
    qint64 WritePort(const QByteArray &text);
    // As WritePort, but each piece's wait ends once no more than ahead characters are still to
    // go out on the line (SerialDevice::drainTo): a sender keeps that many queued ahead.
    qint64 WritePort(const QByteArray &text, int ahead);
    // Waits ms milliseconds on the monotonic clock, sleeping; zero or less returns at once, and
    // a stop requested before or during the wait ends it at once.
    // After a WritePort the wait counts from the moment the line has sent the last character,
    // so that a delay after each character is a pause between characters on the line.
    void DelayMs(qint32 ms) const;

    bool PortIsOpen() const { return m_portIsOpen; }
    // DSR and DCD as seen by the last ReadModemStatus.
    bool DsrOn() const { return m_dsrOn; }
    bool DcdOn() const { return m_dcdOn; }
    // True when the open port's line is at the far end of a network connection
    // (SerialDevice::remote).
    bool lineIsRemote() const { return m_portIsOpen && m_device && m_device->remote(); }
    // False when the open port's bytes are paced by no line (SerialDevice::pacedByLine).
    bool linePaced() const { return !m_portIsOpen || !m_device || m_device->pacedByLine(); }
    // The handshake letter of the open line (NotGiven when none was given).
    Handshake handshake() const { return m_format.handshake; }
    // The line format of the open line.
    const LineFormat &lineFormat() const { return m_format; }
    // True once the open port's device has vanished; its loss has been told to the operator.
    bool portIsGone() const;
    // Bytes that came in but were dropped because nobody read them in time (a device's
    // overrun), since the port was opened; 0 on a closed port.
    qint64 overrunBytes() const { return m_portIsOpen && m_device ? m_device->overrunBytes() : 0; }

    // The stop of the transfer using this driver, handed to every device it opens (see
    // SerialDevice::setStopSignal); nullptr for none.
    void setStopSignal(const StopSignal *stop);

private:
    // Up to kMaxTransfer of the bytes put back.
    QByteArray takeUnread();
    // Each piece followed by drainTo(ahead), or by drain() without it.
    qint64 writePieces(const QByteArray &text, std::optional<int> ahead);
    qint64 writePiece(const QByteArray &piece, std::optional<int> ahead);
    bool stopRequested() const { return m_stop && m_stop->requested(); }
    // Tells the operator, once per port, that the device has vanished.
    void noticeGone();

    Operator &m_op;
    DeviceFactory m_factory;
    std::unique_ptr<SerialDevice> m_device; // PortHandle
    QString m_portName;
    QString m_openFailureText;
    LineFormat m_format;
    bool m_portIsOpen = false;
    bool m_dsrOn = false;
    bool m_dcdOn = false;
    std::optional<ModemStatus> m_seenStatus; // what the last ReadModemStatus found
    bool m_goneTold = false;
    bool m_allSent = true;
    const StopSignal *m_stop = nullptr;
    QByteArray m_unread; // bytes put back, read before the device's
};
