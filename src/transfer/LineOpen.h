#pragma once

#include "transfer/Transfer.h"
#include "transfer/LiveTransferValues.h"

#include <functional>

struct LineSettings;

// Opens the port of checked line settings (CheckLineSettings) for a transfer; when it will not
// open, tells the operator why, with what the device tried and where to look
// (showComOpenError). The one way every transfer opens its line: send, receive, job run and
// the server.
bool openLine(TransferContext &c, const LineSettings &line);

// The start of every transfer's line: the line settings of values checked (CheckLineSettings),
// then its line options (CheckLineHabits), then beforeOpen (where a send or a reception asks for
// its file: after the checks, before the port), then the port opened (openLine). Done, with line
// set, once the port is open. Otherwise the port stays closed and the result says why: Failed
// (the operator was told), or whatever beforeOpen returned other than Done.
TransferResult openTransferLine(TransferContext &c, const LiveTransferValues::Values &values,
                                LineSettings &line,
                                const std::function<TransferResult()> &beforeOpen = {});
