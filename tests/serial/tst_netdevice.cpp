#include "support/SimProcess.h"

#include "core/ProgramFolder.h"
#include "serial/NetDevice.h"
#include "serial/PortNames.h"
#include "serial/Rfc2217.h"
#include "serial/SerialPort.h"
#include "sim/SimulatedControl.h"
#include "support/LateAction.h"
#include "support/Loopback.h"
#include "support/ScopedThread.h"
#include "support/ScriptedOperator.h"
#include "transfer/DeviceFactory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// The network device (RFC 2217): through the driver against `dorvane sim` over loopback, and
// on its own against a scripted device server that misbehaves on purpose.
class TestNetDevice : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void modemLines_data();
    void modemLines();
    void linesAndProgram();
    void allByteValuesToControl();
    void allByteValuesFromControl();
    void serverHoldsWhatCtsHoldsBack();
    void discardedOutputNeverReachesTheControl();
    void answersOneByteAtATime();
    void secondOpenerFails();
    void serverGoingAway();
    void ctsOffSeenBehindEchoedData();
    void waitBehindUnreadDataSleeps();
    void unreadDataWaitsInTheConnection();
    void stopEndsLongWaits_data();
    void stopEndsLongWaits();
};

namespace {

using namespace std::chrono_literals;

// A program folder of its own, and the driver on it.
struct Bench
{
    QTemporaryDir home;
    ProgramFolder folder{home.path(), QStringLiteral("dorvane")};
    ScriptedOperator op;
    SerialPort port{op, defaultDeviceFactory(folder)};
};

QByteArray allBytes(int copies)
{
    QByteArray b;
    for (int c = 0; c < copies; ++c) {
        for (int i = 0; i < 256; ++i)
            b.append(char(i));
    }
    return b;
}

// Reads until count bytes came, or nothing came for five reads in a row (a second), which a
// busy machine may stretch one read to.
QByteArray readAtLeast(SerialPort &port, qsizetype count)
{
    QByteArray got;
    for (int empty = 0; got.size() < count && empty < 5;) {
        const QByteArray piece = port.ReadPort();
        empty = piece.isEmpty() ? empty + 1 : 0;
        got += piece;
    }
    return got;
}

QByteArray receptions(const QString &home)
{
    QDir dir(home + QStringLiteral("/SimReceived"));
    QByteArray all;
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            all += f.readAll();
    }
    return all;
}

// Polls the modem status until want says yes, at most about three seconds.
template <typename Want> bool waitForLines(SerialPort &port, Want want)
{
    for (int i = 0; i < 60; ++i) {
        port.ReadModemStatus();
        if (want())
            return true;
        port.DelayMs(50);
    }
    return false;
}

// Passes a connection through, handing on what the server sends one byte per TCP segment.
class TricklingProxy
{
public:
    explicit TricklingProxy(quint16 target) : m_target(target)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(m_listen, 1);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread.emplace([this] { serve(); }, [this] { m_stop = true; });
    }
    ~TricklingProxy()
    {
        m_thread.reset();
        ::close(m_listen);
    }
    quint16 port() const { return m_port; }

private:
    void serve()
    {
        pollfd p{m_listen, POLLIN, 0};
        while (!m_stop && ::poll(&p, 1, 50) == 0) {
        }
        if (m_stop)
            return;
        const int client = ::accept(m_listen, nullptr, nullptr);
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(m_target);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(server, reinterpret_cast<sockaddr *>(&a), sizeof a);
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        char buf[4096];
        while (!m_stop) {
            if (::poll(fds, 2, 50) <= 0)
                continue;
            if (fds[0].revents) {
                const ssize_t n = ::recv(client, buf, sizeof buf, 0);
                if (n <= 0 || ::send(server, buf, size_t(n), MSG_NOSIGNAL) != n)
                    break;
            }
            if (fds[1].revents) {
                const ssize_t n = ::recv(server, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                for (ssize_t i = 0; i < n; ++i) {
                    if (::send(client, buf + i, 1, MSG_NOSIGNAL) != 1)
                        break;
                    // Pacing only, so that the device's reads mostly find one byte: what it
                    // reads is right however the bytes are cut.
                    std::this_thread::sleep_for(200us);
                }
            }
        }
        ::close(client);
        ::close(server);
    }

    quint16 m_target;
    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic_bool m_stop{false};
    std::optional<ScopedThread> m_thread; // joined before the socket closes
};

// A device server on 127.0.0.1 for one client, scripted by the test and misbehaving on
// purpose: it can leave the negotiation or the format unanswered, stop reading, echo every
// data byte (a control that echoes what it gets) and drop CTS after so many bytes. It runs on
// a thread of its own; the test changes its behaviour with post(), and reads its counters,
// which are guarded by a mutex.
class FakeDeviceServer
{
public:
    struct Script
    {
        bool accepting = true;      // false: leaves connections in the backlog
        int backlog = 4;            // 0 with a connection waiting: the next one hangs
        bool answerOptions = true;  // accepts COM-PORT-OPTION when a client comes
        bool answerFormat = true;   // answers the format commands and modem-state requests
        bool reading = true;        // false: what the client sends stays in the socket
        int receiveBuffer = 0;      // SO_RCVBUF of its socket; 0: the system's
        bool echo = false;          // sends every data byte back
        qint64 ctsOffAfter = -1;    // after this many data bytes, CTS goes off
        QByteArray beforeAnswering; // data sent when SET-BAUDRATE comes, before any answer
    };

    explicit FakeDeviceServer(Script script) : m_script(std::move(script))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_script.receiveBuffer > 0) {
            ::setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &m_script.receiveBuffer,
                         sizeof m_script.receiveBuffer);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            ::listen(m_listen, m_script.backlog) == 0 &&
            ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_parser.onData = [this](char byte) { handleData(byte); };
        m_parser.onSubnegotiation = [this](const QByteArray &p) { handleSubnegotiation(p); };
        m_thread.emplace([this] { serve(); }, [this] { post({}); });
    }
    ~FakeDeviceServer()
    {
        m_thread.reset();
        for (const int fd : {m_client, m_listen, m_wake}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    FakeDeviceServer(const FakeDeviceServer &) = delete;
    FakeDeviceServer &operator=(const FakeDeviceServer &) = delete;

    quint16 port() const { return m_port; }

    // Runs task on the server's thread; an empty task ends the thread.
    void post(std::function<void()> task)
    {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
    }

    // --- on the server's thread (from post) ---
    void startAccepting() { m_script.accepting = true; }
    void startReading() { m_script.reading = true; }
    void answerOptionsNow()
    {
        m_script.answerOptions = true;
        if (m_client >= 0)
            sendOptionAnswers();
    }
    // Answers the commands that came unanswered, the baud rate with rate (0: as asked).
    void answerFormatNow(quint32 rate)
    {
        m_script.answerFormat = true;
        for (const QByteArray &command : std::exchange(m_unanswered, {}))
            answer(command, rate);
        flush();
    }
    void sendData(const QByteArray &data)
    {
        m_out += Rfc2217::escape(data);
        flush();
    }

    // --- from the test's thread ---
    // The bytes the server has for the client that its socket has not taken yet; -1 when the
    // server did not answer.
    qsizetype pendingOut()
    {
        auto answer = std::make_shared<std::promise<qsizetype>>();
        std::future<qsizetype> pending = answer->get_future();
        post([this, answer] { answer->set_value(m_out.size()); });
        return pending.wait_for(5s) == std::future_status::ready ? pending.get() : -1;
    }
    // Waits until count data bytes have come, and what they call for (echo, notification) has
    // been handed to the socket as far as it takes it.
    bool waitReceived(qint64 count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [&] { return m_received >= count; });
    }
    // Data bytes that came after CTS went off (-1: it never did).
    qint64 receivedAfterCtsOff() const
    {
        std::lock_guard lock(m_mutex);
        return m_ctsOffAt < 0 ? -1 : m_received - m_ctsOffAt;
    }

private:
    void serve()
    {
        for (;;) {
            pollfd fds[3] = {{m_wake, POLLIN, 0},
                             {m_listen, short(m_script.accepting ? POLLIN : 0), 0},
                             {m_client, 0, 0}};
            if (m_client >= 0) {
                fds[2].events =
                    short((m_script.reading ? POLLIN : 0) | (m_out.isEmpty() ? 0 : POLLOUT));
            }
            if (::poll(fds, m_client >= 0 ? 3 : 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[0].revents & POLLIN) {
                quint64 count = 0;
                [[maybe_unused]] const ssize_t n = ::read(m_wake, &count, sizeof count);
                std::deque<std::function<void()>> tasks;
                {
                    std::lock_guard lock(m_mutex);
                    tasks.swap(m_tasks);
                }
                for (const auto &task : tasks) {
                    if (!task)
                        return;
                    task();
                }
            }
            if (fds[1].revents & POLLIN)
                accept();
            if (m_client >= 0 && (fds[2].revents & (POLLERR | POLLHUP)) && !m_script.reading) {
                dropClient();
                continue;
            }
            if (m_client >= 0 && (fds[2].revents & (POLLIN | POLLERR | POLLHUP)))
                receive();
            flush();
        }
    }

    void accept()
    {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        if (m_client >= 0 || (m_script.backlog == 0 && !m_fillerTaken)) {
            m_fillerTaken = true; // the test's own connection that filled the backlog
            ::close(fd);
            return;
        }
        m_client = fd;
        if (m_script.answerOptions)
            sendOptionAnswers();
    }

    void dropClient()
    {
        ::close(m_client);
        m_client = -1;
    }

    void sendOptionAnswers()
    {
        using namespace Rfc2217;
        m_out += option(kDo, kOptionBinary) + option(kWill, kOptionBinary) +
                 option(kWill, kOptionSga) + option(kDo, kOptionComPort);
        flush();
    }

    void receive()
    {
        char buffer[16384];
        const ssize_t n = ::recv(m_client, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            dropClient();
            return;
        }
        if (n > 0)
            m_parser.feed(buffer, n);
        flush();
        std::lock_guard lock(m_mutex);
        m_received = m_dataCount;
        m_changed.notify_all();
    }

    void flush()
    {
        while (m_client >= 0 && !m_out.isEmpty()) {
            const ssize_t n = ::send(m_client, m_out.constData(), size_t(m_out.size()),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0)
                return;
            m_out.remove(0, n);
        }
    }

    void handleData(char byte)
    {
        ++m_dataCount;
        if (m_script.echo)
            m_out += Rfc2217::escape(QByteArray(1, byte));
        if (m_script.ctsOffAfter >= 0 && m_dataCount == m_script.ctsOffAfter) {
            m_cts = false;
            notifyModemState();
            std::lock_guard lock(m_mutex);
            m_ctsOffAt = m_dataCount;
        }
    }

    void handleSubnegotiation(const QByteArray &payload)
    {
        if (payload.size() < 2 || quint8(payload[0]) != Rfc2217::kOptionComPort)
            return;
        if (quint8(payload[1]) == Rfc2217::SetBaudRate && !m_script.beforeAnswering.isEmpty())
            m_out += Rfc2217::escape(std::exchange(m_script.beforeAnswering, {}));
        if (m_script.answerFormat)
            answer(payload.mid(1), 0);
        else
            m_unanswered << payload.mid(1);
    }

    void answer(const QByteArray &command, quint32 rate)
    {
        using namespace Rfc2217;
        const quint8 code = quint8(command[0]);
        if (code == NotifyModemState || code == SetModemStateMask) {
            notifyModemState();
            return;
        }
        QByteArray value = command.mid(1);
        if (code == SetBaudRate && rate != 0)
            value = uint32Value(rate);
        m_out += subnegotiation(quint8(code + kServerOffset), value);
    }

    void notifyModemState()
    {
        const quint8 bits = Rfc2217::kModemDsr | Rfc2217::kModemCd |
                            (m_cts ? Rfc2217::kModemCts : quint8(Rfc2217::kModemDeltaCts));
        m_out += Rfc2217::subnegotiation(Rfc2217::NotifyModemState + Rfc2217::kServerOffset,
                                         QByteArray(1, char(bits)));
    }

    // The server's thread only.
    Script m_script;
    int m_listen = -1;
    int m_wake = -1;
    int m_client = -1;
    quint16 m_port = 0;
    bool m_fillerTaken = false;
    bool m_cts = true;
    Rfc2217::Parser m_parser;
    QByteArray m_out;
    QList<QByteArray> m_unanswered;
    qint64 m_dataCount = 0;
    // Shared with the test's thread.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    qint64 m_received = 0;
    qint64 m_ctsOffAt = -1;
    std::optional<ScopedThread> m_thread; // last: joined before anything above goes
};

// A device on the fake server, opened and configured as the driver does it.
bool openAndConfigure(NetDevice &device)
{
    LineFormat format;
    format.baud = 9600;
    return device.open() == DeviceError::None &&
           device.setTimeouts(CommTimeouts{}) == DeviceError::None &&
           device.configure(format) == DeviceError::None;
}

// Bytes of every value but 0xFF, in a pattern that shows order.
QByteArray pattern(qsizetype size)
{
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = char(i % 251);
    return b;
}

std::chrono::nanoseconds threadCpuTime()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

} // namespace

void TestNetDevice::modemLines_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("written");
    QTest::addColumn<bool>("cts");
    QTest::addColumn<bool>("dsr");
    QTest::addColumn<bool>("dcd");
    QTest::newRow("all on") << QStringList() << 0 << true << true << true;
    QTest::newRow("CTS held off") << QStringList{"--cts-off"} << 0 << false << true << true;
    QTest::newRow("DSR drops after 5")
        << QStringList{"--dsr-off-after", "5"} << 8 << true << false << true;
    QTest::newRow("DCD drops after 5")
        << QStringList{"--dcd-off-after", "5"} << 8 << true << true << false;
    QTest::newRow("CTS drops after 5")
        << QStringList{"--cts-off-after", "5"} << 8 << false << true << true;
    QTest::newRow("DSR drops, server that only answers polls")
        << QStringList{"--dsr-off-after", "5", "--poll-only"} << 8 << true << false << true;
}

void TestNetDevice::modemLines()
{
    QFETCH(QStringList, options);
    QFETCH(int, written);
    QFETCH(bool, cts);
    QFETCH(bool, dsr);
    QFETCH(bool, dcd);
    Bench b;
    SimProcess sim(b.home.path(), options);
    QVERIFY(!sim.url().isEmpty());
    QVERIFY(b.port.OpenPort(sim.portName(), "9600,E,8,1"));
    if (written > 0) {
        // Before the characters every line is on.
        QVERIFY(b.port.ReadModemStatus());
        QVERIFY(b.port.DsrOn() && b.port.DcdOn());
        b.port.WritePort(QByteArray(written, 'X'));
    }
    bool ctsSeen = !cts;
    QVERIFY(waitForLines(b.port, [&] {
        ctsSeen = b.port.ReadModemStatus();
        return ctsSeen == cts && b.port.DsrOn() == dsr && b.port.DcdOn() == dcd;
    }));
    b.port.ClosePort();
    QVERIFY(b.op.messages().isEmpty());
}

void TestNetDevice::linesAndProgram()
{
    Bench b;
    SimProcess sim(b.home.path(), {"--baud", "115200"});
    QVERIFY(b.port.OpenPort(sim.portName(), "9600,E,8,1"));
    // Nothing comes before DTR and RTS are raised.
    QCOMPARE(b.port.ReadPort(), QByteArray());
    b.port.RaiseLines();
    const QByteArray program =
        SimulatedControl::loadProgram(QStringLiteral(DORVANE_SOURCE_SHARE_DIR "/O1000.NUM"));
    QVERIFY(program.startsWith("%\r\nO1000"));
    QCOMPARE(readAtLeast(b.port, program.size()), program);
    QCOMPARE(b.port.ReadPort(), QByteArray()); // then it falls silent
    b.port.LowerLines();
    b.port.ClosePort();
}

void TestNetDevice::allByteValuesToControl()
{
    Bench b;
    SimProcess sim(b.home.path(), {"--baud", "115200"});
    QVERIFY(b.port.OpenPort(sim.portName(), "115200,N,8,1"));
    const QByteArray bytes = allBytes(3);
    QCOMPARE(b.port.WritePort(bytes.left(255)), quint16(255));
    QCOMPARE(b.port.WritePort(bytes.mid(255)), bytes.size() - 255); // split, result the total
    b.port.FlushPort();
    b.port.ClosePort();
    QTRY_COMPARE_WITH_TIMEOUT(receptions(b.home.path()), bytes, 5000);
}

void TestNetDevice::serverHoldsWhatCtsHoldsBack()
{
    // A control that takes characters slower than the line brings them and has little room:
    // what the PC writes beyond its room must wait in the device server while CTS is off, not
    // overflow the control. The PC writes everything at once, as it does before it learns
    // that CTS went off.
    Bench b;
    SimProcess sim(b.home.path(), {"--take-baud", "19200", "--buffer", "32"});
    QVERIFY2(sim.isUp(), sim.failure());
    QVERIFY(b.port.OpenPort(sim.portName(), "115200,N,8,1"));
    const QByteArray bytes = allBytes(4);
    QCOMPARE(b.port.WritePort(bytes), bytes.size());
    QTRY_COMPARE_WITH_TIMEOUT(receptions(b.home.path()), bytes, 10000);
    b.port.ClosePort();
}

void TestNetDevice::discardedOutputNeverReachesTheControl()
{
    // The control holds CTS off for 600 ms every 1.2 s. Written while CTS is off, bytes wait in
    // the device server; once discarded (a stop, the restart of a dropped job) they must not go
    // out when CTS comes back: only what is written after the discard reaches the control.
    Bench b;
    SimProcess sim(b.home.path(), {"--cts-drop-every", "1200", "--cts-drop-for", "600"});
    QVERIFY2(sim.isUp(), sim.failure());
    QVERIFY(b.port.OpenPort(sim.portName(), "115200,N,8,1"));
    bool cts = true;
    QVERIFY(waitForLines(b.port, [&] { return !(cts = b.port.ReadModemStatus()); }));
    const QByteArray stale = "N10 G1 X12.5 (WRITTEN, THEN DISCARDED)\r\n";
    QCOMPARE(b.port.WritePort(stale), stale.size());
    b.port.DiscardOutput();
    QVERIFY(waitForLines(b.port, [&] { return cts = b.port.ReadModemStatus(); }));
    QCOMPARE(b.port.WritePort("%\r\n"), 3);
    QTRY_VERIFY_WITH_TIMEOUT(receptions(b.home.path()).endsWith("%\r\n"), 10000);
    QCOMPARE(receptions(b.home.path()), QByteArray("%\r\n"));
    b.port.ClosePort();
}

void TestNetDevice::allByteValuesFromControl()
{
    Bench b;
    const QByteArray bytes = allBytes(2);
    const QString raw = b.home.filePath(QStringLiteral("raw.bin"));
    QFile f(raw);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    SimProcess sim(b.home.path(), {"--baud", "115200", "--send-file", raw});
    QVERIFY(b.port.OpenPort(sim.portName(), "115200,N,8,1"));
    b.port.RaiseLines();
    QCOMPARE(readAtLeast(b.port, bytes.size()), bytes);
}

void TestNetDevice::answersOneByteAtATime()
{
    Bench b;
    SimProcess sim(b.home.path(), {"--baud", "115200", "--dsr-off-after", "2"});
    const quint16 simPort = quint16(sim.url().section(QLatin1Char(':'), -1).toUInt());
    TricklingProxy proxy(simPort);
    const QString name = QStringLiteral("COMrfc2217://127.0.0.1:%1:").arg(proxy.port());
    QVERIFY(b.port.OpenPort(name, "9600,E,8,1"));
    QVERIFY(b.port.ReadModemStatus());
    QVERIFY(b.port.DsrOn());
    b.port.RaiseLines();
    const QByteArray program =
        SimulatedControl::loadProgram(QStringLiteral(DORVANE_SOURCE_SHARE_DIR "/O1000.NUM"));
    QCOMPARE(readAtLeast(b.port, program.size()), program);
    b.port.WritePort("\xff\xff\xff");
    QVERIFY(waitForLines(b.port, [&] { return !b.port.DsrOn(); }));
    b.port.ClosePort();
    QVERIFY(b.op.messages().isEmpty());
}

void TestNetDevice::secondOpenerFails()
{
    Bench b;
    SimProcess sim(b.home.path(), {});
    QVERIFY(b.port.OpenPort(sim.portName(), "9600,E,8,1"));
    ScriptedOperator op2;
    SerialPort second(op2, defaultDeviceFactory(b.folder));
    QVERIFY(!second.OpenPort(sim.portName(), "9600,E,8,1"));
    QVERIFY(op2.messages().isEmpty()); // no message of its own; the caller's follows
    b.port.ClosePort();
    QVERIFY(second.OpenPort(sim.portName(), "9600,E,8,1"));
}

void TestNetDevice::serverGoingAway()
{
    Bench b;
    SimProcess sim(b.home.path(), {});
    QVERIFY(b.port.OpenPort(sim.portName(), "9600,E,8,1"));
    sim.stop();
    QCOMPARE(b.port.ReadPort(), QByteArray());
    QVERIFY(b.port.portIsGone());
    QVERIFY(!b.port.ReadModemStatus());
    QCOMPARE(b.port.WritePort("G"), quint16(0));
    QCOMPARE(b.op.messages(),
             QStringList{QStringLiteral("Connection to %1 lost: connection closed by the device "
                                        "server")
                             .arg(sim.portName())});
    b.port.ClosePort();
    QVERIFY(!b.port.PortIsOpen());
    // A server that is not there fails to open without a message of its own.
    QVERIFY(!b.port.OpenPort(sim.portName(), "9600,E,8,1"));
    QCOMPARE(b.op.messages().size(), 1);
}

// A control that echoes what it gets, and drops CTS after more than the device holds unread:
// the notification comes behind echoed data nobody reads during a send. The device must still
// see it at once, and drop (and count) the data beyond what it holds.
void TestNetDevice::ctsOffSeenBehindEchoedData()
{
    constexpr qint64 kCtsOffAfter = NetDevice::kMaxReceived + 32 * 1024;
    constexpr qint64 kMaxSent = 512 * 1024;
    // What may still go after the notification: the piece on its way, and a few more should
    // the kernel hand the notification over a little late.
    constexpr qint64 kAfterCtsOff = 16 * SerialPort::kMaxTransfer;
    FakeDeviceServer::Script script;
    script.echo = true;
    script.ctsOffAfter = kCtsOffAfter;
    FakeDeviceServer server(script);
    NetDevice device(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(openAndConfigure(device));
    const QByteArray data = pattern(kMaxSent);
    qint64 sent = 0;
    bool ctsOff = false;
    while (sent < kMaxSent) {
        const std::optional<ModemStatus> status = device.modemStatus();
        QVERIFY(status);
        if (!status->cts) {
            ctsOff = true;
            break;
        }
        const QByteArray piece = data.mid(sent, SerialPort::kMaxTransfer);
        QCOMPARE(device.write(piece), piece.size());
        QVERIFY(device.drain());
        sent += piece.size();
        QVERIFY(server.waitReceived(sent));
    }
    QVERIFY2(ctsOff, "CTS never seen off");
    QVERIFY(server.receivedAfterCtsOff() >= 0);
    QVERIFY2(
        server.receivedAfterCtsOff() <= kAfterCtsOff,
        qPrintable(QStringLiteral("%1 bytes sent with CTS off").arg(server.receivedAfterCtsOff())));
    // The oldest data is kept, what came beyond the limit is counted as lost.
    QVERIFY(device.overrunBytes() > 0);
    QCOMPARE(device.read(SerialPort::kMaxTransfer), data.left(SerialPort::kMaxTransfer));
    QVERIFY(!device.gone());
}

// Data beyond what the device holds, then nothing: the waits for the format's answers and the
// first modem state last their time-outs, sleeping, and the data is kept up to the limit.
void TestNetDevice::waitBehindUnreadDataSleeps()
{
    constexpr qsizetype kBefore = NetDevice::kMaxReceived + 32 * 1024;
    const QByteArray data = pattern(kBefore);
    FakeDeviceServer::Script script;
    script.answerFormat = false;
    script.beforeAnswering = data;
    FakeDeviceServer server(script);
    NetDevice device(QStringLiteral("127.0.0.1"), server.port());
    QCOMPARE(device.open(), DeviceError::None);
    QCOMPARE(device.setTimeouts(CommTimeouts{}), DeviceError::None);
    const auto wallStart = std::chrono::steady_clock::now();
    const auto cpuStart = threadCpuTime();
    QCOMPARE(device.configure(LineFormat{}),
             DeviceError::None); // as from a server that never answers
    const auto cpu = threadCpuTime() - cpuStart;
    const auto wall = std::chrono::steady_clock::now() - wallStart;
    // A loop that spins uses the whole wait; one that sleeps next to nothing.
    QVERIFY2(cpu < wall / 10,
             qPrintable(QStringLiteral("%1 ms of CPU in %2 ms").arg(cpu / 1ms).arg(wall / 1ms)));
    QCOMPARE(device.overrunBytes(), kBefore - NetDevice::kMaxReceived);
    QByteArray got;
    for (QByteArray piece = device.read(int(kBefore)); !piece.isEmpty();
         piece = device.read(int(kBefore)))
        got += piece;
    QCOMPARE(got, data.left(NetDevice::kMaxReceived));
}

// More data than the device keeps comes while nobody reads (the DNC server storing the last
// program): it waits in the connection, and the reads bring all of it, in order, none dropped.
void TestNetDevice::unreadDataWaitsInTheConnection()
{
    constexpr qsizetype kSize = 2 * NetDevice::kMaxReceived;
    const QByteArray data = pattern(kSize);
    FakeDeviceServer server({});
    NetDevice device(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(openAndConfigure(device));
    server.post([&server, data] { server.sendData(data); });
    QTRY_COMPARE_WITH_TIMEOUT(server.pendingOut(), qsizetype(0), 10000);
    QByteArray got;
    for (QByteArray piece = device.read(SerialPort::kMaxTransfer);
         !piece.isEmpty() && got.size() < kSize; piece = device.read(SerialPort::kMaxTransfer))
        got += piece;
    QCOMPARE(device.overrunBytes(), qint64(0));
    QCOMPARE(got.size(), kSize);
    QVERIFY(got == data);
}

void TestNetDevice::stopEndsLongWaits_data()
{
    QTest::addColumn<QString>("call");
    // When a call still waiting is taken to have missed the stop (the device promises
    // waking on the stop): before the time-out after which the call would fail anyway.
    QTest::addColumn<int>("missedAfterMs");
    QTest::newRow("connect to a server whose backlog is full") << "connect" << 2000;
    QTest::newRow("negotiation with a server that says nothing") << "negotiation" << 2000;
    QTest::newRow("format with a server that does not answer") << "format" << 800;
    QTest::newRow("read with nothing coming") << "read" << 2000;
    QTest::newRow("write and drain to a server that takes nothing") << "drain" << 2000;
}

// A stop comes while the call waits; a late rescue that would let the call succeed must never
// have to run, and the call ends as after its time-out.
void TestNetDevice::stopEndsLongWaits()
{
    QFETCH(QString, call);
    QFETCH(int, missedAfterMs);
    const auto stopAfter = 50ms;
    FakeDeviceServer::Script script;
    if (call == QLatin1String("connect")) {
        script.accepting = false;
        script.backlog = 0;
        script.answerOptions = false;
    }
    script.answerOptions = script.answerOptions && call != QLatin1String("negotiation");
    script.answerFormat = call != QLatin1String("format");
    if (call == QLatin1String("drain")) {
        script.reading = false;
        script.receiveBuffer = 4096;
    }
    FakeDeviceServer server(script);
    Socket filler;
    if (call == QLatin1String("connect")) {
        filler.fd = connectLoopback(server.port()); // fills the backlog: the next SYN is dropped
        QVERIFY(filler.fd >= 0);
    }
    NetDevice device(QStringLiteral("127.0.0.1"), server.port());
    StopSignal stop;
    device.setStopSignal(&stop);

    if (call == QLatin1String("connect") || call == QLatin1String("negotiation")) {
        LateAction stopper(stopAfter, [&] { stop.request(); });
        LateAction rescue(std::chrono::milliseconds(missedAfterMs), [&] {
            server.post([&] {
                server.startAccepting();
                server.answerOptionsNow();
            });
        });
        QVERIFY(device.open() != DeviceError::None);
        rescue.finish();
        QVERIFY(!rescue.taken());
        return;
    }
    QCOMPARE(device.open(), DeviceError::None);
    CommTimeouts longWaits;
    longWaits.readFirstByteMs = 60000;
    longWaits.writeConstantMs = 60000;
    QCOMPARE(device.setTimeouts(longWaits), DeviceError::None);
    if (call == QLatin1String("format")) {
        LateAction stopper(stopAfter, [&] { stop.request(); });
        // Answers that refuse the rate: a call still waiting would fail on them.
        LateAction rescue(std::chrono::milliseconds(missedAfterMs),
                          [&] { server.post([&] { server.answerFormatNow(1200); }); });
        QCOMPARE(device.configure(LineFormat{}), DeviceError::None);
        rescue.finish();
        QVERIFY(!rescue.taken());
        return;
    }
    QCOMPARE(device.configure(LineFormat{}), DeviceError::None);
    if (call == QLatin1String("read")) {
        LateAction stopper(stopAfter, [&] { stop.request(); });
        LateAction rescue(std::chrono::milliseconds(missedAfterMs),
                          [&] { server.post([&] { server.sendData("X"); }); });
        QCOMPARE(device.read(SerialPort::kMaxTransfer), QByteArray());
        rescue.finish();
        QVERIFY(!rescue.taken());
        return;
    }
    LateAction stopper(stopAfter, [&] { stop.request(); });
    LateAction rescue(std::chrono::milliseconds(missedAfterMs),
                      [&] { server.post([&] { server.startReading(); }); });
    QVERIFY(device.write(pattern(4 * 1024 * 1024)) >= 0);
    QVERIFY(!device.drain());
    rescue.finish();
    QVERIFY(!rescue.taken());
    QVERIFY(!device.gone()); // a stop is no loss of the connection
}

QTEST_GUILESS_MAIN(TestNetDevice)
#include "tst_netdevice.moc"
