#pragma once

#include "core/EscapedText.h" // unescapeText, for the TEXT arguments
#include "core/ProgramFolder.h"
#include "transfer/LiveTransferValues.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The options of `dorvane send` and `dorvane receive`, read into the values the windows would
// give a transfer. Options left out take the settings file's values, as the windows do; header
// and footer start empty and DC3, as the windows' boxes do.
struct TransferOptions
{
    LiveTransferValues::Values values;
    bool sendFooter = true;
    // `dorvane send --from-block N`: the block a drip feed restarts from.
    std::optional<qint64> fromBlock;
    QStringList files;
    QString error; // a usage error; empty when the arguments are right
};

enum class TransferCommand
{
    Send,
    Receive
};

TransferOptions parseTransferOptions(TransferCommand command, const ProgramFolder &folder,
                                     const QStringList &args);

// What `dorvane send --help` and `dorvane receive --help` print.
QString transferUsage(TransferCommand command);

