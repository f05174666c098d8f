/*
 * Opens the serial line for a transfer: openTransferLine runs both checks, then the caller's
 * beforeOpen step, then openLine, so a refused check or a beforeOpen result other than Done leaves
 * the port unopened.
 */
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

TransferResult openTransferLine(TransferContext &c, const LiveTransferValues::Values &values,
                                LineSettings &line,
                                const std::function<TransferResult()> &beforeOpen)
{
    const std::optional<LineSettings> checked =
        CheckLineSettings(c.op, values.port, values.settings);
    if (!checked || !CheckLineHabits(c.op, values))
        return TransferResult::Failed;
    if (beforeOpen) {
        if (const TransferResult before = beforeOpen(); before != TransferResult::Done)
            return before;
    }
    if (!openLine(c, *checked))
        return TransferResult::Failed;
    // Written only once the port is open; on any other result the caller's line keeps what it
    // held.
    line = *checked;
    return TransferResult::Done;
}
