/*
 * Prints two lists to stdout. The first is the serial devices Qt reports, each with whatever
 * description, manufacturer and serial number it has. The second is what each of COM1: to COM8:
 * and COMsim: resolves to with this folder's settings. A name is marked when its COMn key in
 * section [Ports] has a value.
 */
#include "cli/PortsCommand.h"

#include "cli/Cli.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "serial/PortNames.h"

#include <QSerialPortInfo>

#include <cstdio>

namespace {

// The numbers the Port box lists.
constexpr int kListedPorts = 8;

} // namespace

QString portsUsage()
{
    return QStringLiteral(
        "Usage: dorvane ports\n"
        "Lists the serial devices the system reports, and what the port names COM1: to COM8:\n"
        "and COMsim: stand for with the settings file in force (section [Ports] maps COMn to a\n"
        "device path or rfc2217://HOST:PORT).\n");
}

// The command line gives this command no arguments (it takes none).
int runPortsCommand(const ProgramFolder &folder, const QStringList &)
{
    std::printf("Serial devices found:\n");
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    if (ports.isEmpty())
        std::printf("  (none)\n");
    for (const QSerialPortInfo &info : ports) {
        QStringList about;
        if (!info.description().isEmpty())
            about << info.description();
        if (!info.manufacturer().isEmpty())
            about << info.manufacturer();
        if (!info.serialNumber().isEmpty())
            about << QStringLiteral("serial %1").arg(info.serialNumber());
        // The device path is left-aligned in 16 columns, followed by the details joined with
        // commas.
        std::printf("  %-16s %s\n", qPrintable(info.systemLocation()),
                    qPrintable(about.join(QStringLiteral(", "))));
    }
    std::printf("\nPort names:\n");
    const SettingsStore store(folder);
    for (int n = 1; n <= kListedPorts; ++n) {
        const QString name = QStringLiteral("COM%1:").arg(n);
        // Only the note depends on this lookup; the target itself comes from resolvePortName. An
        // empty value counts as not mapped.
        const bool mapped =
            !store.ReadSetting(SettingsKeys::kPorts, QStringLiteral("COM%1").arg(n), QString())
                 .isEmpty();
        std::printf("  %-8s %s%s\n", qPrintable(name),
                    qPrintable(describePortTarget(resolvePortName(name, folder))),
                    mapped ? qPrintable(QStringLiteral(" (settings [Ports] COM%1)").arg(n)) : "");
    }
    // COMsim: is not looked up in [Ports] here, so it never gets the settings note.
    std::printf("  %-8s %s\n",
                "COMsim:", qPrintable(describePortTarget(resolvePortName("COMsim:", folder))));
    std::printf("\nA device path (/dev/ttyUSB0) or rfc2217://HOST:PORT may also be typed in the "
                "Port box.\n");
    return Cli::kSuccess;
}
