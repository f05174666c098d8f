#pragma once

#include "serial/Rfc2217.h"
#include "serial/SerialDevice.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

// A serial port of a device server on the network, reached over TCP with RFC 2217: it
// negotiates BINARY and COM-PORT-OPTION, sets the frame format, drives DTR and RTS with
// SET-CONTROL (never waiting for an answer, since some servers send none), and follows the
// modem lines from NOTIFY-MODEMSTATE (asked for with SET-MODEMSTATE-MASK, polled where a server
// sends nothing). Blocking calls with poll(2), bounded by the port's time-outs; one thread at a
// time (the driver's).
class NetDevice : public SerialDevice
{
public:
    NetDevice(QString host, quint16 port);
    ~NetDevice() override;

    DeviceError open() override;
    DeviceError setTimeouts(const CommTimeouts &timeouts) override;
    DeviceError configure(const LineFormat &format) override;
    void close() override;
    bool drain() override;
    bool setDtr(bool on) override;
    bool setRts(bool on) override;
    std::optional<ModemStatus> modemStatus() override;
    QByteArray read(int maxBytes) override;
    qint64 write(const QByteArray &data) override;
    bool gone() const override { return m_gone; }
    QString lastErrorText() const override { return m_error; }

private:
    using Clock = std::chrono::steady_clock;

    // Reads what the socket has (waiting until deadline for something) and parses it; false
    // once the connection is lost.
    bool pump(Clock::time_point deadline);
    // Sends bytes as they are (already framed), within deadline; how many went out.
    qsizetype sendRaw(const char *bytes, qsizetype size, Clock::time_point deadline);
    bool sendAll(const QByteArray &bytes);
    // Sends what the session has queued (answers, commands).
    bool sendQueued();
    void lose(const QString &why);
    void handleCommand(quint8 command, const QByteArray &value);

    QString m_host;
    quint16 m_port;
    int m_fd = -1;
    CommTimeouts m_timeouts;
    Rfc2217::Session m_session{Rfc2217::Session::Role::Client};
    QByteArray m_rx;        // data received, not yet read
    QByteArray m_txPending; // framing that must go out before anything else
    bool m_gone = false;
    QString m_error;
    std::optional<quint8> m_modemState;
    Clock::time_point m_modemStateAt{};
    Clock::time_point m_lastPoll{};
    // Answers to the frame-format commands seen: bit n for command n.
    unsigned m_answers = 0;
    quint32 m_baudAnswer = 0;
};
