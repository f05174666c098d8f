#pragma once

#include "serial/Rfc2217.h"
#include "sim/SimulatedControl.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

// Serves a simulated control over RFC 2217 on a TCP port, so that any RFC 2217 client (the
// program's network device, pyserial, a terminal program) can talk to it as to a serial device
// server. One client at a time: a second connection is closed at once. Runs on the calling
// thread (`dorvane sim`'s main thread, or a test's thread), sleeping in poll(2) until a byte,
// a line change, the next paced character or the next look at the stop flag is due.
class SimServer
{
public:
    // notifyChanges false: the modem state goes out only when a client asks for it
    // (NOTIFY-MODEMSTATE poll), as from device servers that send no notifications.
    explicit SimServer(std::shared_ptr<SimulatedControl> control, bool notifyChanges = true);
    ~SimServer();
    SimServer(const SimServer &) = delete;
    SimServer &operator=(const SimServer &) = delete;

    // Binds host:port (port 0: one the system chooses); false with error set on failure.
    bool listen(const QString &host, quint16 port, QString *error);
    // The address it listens on, as the Port box takes it: "rfc2217://127.0.0.1:40123".
    QString url() const;
    quint16 port() const { return m_port; }

    // Serves until stop is set, from another thread or a signal handler: it is looked at
    // whenever poll returns and at least every kStopCheckInterval.
    void run(const std::atomic_bool &stop);

private:
    void accept();
    void dropClient();
    void receive();
    void flush();
    // Hands the bytes the client sent, which the line has not taken yet, to the control.
    void passHeld(std::chrono::steady_clock::time_point now);
    void handleCommand(quint8 command, const QByteArray &value);
    void notifyModemState(bool always);

    std::shared_ptr<SimulatedControl> m_control;
    bool m_notifyChanges = true;
    int m_listen = -1;
    QString m_host;
    quint16 m_port = 0;
    int m_client = -1;
    // The connection's Telnet side; its output is what waits for the socket.
    Rfc2217::Session m_session{Rfc2217::Session::Role::Server};
    bool m_comPort = false;
    quint8 m_modemMask = 0xFF;
    std::optional<quint8> m_lastModem;
    quint8 m_flow = Rfc2217::FlowNone;
    // The client's bytes the line's flow control holds back (CTS off).
    QByteArray m_held;
};
