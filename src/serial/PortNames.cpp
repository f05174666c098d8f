/*
 * Turns a port name of the shape "COMx:" into a PortTarget. The inner text x is taken as "sim", an
 * rfc2217 address, a /dev/ path, or a positive number. A number is looked up under section Ports
 * of the settings store, else mapped to /dev/ttyS(n-1). Every failure comes back as a None target
 * with a readable problem. The other functions work on text for the operator: describePortTarget
 * words a target, portTextOf normalises a typed port, and extraPortChoices lists the system's
 * serial devices for the Port box.
 */
#include "serial/PortNames.h"

#include "core/ProgramFolder.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"

#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QUrl>

#include <sys/stat.h>

namespace {

const QLatin1String kNetworkScheme("rfc2217://");

// "COMx:" -> "x"; empty when the name is not of that shape.
QString inner(const QString &portName)
{
    // The "COM" prefix is matched case-sensitively here, unlike in portTextOf. "COM:" passes and
    // yields an empty inner text, which later ends in notAPort.
    if (!portName.startsWith(QLatin1String("COM")) || !portName.endsWith(QLatin1Char(':')) ||
        portName.size() < 4)
        return {};
    // Drops the three-letter prefix and the trailing colon: "COM12:" (size 6) gives mid(3, 2),
    // that is "12".
    return portName.mid(3, portName.size() - 4);
}

bool isCharacterDevice(const QString &path)
{
    struct stat st
    {
    };
    const QByteArray native = QFile::encodeName(path);
    // stat follows symbolic links, so a /dev/serial/by-id link is judged by the device it leads
    // to; any character device passes.
    return ::stat(native.constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

PortTarget nothing(const QString &problem)
{
    PortTarget t;
    t.problem = problem;
    return t;
}

PortTarget notAPort(const QString &text)
{
    return nothing(QStringLiteral("\"%1\" is not a port: a number, a terminal device under /dev/, "
                                  "rfc2217://HOST:PORT or sim")
                       .arg(text));
}

PortTarget ttyTarget(const QString &path)
{
    // A typed path or mapped setting outside /dev/ is refused before the file system is touched.
    if (!path.startsWith(QLatin1String("/dev/")))
        return notAPort(path);
    PortTarget t;
    t.device = path;
    // A link that leads nowhere counts as missing too: /dev/serial/by-id/... of an adapter
    // that is unplugged.
    if (!QFileInfo::exists(path)) {
        t.problem = QStringLiteral("%1: no such device").arg(path);
        t.missing = true;
        return t;
    }
    if (!isCharacterDevice(path)) {
        t.problem = QStringLiteral("%1: not a terminal device").arg(path);
        return t;
    }
    t.kind = PortTarget::Kind::Tty;
    return t;
}

PortTarget networkTarget(const QString &text)
{
    PortTarget t;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.port() <= 0 ||
        (!url.path().isEmpty() && url.path() != QLatin1String("/")))
        return nothing(QStringLiteral("%1: not a device server's address "
                                      "(rfc2217://HOST:PORT)")
                           .arg(text));
    t.kind = PortTarget::Kind::Network;
    t.host = url.host();
    t.port = quint16(url.port());
    return t;
}

} // namespace

PortTarget resolvePortName(const QString &portName, const ProgramFolder &folder)
{
    const QString name = inner(portName);
    if (name == QLatin1String("sim")) {
        PortTarget t;
        t.kind = PortTarget::Kind::Simulated;
        return t;
    }
    if (name.startsWith(kNetworkScheme, Qt::CaseInsensitive))
        return networkTarget(name);
    if (name.startsWith(QLatin1String("/dev/")))
        return ttyTarget(name);
    // Only plain digits count, so "-3" or "3a" never reach toInt. "0" gives 0 and is refused, and
    // toInt returns 0 on overflow, so an over-long digit string is refused as well.
    bool isNumber = !name.isEmpty();
    for (const QChar c : name)
        isNumber = isNumber && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const int number = isNumber ? name.toInt() : 0;
    if (number <= 0)
        return notAPort(name);
    // The key uses the number's decimal form, so "COM07:" looks up key "COM7".
    const SettingsStore store(folder);
    const QString mapped =
        store.ReadSetting(SettingsKeys::kPorts, QStringLiteral("COM%1").arg(number), QString());
    if (!mapped.isEmpty()) {
        // A mapping may name a device server or the simulated control as well as a device.
        if (mapped == QLatin1String("sim"))
            return resolvePortName(QStringLiteral("COMsim:"), folder);
        if (mapped.startsWith(kNetworkScheme, Qt::CaseInsensitive))
            return networkTarget(mapped);
        return ttyTarget(mapped);
    }
    // Unmapped numbers count from zero on the device side: COM1 gives /dev/ttyS0, and COM3 gives
    // /dev/ttyS2.
    return ttyTarget(QStringLiteral("/dev/ttyS%1").arg(number - 1));
}

QString describePortTarget(const PortTarget &t)
{
    switch (t.kind) {
    case PortTarget::Kind::Tty:
        return t.device;
    case PortTarget::Kind::Network:
        return QStringLiteral("device server %1 port %2").arg(t.host).arg(t.port);
    case PortTarget::Kind::Simulated:
        return QStringLiteral("the simulated control");
    case PortTarget::Kind::None:
        break;
    }
    // None, and any kind the switch does not return for, is described by its problem.
    return QStringLiteral("nothing (%1)").arg(t.problem);
}

QString portTextOf(const QString &typed)
{
    QString text = typed;
    if (text.endsWith(QLatin1Char(':')))
        text.chop(1);
    // "com7:" loses its colon and then gives "7". Texts such as "COM" or "COMX" come back exactly
    // as typed, with any colon kept.
    if (text.size() < 4 || !text.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return typed;
    for (qsizetype i = 3; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return typed;
    }
    return text.mid(3);
}

QStringList extraPortChoices()
{
    QStringList choices;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
        const QString path = info.systemLocation();
        // A path reported twice is listed once, and locations outside /dev/ are left out.
        if (path.startsWith(QLatin1String("/dev/")) && !choices.contains(path))
            choices << path;
    }
    // The sort is by string, so /dev/ttyUSB10 comes before /dev/ttyUSB2. "sim" is appended after
    // the sort, so it is always last.
    choices.sort();
    choices << QStringLiteral("sim");
    return choices;
}
