#include "transfer/LineOpen.h"

#include "serial/LineSettings.h"
#include "serial/SerialPort.h"
#include "transfer/Transfer.h"

bool openLine(TransferContext &c, const LineSettings &line)
{
    if (c.port.OpenPort(line.PortName, line.DcbText))
        return true;
    showComOpenError(c.op, line.PortName, c.port.openFailureText());
    return false;
}

std::optional<LineSettings> checkAndOpenLine(TransferContext &c, const QString &port,
                                             const QString &settings)
{
    std::optional<LineSettings> line = CheckLineSettings(c.op, port, settings);
    if (!line || !openLine(c, *line))
        return std::nullopt;
    return line;
}
