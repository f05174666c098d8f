#include "transfer/DeviceFactory.h"

#include "serial/NetDevice.h"
#include "serial/NoDevice.h"
#include "serial/PortNames.h"
#include "serial/TtyDevice.h"
#include "sim/SimulatedControl.h"

// Builds the function that turns a port name into a device. resolvePortName decides between tty,
// network and simulated, and a name it cannot resolve gets a NoDevice carrying its problem. One
// simulated control is made here and shared by every simulated device the factory returns, so they
// all work on the same program and receive folder.
DeviceFactory defaultDeviceFactory(const ProgramFolder &folder)
{
    SimulatedControlOptions options;
    options.program =
        SimulatedControl::loadProgram(folder.findShipped(QStringLiteral("O1000.NUM")));
    options.receiveFolder = folder.path(QStringLiteral("SimReceived"));
    auto control = std::make_shared<SimulatedControl>(options);
    return [folder, control](const QString &portName) -> std::unique_ptr<SerialDevice> {
        const PortTarget t = resolvePortName(portName, folder);
        switch (t.kind) {
        case PortTarget::Kind::Tty:
            return std::make_unique<TtyDevice>(t.device);
        case PortTarget::Kind::Network:
            return std::make_unique<NetDevice>(t.host, t.port);
        case PortTarget::Kind::Simulated:
            return std::make_unique<SimulatedDevice>(control);
        case PortTarget::Kind::None:
            break;
        }
        return std::make_unique<NoDevice>(t.problem);
    };
}
