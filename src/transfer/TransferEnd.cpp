/*
 * Builds the single line that reports how a transfer ended: the byte count, direction and seconds,
 * then the result with what the operator needs to know for it, then every note the transfer left.
 */
#include "transfer/TransferEnd.h"

QString TransferEnd::text() const
{
    // Milliseconds are shown as seconds with one decimal, so 120 bytes sent in 1500 ms begin "120
    // bytes sent in 1.5 s: ".
    QString line = QStringLiteral("%1 bytes %2 in %3 s: ")
                       .arg(bytes)
                       .arg(receiving ? QStringLiteral("received") : QStringLiteral("sent"))
                       .arg(double(ms) / 1000.0, 0, 'f', 1);
    switch (result) {
    case TransferResult::Done:
        line += QStringLiteral("done");
        break;
    case TransferResult::Stopped:
        line += QStringLiteral("stopped by %1").arg(stoppedBy);
        if (receiving) {
            line +=
                QStringLiteral("; %1 is unchanged, what arrived is in %2").arg(file, receptionData);
        } else {
            line += QStringLiteral(" in %1; the rest of it and any file after it were not sent")
                        .arg(file);
        }
        break;
    case TransferResult::Failed:
        line += QStringLiteral("failed");
        // A failed reception points to its data only when some bytes arrived.
        if (receiving && bytes > 0)
            line += QStringLiteral("; what arrived is in %1").arg(receptionData);
        break;
    case TransferResult::Cancelled:
        line += QStringLiteral("cancelled");
        break;
    }
    // Each note becomes its own sentence, in the order given.
    for (const QString &note : notes)
        line += QStringLiteral(". ") + note;
    return line;
}
