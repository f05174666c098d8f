#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A text typed or configured with C-style escapes (\xHH, \r, \n, \t, \0, \\) turned into its
// bytes; the rest of the text in the locale's encoding. Nothing when an escape is broken. The
// command line's header and footer options and the server's configuration read it alike.
// Pure; any thread.
std::optional<QByteArray> unescapeText(const QString &text);
