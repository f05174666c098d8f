#include "transfer/ReceiveFile.h"

#include "core/Operator.h"
#include "serial/LineSettings.h"
#include "serial/SerialPort.h"
#include "transfer/LineOpen.h"
#include "transfer/ProgramEndWatch.h"
#include "transfer/ReceiveText.h"
#include "transfer/ReceptionTempFile.h"
#include "transfer/StoreReceived.h"
#include "transfer/TransferMonitor.h"
#include "transfer/LiveTransferValues.h"

#include <QFile>

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

std::optional<QString> chooseTarget(TransferContext &c)
{
    Operator::FileDialog dialog;
    dialog.title = QStringLiteral("Open File to store received bytes");
    dialog.filters = {QStringLiteral("NUM Files  (*.NUM)"), QStringLiteral("All Files  (*.*)")};
    dialog.folder = c.snapshot.values().folder;
    dialog.defaultSuffix = QStringLiteral("NUM");
    // The save dialog does not ask before replacing: the reception replaces the target.
    dialog.confirmReplace = false;
    return c.op.chooseSaveFile(dialog);
}

} // namespace

Reception CollectReception(TransferContext &c, ReceptionTempFile &temp, bool ascii, int idleReadMs,
                           qint64 droppedBefore, bool waitForClosingPercent,
                           const std::function<void()> &onWriteFailed)
{
    Reception got;
    // What a read completes is stored with one write before the port is read again: once in
    // the file it outlives a killed process (only the power cut loses what the system had not
    // put on the disk yet), and it costs one system call per read, not one per line.
    QByteArray stored;
    qint64 written = 0;
    // The line options may end the reception at the line that closes the program.
    const bool endAtPercent = c.snapshot.values().habits.endAtPercent;
    const bool closingAwaited = endAtPercent && waitForClosingPercent;
    ProgramEndWatch closing;
    bool closed = false;
    auto writeStored = [&] {
        if (stored.isEmpty())
            return;
        if (!got.writeFailed && temp.write(stored) != stored.size()) {
            got.writeFailed = true;
            got.writeError = temp.errorString();
            if (onWriteFailed)
                onWriteFailed();
        }
        // After a failed write nothing more goes to the file: what came is held for the caller.
        if (got.writeFailed)
            got.unwritten += stored;
        written += stored.size();
        stored.clear();
    };
    ReceiveText text({
        [&] { return c.snapshot.header(); },
        [&] { return c.snapshot.footer(); },
        [&](const QByteArray &storedLine) {
            stored.append(storedLine);
            stored.append("\r\n");
        },
        [&](const QByteArray &shownLine) { c.monitor.LogLine(shownLine); },
        [&] {
            got.programEnds << written + stored.size();
            closed = closed || endAtPercent;
        },
    });

    // A line slower than this thread brings a few characters per read (one network packet, one
    // burst of the UART): after a read that found nothing more waiting the next one waits first, as
    // long as the line takes to fill a piece but at most kGatherMs, so that a reception costs
    // tens of wake-ups a second instead of one per packet. The port holds far more than that
    // pause brings (a terminal's 4 KB, the connection's window).
    constexpr qint64 kGatherMs = 20;
    const qint64 pieceMs = std::chrono::ceil<std::chrono::milliseconds>(
                               c.port.lineFormat().characterTime() * SerialPort::kMaxTransfer)
                               .count();
    const qint32 gatherMs = qint32(std::clamp<qint64>(pieceMs, 0, kGatherMs));

    Clock::time_point firstData{};
    Clock::time_point lastData{};
    const int idleWaitMs = idleReadMs > 0 ? idleReadMs : kIdleReadMs;
    for (;;) {
        QByteArray data;
        // A program opened by its "%" ends only at its closing "%": once the line has been
        // quiet for the quiet time, the reads wait as long as before the first data.
        const bool awaitingClose = closingAwaited && closing.opened() &&
                                   Clock::now() - lastData >= std::chrono::milliseconds(kQuietMs);
        if (got.dataCame && !awaitingClose) {
            data = c.port.ReadPort();
        } else {
            const int look = c.monitor.lookAgainWithinMs();
            data = c.port.ReadPort(look < 0 ? idleWaitMs : std::clamp(look, 1, idleWaitMs));
        }
        // A short read may be only the tail of what the port had taken in: what else is waiting
        // comes with it at once, and only a line that has nothing more waiting is slow.
        bool lineIsSlow = false;
        if (!data.isEmpty() && data.size() < SerialPort::kMaxTransfer) {
            const QByteArray more = c.port.ReadPort(0);
            lineIsSlow = more.isEmpty();
            data += more;
        }
        got.bytes += data.size();
        c.monitor.SetRxCount(got.bytes);
        if (!data.isEmpty()) {
            // What follows the closing "%" (a tape trailer, the control's other bytes) is
            // counted but not stored.
            if (endAtPercent && !closed) {
                if (const std::optional<qsizetype> programEnd = closing.feed(data)) {
                    data.truncate(*programEnd);
                    closed = true;
                }
            }
            if (ascii)
                text.feed(data);
            else
                stored.append(data);
            writeStored();
            lastData = Clock::now();
            if (!got.dataCame)
                firstData = lastData;
            got.dataCame = true;
        } else {
            if (endAtPercent && closing.closingLineOpen())
                closed = true;
        }
        if (c.port.portIsGone()) {
            got.lost = true;
            break;
        }
        if ((got.writeFailed && !onWriteFailed) || c.stopping())
            break;
        // Held as much as may be: what else comes waits in the line for the next reception.
        if (got.writeFailed && got.unwritten.size() >= kMostHeldBytes)
            break;
        if (closed) {
            got.programClosed = true;
            break;
        }
        if (got.dataCame && Clock::now() - lastData >= std::chrono::milliseconds(kQuietMs) &&
            !(closingAwaited && closing.opened()))
            break;
        if (lineIsSlow)
            c.port.DelayMs(gatherMs);
    }
    // The text after the last line feed (often the closing "%" of a program) is a line too.
    if (ascii)
        text.finish();
    writeStored();

    // Bytes the device had to drop make the reception incomplete.
    got.droppedTotal = c.port.overrunBytes();
    got.dropped = std::max<qint64>(0, got.droppedTotal - droppedBefore);
    if (!got.writeFailed && !temp.flush()) {
        got.writeFailed = true;
        got.writeError = temp.errorString();
    }
    if (got.dataCame)
        got.activeMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(lastData - firstData).count();
    got.quiet = !c.stopping() && !got.lost && !got.writeFailed;
    return got;
}

TransferResult ReceiveFile(TransferContext &c, const QString &givenPath)
{
    const LiveTransferValues::Values start = c.snapshot.values();
    QString path = givenPath;
    // Held until the data has been copied to the target.
    const QString tempPath = c.folder.path(QStringLiteral("Temp.bin"));
    ReceptionTempFile temp(tempPath);
    LineSettings line;
    const TransferResult opened = openTransferLine(c, start, line, [&c, &path, &temp] {
        if (path.trimmed().isEmpty()) {
            const std::optional<QString> chosen = chooseTarget(c);
            if (!chosen)
                return TransferResult::Cancelled;
            path = *chosen;
        }
        if (const QString problem = temp.claim(); !problem.isEmpty()) {
            c.op.tell(problem);
            return TransferResult::Failed;
        }
        return TransferResult::Done;
    });
    if (opened != TransferResult::Done)
        return opened;

    const bool ascii = start.ascii;
    if (ascii)
        c.monitor.ClearLog();

    c.monitor.ShowMonitor(QStringLiteral("Serial dialog <--> receiving: ") + path);
    c.port.RaiseLines();

    const Reception got = CollectReception(c, temp, ascii, 0, 0, true);
    const bool quiet = got.quiet && !c.stopping();
    const bool writeFailed = got.writeFailed;
    const bool lost = got.lost;
    const qint64 dropped = got.dropped;
    c.port.LowerLines();
    c.port.ClosePort();

    TransferResult result = TransferResult::Stopped;
    if (writeFailed) {
        c.op.tell(QStringLiteral("Cannot write the temporary file %1: %2. The reception has "
                                 "ended; %3 is unchanged.")
                      .arg(tempPath, temp.errorString(), path));
        result = TransferResult::Failed;
    } else if (lost) {
        result = TransferResult::Failed;
    } else if (quiet && dropped > 0) {
        c.op.tell(QStringLiteral("%1 received bytes were lost: the program could not read them in "
                                 "time. %2 is unchanged; what arrived is in %3.")
                      .arg(dropped)
                      .arg(path, tempPath));
        result = TransferResult::Failed;
    } else if (quiet) {
        const StoreResult stored = storeReception(tempPath, path);
        const QString &reason = stored.error;
        if (reason.isEmpty()) {
            // Replaced without a question: an old file the trash could not take is named in
            // the end line.
            c.monitor.NoteEnd(setAsideText(stored.aside, path));
            result = TransferResult::Done;
        } else {
            c.op.tell(QStringLiteral("Cannot store the received data in %1: %2. %1 is "
                                     "unchanged; the data is in %3.")
                          .arg(path, reason, tempPath));
            result = TransferResult::Failed;
        }
    }
    c.monitor.HideMonitor();
    return result;
}
