#pragma once

#include "serial/Rfc2217.h"
#include "serial/SerialDevice.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// A serial port of a device server on the network, reached over TCP with RFC 2217: it
// negotiates BINARY and COM-PORT-OPTION, sets the frame format, drives DTR and RTS with
// SET-CONTROL (never waiting for an answer, since some servers send none), and follows the
// modem lines from NOTIFY-MODEMSTATE (asked for with SET-MODEMSTATE-MASK, polled where a server
// sends nothing).
//
// A read takes from the connection only what there is room for: data nobody reads in time
// (the server storing the last program) waits in the connection, TCP holding the device server
// back, and comes whole. Every other call reads and parses all that the socket holds, so that a
// modem-state notification or an answer is never stuck behind data nobody reads: data beyond
// kMaxReceived not yet read is then dropped and counted (overrunBytes), as a UART drops what
// overruns its buffer, and the notifications and answers behind it still count. Blocking calls
// wait in poll(2), bounded by the port's time-outs, together with the stop's descriptor so
// that a stop request ends them at once. One thread at a time (the driver's).
class NetDevice : public SerialDevice
{
public:
    // Received data held until read; what comes beyond it is dropped and counted.
    static constexpr qsizetype kMaxReceived = 64 * 1024;

    NetDevice(QString host, quint16 port);
    ~NetDevice() override;

    DeviceError open() override;
    DeviceError setTimeouts(const CommTimeouts &timeouts) override;
    DeviceError configure(const LineFormat &format) override;
    void close() override;
    bool drain() override;
    // drain(), then the wait until the line has no more than characters still to go, as far as
    // the line's rate tells (the server gives no word of it): a sender hands the server no more
    // than the line will soon carry.
    bool drainTo(int characters) override;
    // PURGE-DATA for the server's buffer towards the line, sent without waiting for an answer:
    // what this PC handed over and the line has not sent yet is thrown away there. Bytes still
    // on their way reach the server before the command, and go with the rest.
    void discardOutput() override;
    // PURGE-DATA for the server's buffer from the line (sent without waiting for an answer), and
    // what has come from it so far dropped here.
    void discardInput() override;
    bool remote() const override { return true; }
    bool setDtr(bool on) override;
    bool setRts(bool on) override;
    std::optional<ModemStatus> modemStatus() override;
    // Sleeps in poll(2) on the connection and the stop until a NOTIFY-MODEMSTATE brings lines
    // other than seen, reading everything that comes meanwhile as modemStatus() does.
    ModemWait waitModemChange(const std::optional<ModemStatus> &seen, int timeoutMs) override;
    QByteArray read(int maxBytes) override;
    qint64 write(const QByteArray &data) override;
    qint64 overrunBytes() const override { return m_overrun; }
    bool gone() const override { return m_gone; }
    QString lastErrorText() const override { return m_error; }
    QString openFailureText() const override { return m_openFailure; }

private:
    using Clock = std::chrono::steady_clock;

    // Connects to one address of the server within deadline; the socket, or -1 with the
    // reason (an errno value, ETIMEDOUT when the deadline passed) in error.
    int connectTo(const struct addrinfo &address, Clock::time_point deadline, int &error) const;
    // Notes why open() failed, for openFailureText.
    DeviceError openFailed(DeviceError result, const QString &why);
    // Reads and parses what the socket holds now (a bounded amount per call), then sends what
    // the session owes if that needs no waiting; false once the connection is lost.
    bool receiveAvailable();
    // Waits until something can be read, at most until deadline and one stop-check slice, and
    // reads it.
    void pump(Clock::time_point deadline);
    // Pumps until done() holds (true), or deadline passes, a stop is requested or the
    // connection is lost (false).
    bool pumpUntil(const std::function<bool()> &done, Clock::time_point deadline);
    // Sends bytes as they are (already framed) until deadline or a stop, reading what comes
    // meanwhile; how many went out.
    qsizetype sendRaw(const char *bytes, qsizetype size, Clock::time_point deadline);
    // Sends the framing that must go first and what the session has queued. False when not
    // all of it went: after a stop the rest waits for the next call, after a time-out the
    // connection counts as lost (the server takes nothing).
    bool sendPending(Clock::time_point deadline);
    // Sends what of it goes without waiting.
    void trySendPending();
    Clock::time_point writeDeadline(qsizetype bytes) const;
    // Bytes the server took: the time they need on its line.
    void noteOnLine(qint64 bytes);
    void lose(const QString &why);
    void handleData(const char *bytes, qsizetype size);
    void handleCommand(quint8 command, const QByteArray &value);

    QString m_host;
    quint16 m_port;
    int m_fd = -1;
    CommTimeouts m_timeouts;
    Rfc2217::Session m_session{Rfc2217::Session::Role::Client};
    QByteArray m_rx;         // data received, not yet read
    qint64 m_overrun = 0;    // data received and dropped, m_rx being full
    QByteArray m_txPending;  // framing that must go out before anything else
    bool m_sending = false;  // inside sendRaw: m_txPending is not touched
    bool m_keepOnly = false; // inside read: the socket is read only as far as m_rx has room
    bool m_gone = false;
    QString m_error;
    QString m_openFailure;
    // When the server's line will have sent every byte written so far, reckoned from the line's
    // rate; what CTS holds back in the server is not known here.
    std::chrono::nanoseconds m_charTime{0};
    Clock::time_point m_lineFreeAt{};
    std::optional<quint8> m_modemState;
    Clock::time_point m_modemStateAt{};
    Clock::time_point m_lastPoll{};
    // Answers to the frame-format commands seen: bit n for command n.
    unsigned m_answers = 0;
    quint32 m_baudAnswer = 0;
};
