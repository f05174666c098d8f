#pragma once

#include <optional>

struct LineSettings;
struct TransferContext;
class QString;

// Opens the port of checked line settings (CheckLineSettings) for a transfer; when it will not
// open, tells the operator why, with what the device tried and where to look
// (showComOpenError). The one way every transfer opens its line: send, receive, job run and
// the server.
bool openLine(TransferContext &c, const LineSettings &line);

// Checks the settings, then opens the port; the settings of the open line, or nothing when
// the settings are wrong or the port would not open (either told).
std::optional<LineSettings> checkAndOpenLine(TransferContext &c, const QString &port,
                                             const QString &settings);
