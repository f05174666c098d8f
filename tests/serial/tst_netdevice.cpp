#include "support/SimProcess.h"

#include "core/ProgramFolder.h"
#include "support/ScriptedOperator.h"
#include "serial/PortNames.h"
#include "transfer/DeviceFactory.h"
#include "serial/SerialPort.h"
#include "sim/SimulatedControl.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// The network device (RFC 2217) through the driver, against `dorvane sim` over loopback.
class TestNetDevice : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void modemLines_data();
    void modemLines();
    void linesAndProgram();
    void allByteValuesToControl();
    void allByteValuesFromControl();
    void answersOneByteAtATime();
    void secondOpenerFails();
    void serverGoingAway();
};

namespace {

using namespace std::chrono_literals;

// A program folder of its own, and the driver on it.
struct Bench
{
    QTemporaryDir home;
    ProgramFolder folder{home.path(), QStringLiteral("dorvane")};
    ScriptedOperator op;
    SerialPort port{op, DefaultDeviceFactory(folder)};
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
        m_thread = std::thread([this] { serve(); });
    }
    ~TricklingProxy()
    {
        m_stop = true;
        m_thread.join();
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
                    ::send(client, buf + i, 1, MSG_NOSIGNAL);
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
    std::thread m_thread;
};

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
    SerialPort second(op2, DefaultDeviceFactory(b.folder));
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
    QVERIFY(b.port.PortIsGone());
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

QTEST_GUILESS_MAIN(TestNetDevice)
#include "tst_netdevice.moc"
