/*
 * Drives SerialPort over a pseudo-terminal pair. init opens the master side raw and records the
 * slave's path. Each test then builds a Bench whose port opens that path under the name
 * COM<path>:, and the test reads or writes the master with plain system calls to see what crossed.
 * cleanup closes the master unless a test already closed it to cause a hang-up. Other tests call
 * the permission-hint functions directly, check how settings-file port names map to devices, and
 * count the thread's voluntary context switches to show that long waits sleep until a StopSignal
 * is requested.
 */
#include "core/ProgramFolder.h"
#include "serial/PortNames.h"
#include "serial/SerialPort.h"
#include "serial/TtyDevice.h"
#include "support/LateAction.h"
#include "support/ScriptedOperator.h"
#include "transfer/DeviceFactory.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

// The tty device through the driver, against a pseudo-terminal pair: the driver holds the
// terminal side, the test plays the control on the other side.
class TestTtyDevice : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void dataBothWays_data();
    void dataBothWays();
    void noModemLines();
    void exclusiveOpen();
    void permissionHintNamesTheGroup_data();
    void permissionHintNamesTheGroup();
    void permissionHintByWhoMayOpen_data();
    void permissionHintByWhoMayOpen();
    void portNames_data();
    void portNames();
    void otherSideHangsUp();
    void closeDiscardsOnlyAfterAStop_data();
    void closeDiscardsOnlyAfterAStop();
    void waitsSleepUntilTheStop_data();
    void waitsSleepUntilTheStop();

private:
    // File descriptor of the pseudo-terminal master, or -1 once closed; both cleanup and
    // otherSideHangsUp reset it, so it is never closed twice.
    int m_master = -1;
    // Path of the slave side as ptsname returned it; tests put it between COM and a colon to form
    // the port name.
    QString m_slave;
};

namespace {

// Members are built in declaration order: the temporary home exists before the folder takes its
// path, and the operator and folder exist before the port takes them. Destruction runs the other
// way, so the port is gone before the directory is removed.
struct Bench
{
    QTemporaryDir home;
    ProgramFolder folder{home.path(), QStringLiteral("dorvane")};
    ScriptedOperator op;
    SerialPort port{op, defaultDeviceFactory(folder)};
};

// Collects bytes until it has at least count, waiting up to two seconds for each chunk. It returns
// early with what it has on a timeout, poll error, end of file or read error, so a short result
// fails a comparison instead of hanging the test. It can return more than count if the last read
// brings extra.
QByteArray readMaster(int fd, qsizetype count)
{
    QByteArray got;
    char buf[1024];
    pollfd p{fd, POLLIN, 0};
    while (got.size() < count && ::poll(&p, 1, 2000) == 1) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, n);
    }
    return got;
}

// Every byte value from 0 to 255 once, in order, including the control bytes a cooked terminal
// would translate or swallow.
QByteArray allBytes()
{
    QByteArray b;
    for (int i = 0; i < 256; ++i)
        b.append(char(i));
    return b;
}

} // namespace

void TestTtyDevice::init()
{
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal;
    // O_CLOEXEC keeps the descriptor out of any child process.
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(m_master >= 0);
    // Both grantpt and unlockpt must succeed before the slave path can be opened.
    QVERIFY(::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0);
    m_slave = QString::fromLocal8Bit(::ptsname(m_master));
    // The control's side passes bytes unchanged.
    termios tio{};
    ::tcgetattr(m_master, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_master, TCSANOW, &tio);
}

void TestTtyDevice::cleanup()
{
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

void TestTtyDevice::dataBothWays_data()
{
    // Each dcb string is the mode text given to OpenPort; the last row uses a rate outside the
    // usual fixed list and a fifth field.
    QTest::addColumn<QString>("dcb");
    QTest::newRow("8E1") << "9600,E,8,1";
    QTest::newRow("115200 8N1") << "115200,N,8,1";
    QTest::newRow("rate without constant") << "250000,N,8,1,N";
}

void TestTtyDevice::dataBothWays()
{
    QFETCH(QString, dcb);
    Bench b;
    // The port name is COM, the slave's full path and a colon, which the port opens as that
    // device.
    QVERIFY(b.port.OpenPort(QStringLiteral("COM%1:").arg(m_slave), dcb));
    const QByteArray bytes = allBytes();
    // Two writes of 200 and 56 bytes must arrive at the master as one unbroken stream of all 256
    // values.
    QCOMPARE(b.port.WritePort(bytes.left(200)), qint64(200));
    QCOMPARE(b.port.WritePort(bytes.mid(200)), qint64(56));
    QCOMPARE(readMaster(m_master, bytes.size()), bytes);

    // A burst larger than one read: handed out in order, at most 255 bytes a read.
    const QByteArray burst = bytes.repeated(8);
    // The 2048-byte burst goes into the master in one write, so the port finds more waiting than
    // one ReadPort hands out.
    QCOMPARE(::write(m_master, burst.constData(), size_t(burst.size())), ssize_t(burst.size()));
    QByteArray got;
    while (got.size() < burst.size()) {
        const QByteArray piece = b.port.ReadPort();
        if (piece.isEmpty())
            break;
        QVERIFY(piece.size() <= 255);
        got += piece;
    }
    QCOMPARE(got, burst);
    QCOMPARE(b.port.ReadPort(), QByteArray()); // nothing more: empty after the wait
    b.port.ClosePort();
    // No operator messages means open, both transfers and close all went without complaint.
    QVERIFY(b.op.messages().isEmpty());
}

void TestTtyDevice::noModemLines()
{
    Bench b;
    QVERIFY(b.port.OpenPort(QStringLiteral("COM%1:").arg(m_slave), "9600,E,8,1"));
    // A pseudo-terminal has no modem lines. Raising them is harmless, the status read fails, and
    // DSR and DCD read as off. Yet the port is not taken as gone and still writes.
    b.port.RaiseLines();
    QVERIFY(!b.port.ReadModemStatus());
    QVERIFY(!b.port.DsrOn());
    QVERIFY(!b.port.DcdOn());
    QVERIFY(!b.port.portIsGone());
    QCOMPARE(b.port.WritePort("%"), qint64(1));
    QVERIFY(b.op.messages().isEmpty());
}

void TestTtyDevice::permissionHintNamesTheGroup_data()
{
    QTest::addColumn<bool>("member");
    QTest::newRow("user not in the device's group") << false;
    QTest::newRow("user in the device's group") << true;
}

void TestTtyDevice::permissionHintNamesTheGroup()
{
    QFETCH(bool, member);
    QTemporaryDir dir;
    const QString path = dir.filePath("ttyFAKE0");
    QFile device(path);
    // An empty regular file is created so the hint is built for a path that exists; the missing
    // path at the end gives no hint.
    QVERIFY(device.open(QIODevice::WriteOnly));
    device.close();
    // As a serial device is: its group may read and write it.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadGroup | QFileDevice::WriteGroup));
    if (!member) {
        // Only root can give a file to a group it is not in; nogroup holds no user.
        if (::geteuid() != 0)
            QSKIP("needs root to give the file to a foreign group");
        // As chown defines, uid_t(-1) leaves the owner unchanged, so only the group moves.
        QVERIFY(::chown(QFile::encodeName(path).constData(), uid_t(-1), gid_t(65534)) == 0);
    }
    const QString hint = ttyPermissionHint(path);
    QVERIFY2(hint.contains(path), qPrintable(hint));
    // A user outside the group is given the usermod command to join it. A member gets text with
    // although instead, and never the command.
    QCOMPARE(hint.contains(QStringLiteral("sudo usermod -aG ")), !member);
    QCOMPARE(hint.contains(QStringLiteral("although")), member);
    // A path that does not exist yields an empty hint.
    QVERIFY(ttyPermissionHint(dir.filePath("missing")).isEmpty());
}

void TestTtyDevice::permissionHintByWhoMayOpen_data()
{
    QTest::addColumn<unsigned int>("mode");
    QTest::addColumn<QString>("group");
    QTest::addColumn<bool>("listed"); // the user database has the user in the group
    QTest::addColumn<QStringList>("says");
    QTest::addColumn<QStringList>("never");
    // The expected join command for the dialout rows, with the user name set in DeviceAccess
    // below; the trailing newline shows the command stands on a line of its own.
    const QString join = QStringLiteral("sudo usermod -aG dialout ann\n");
    QTest::newRow("group may, user not in it")
        << 0660u << "dialout" << false << QStringList{"/dev/ttyUSB0 belongs", join}
        << QStringList{"udev"};
    QTest::newRow("another distribution's group")
        << 0660u << "uucp" << false << QStringList{"sudo usermod -aG uucp ann"}
        << QStringList{"dialout", "udev"};
    QTest::newRow("added, but this session is older")
        << 0660u << "dialout" << true << QStringList{"log out and in again"}
        << QStringList{"usermod", "udev"};
    // With mode 0600 no group membership helps, so the hint names the owner and mode and offers a
    // udev rule under /etc/udev/rules.d/ instead.
    QTest::newRow("only the owner may")
        << 0600u << "dialout" << false
        << QStringList{"Only its owner root may open /dev/ttyUSB0 (mode 0600)",
                       "KERNEL==\"ttyUSB0\", GROUP=\"dialout\", MODE=\"0660\"",
                       "/etc/udev/rules.d/"}
        << QStringList{"belongs to group"};
    QTest::newRow("group may only read")
        << 0640u << "dialout" << false << QStringList{"(mode 0640)", "udev"}
        << QStringList{"belongs to group"};
    // Group root is never offered as a group to join; the udev route is expected instead.
    QTest::newRow("the superuser's group is no way in")
        << 0660u << "root" << false << QStringList{"udev"}
        << QStringList{"-aG root", "group \"root\""};
}

void TestTtyDevice::permissionHintByWhoMayOpen()
{
    QFETCH(unsigned int, mode);
    QFETCH(QString, group);
    QFETCH(bool, listed);
    QFETCH(QStringList, says);
    QFETCH(QStringList, never);
    DeviceAccess a;
    a.path = QStringLiteral("/dev/ttyUSB0");
    a.mode = mode;
    a.owner = QStringLiteral("root");
    a.group = group;
    // groupIsRoot is derived from the group name, so only the row whose group is root sets it.
    a.groupIsRoot = group == QLatin1String("root");
    a.user = QStringLiteral("ann");
    a.userInGroup = listed;
    const QString hint = permissionHint(a);
    // Every phrase in says must appear and none in never; a failure prints the phrase together
    // with the whole hint.
    for (const QString &s : says)
        QVERIFY2(hint.contains(s), qPrintable(s + QStringLiteral(" not in: ") + hint));
    for (const QString &s : never)
        QVERIFY2(!hint.contains(s), qPrintable(s + QStringLiteral(" in: ") + hint));
}

void TestTtyDevice::exclusiveOpen()
{
    Bench b;
    const QString name = QStringLiteral("COM%1:").arg(m_slave);
    QVERIFY(b.port.OpenPort(name, "9600,E,8,1"));
    ScriptedOperator op2;
    SerialPort second(op2, defaultDeviceFactory(b.folder));
    // While the first port holds the device, a second SerialPort on the same name fails to open
    // and tells its own operator nothing.
    QVERIFY(!second.OpenPort(name, "9600,E,8,1"));
    QVERIFY(op2.messages().isEmpty());
    b.port.ClosePort();
    // Closing the first port releases the device, so the second now opens.
    QVERIFY(second.OpenPort(name, "9600,E,8,1"));
}

void TestTtyDevice::portNames_data()
{
    // Each row pairs a port name and mode text with whether OpenPort succeeds and the exact
    // operator messages. COM3 and COM9 are mapped by the settings file the test writes, COM9 to a
    // path with no device.
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("dcb");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("mapped number") << "COM3:"
                                   << "9600,E,8,1" << true << QStringList();
    QTest::newRow("unmapped number without device") << "COM9:"
                                                    << "9600,E,8,1" << false << QStringList();
    QTest::newRow("not a terminal") << "COM/dev/null:"
                                    << "9600,E,8,1" << false << QStringList();
    QTest::newRow("empty port box") << "COM:"
                                    << "9600,E,8,1" << false << QStringList();
    QTest::newRow("anything else") << "COMfoo:"
                                   << "9600,E,8,1" << false << QStringList();
    // Nine data bits are refused while the mode is built, and 1.5 stop bits with 8 data bits are
    // refused when it is applied; the two cases produce different messages.
    QTest::newRow("refused mode text")
        << "COM3:"
        << "9600,E,9,1" << false << QStringList{"Unable to build Comm DCB 9600,E,9,1 Error: 87"};
    QTest::newRow("1.5 stop bits with 8 data bits")
        << "COM3:"
        << "9600,E,8,1.5" << false << QStringList{"Unable to set Comm DCB 9600,E,8,1.5 Error: 87"};
}

void TestTtyDevice::portNames()
{
    QFETCH(QString, portName);
    QFETCH(QString, dcb);
    QFETCH(bool, opens);
    QFETCH(QStringList, messages);
    Bench b;
    QFile ini(b.folder.settingsFile());
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // The [Ports] section is written before OpenPort so the lookup sees it: COM3 maps to the
    // slave, COM9 to a device that does not exist.
    ini.write(QStringLiteral("[Ports]\nCOM3=%1\nCOM9=/dev/ttyS77\n").arg(m_slave).toLocal8Bit());
    ini.close();
    QCOMPARE(b.port.OpenPort(portName, dcb), opens);
    QCOMPARE(b.op.messages(), messages);
    if (!opens) {
        // Whatever it opened is released again.
        ScriptedOperator op2;
        SerialPort other(op2, defaultDeviceFactory(b.folder));
        QVERIFY(other.OpenPort(QStringLiteral("COM%1:").arg(m_slave), "9600,E,8,1"));
    }
}

void TestTtyDevice::otherSideHangsUp()
{
    Bench b;
    const QString name = QStringLiteral("COM%1:").arg(m_slave);
    QVERIFY(b.port.OpenPort(name, "9600,E,8,1"));
    ::close(m_master);
    m_master = -1;
    // After the hang-up a read returns nothing, the port reports itself gone, a write sends
    // nothing and the status read fails. Though several calls meet the loss, the operator hears of
    // it exactly once.
    QCOMPARE(b.port.ReadPort(), QByteArray());
    QVERIFY(b.port.portIsGone());
    QCOMPARE(b.port.WritePort("G"), qint64(0));
    QVERIFY(!b.port.ReadModemStatus());
    QCOMPARE(b.op.messages().size(), 1);
    QVERIFY2(b.op.messages().front().startsWith(QStringLiteral("Connection to %1 lost: the "
                                                               "device %2 is gone")
                                                    .arg(name, m_slave)),
             qPrintable(b.op.messages().front()));
    b.port.ClosePort();
}

void TestTtyDevice::closeDiscardsOnlyAfterAStop_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("complete: the other side gets everything") << false;
    QTest::newRow("stopped: what it has not taken is thrown away") << true;
}

void TestTtyDevice::closeDiscardsOnlyAfterAStop()
{
    QFETCH(bool, stop);
    Bench b;
    // The stop signal is attached before the port opens; whether it is requested before ClosePort
    // decides if close drops output not yet taken.
    StopSignal stopFlag;
    b.port.setStopSignal(&stopFlag);
    QVERIFY(b.port.OpenPort(QStringLiteral("COM%1:").arg(m_slave), "115200,N,8,1"));
    // More than the other side's line discipline takes before it is read (4 KB): the rest
    // waits in the kernel's queue between the two sides when the port closes.
    const QByteArray program = QByteArray("N10 G1 X1.5 Y-3.25 F200\r\n").repeated(500);
    // The write reports the whole program accepted even though the master has read none of it yet.
    QCOMPARE(b.port.WritePort(program), qint64(program.size()));
    if (stop)
        stopFlag.request();
    b.port.ClosePort();
    // Reading starts only after the close, so only what reached the master before the close can
    // arrive.
    const QByteArray got = readMaster(m_master, program.size());
    if (stop) {
        // After a stop the master gets a strict prefix of the program, in order and unaltered.
        QVERIFY(got.size() < program.size());
        QVERIFY(program.startsWith(got));
    } else {
        QCOMPARE(got, program);
    }
}

namespace {

// The voluntary context switches of the calling thread so far: each is a wake-up from a wait.
qint64 ownWakeUps()
{
    // /proc/thread-self/status exists on Linux; -1 means it could not be read or lacked the field,
    // and the caller rejects that.
    QFile status(QStringLiteral("/proc/thread-self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return -1;
}

} // namespace

void TestTtyDevice::waitsSleepUntilTheStop_data()
{
    // Each row picks the waiting call and whether the stop comes before the call begins or half a
    // second into it.
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("stopBefore");
    QTest::newRow("read, stop before it") << "read" << true;
    QTest::newRow("read, stop while it waits") << "read" << false;
    QTest::newRow("delay, stop before it") << "delay" << true;
    QTest::newRow("delay, stop while it waits") << "delay" << false;
}

// A read waiting a minute for its first byte and a minute's delay sleep until the stop wakes
// them: they neither miss a stop requested before they began nor wake now and then to look
// for it (a held line or an idle port must cost nothing).
void TestTtyDevice::waitsSleepUntilTheStop()
{
    QFETCH(QString, call);
    QFETCH(bool, stopBefore);
    Bench b;
    StopSignal stop;
    b.port.setStopSignal(&stop);
    QVERIFY(b.port.OpenPort(QStringLiteral("COM%1:").arg(m_slave), "115200,N,8,1"));
    // The timeout of both calls; if the stop were missed, the test would take a full minute.
    constexpr qint32 kMinute = 60000;
    if (stopBefore)
        stop.request();
    // A stop that comes late: the call must still be waiting then, and sleep through it.
    LateAction stopper(std::chrono::milliseconds(stopBefore ? kMinute : 500),
                       [&] { stop.request(); });
    // The count is taken just before the call, so only the wait itself is measured.
    const qint64 before = ownWakeUps();
    QVERIFY(before >= 0);
    if (call == QLatin1String("read"))
        QVERIFY(b.port.ReadPort(kMinute).isEmpty());
    else
        b.port.DelayMs(kMinute);
    const qint64 wakeUps = ownWakeUps() - before;
    // finish ends the late action; taken() says whether it ran, which must be exactly when the
    // stop was not already set before the call.
    stopper.finish();
    QCOMPARE(stopper.taken(), !stopBefore);
    // The stop's own wake-up, and one for the last moment of a precise sleep.
    QVERIFY2(wakeUps <= 2, qPrintable(QStringLiteral("%1 wake-ups").arg(wakeUps)));
    b.port.ClosePort();
}

QTEST_GUILESS_MAIN(TestTtyDevice)
#include "tst_ttydevice.moc"
