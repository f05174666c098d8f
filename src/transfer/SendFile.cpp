#include "transfer/SendFile.h"

#include "core/Operator.h"
#include "serial/LineSettings.h"
#include "serial/SerialPort.h"
#include "transfer/LineGate.h"
#include "transfer/LineOpen.h"
#include "transfer/PacedSender.h"
#include "transfer/PieceReader.h"
#include "transfer/TransferMonitor.h"
#include "transfer/LiveTransferValues.h"

#include <utility>

namespace {

std::optional<QString> chooseFileToSend(TransferContext &c)
{
    Operator::FileDialog dialog;
    dialog.title = QStringLiteral("Open File to send");
    dialog.filters = {QStringLiteral("NUM Files  (*.NUM)"), QStringLiteral("All Files  (*.*)")};
    dialog.folder = c.snapshot.values().folder;
    dialog.defaultSuffix = QStringLiteral("NUM");
    return c.op.chooseOpenFile(dialog);
}

} // namespace

TransferResult SendFile(TransferContext &c, const QString &givenPath, bool sendFooter,
                        const std::function<bool(qsizetype)> &keepLine)
{
    const LiveTransferValues::Values start = c.snapshot.values();
    QString path = givenPath;
    LineSettings line;
    const TransferResult opened = openTransferLine(c, start, line, [&c, &path] {
        if (!path.trimmed().isEmpty())
            return TransferResult::Done;
        const std::optional<QString> chosen = chooseFileToSend(c);
        if (!chosen)
            return TransferResult::Cancelled;
        path = *chosen;
        return TransferResult::Done;
    });
    if (opened != TransferResult::Done)
        return opened;
    // Only an XON the control sends from now on starts the send: one it sent before (to an
    // earlier transfer, or into a port nobody had open) is thrown away with the rest.
    if (start.habits.startOnXon)
        c.port.PurgeInput();
    const TransferResult result = SendOnOpenPort(c, path, line.PortName, sendFooter, keepLine);
    closeAfterLastBytes(c);
    return result;
}

TransferResult SendOnOpenPort(TransferContext &c, const QString &path, const QString &portName,
                              bool sendFooter, const std::function<bool(qsizetype)> &keepLine,
                              const std::function<bool(const QByteArray &)> &xonGivesWay)
{
    c.monitor.ClearLog();

    const LiveTransferValues::Values values = c.snapshot.values();
    const bool ascii = values.ascii;
    const LineHabits &habits = values.habits;
    PieceReader reader(ascii ? PieceReader::Mode::Ascii : PieceReader::Mode::Binary);
    // A restart counts its lines as planBlockRestart does.
    reader.setLineFeedEndsLine(bool(keepLine));
    reader.setLineEnd(habits.lineEnd);
    if (!reader.open(path)) {
        c.op.tell(QStringLiteral("Cannot open the file %1: %2").arg(path, reader.errorString()));
        return TransferResult::Failed;
    }

    c.monitor.ShowMonitor(QStringLiteral("Serial dialog <--> sending: ") + path);
    PacedSender sender(c, charDelayFromText(c.snapshot.charDelay()));
    if (sender.wholePieces())
        reader.setBinaryBlock(SerialPort::kMaxTransfer);

    // Where lines go out whole, as many whole lines as fit go out in one write. A line read
    // but not yet sent waits in carry. Lines the filter leaves out are read and passed over.
    const bool batchLines = ascii && sender.wholePieces();
    const bool filtered = ascii && keepLine;
    qsizetype lineIndex = 0;
    std::optional<QByteArray> carry;
    auto nextPiece = [&]() -> std::optional<QByteArray> {
        if (carry)
            return std::exchange(carry, std::nullopt);
        std::optional<QByteArray> piece = reader.next();
        while (piece && filtered && !keepLine(lineIndex)) {
            ++lineIndex;
            piece = reader.next();
        }
        ++lineIndex;
        if (piece && ascii) {
            c.monitor.LogLine(*piece);
            piece->append(reader.wireLineEnd());
        }
        return piece;
    };

    bool stopped = false;
    bool lost = false;
    auto ended = [&](PacedSender::PieceEnd end) {
        stopped = stopped || end == PacedSender::PieceEnd::Stopped;
        lost = lost || end == PacedSender::PieceEnd::Lost;
        return end == PacedSender::PieceEnd::Complete;
    };
    if (habits.startOnXon) {
        const LineGate::Start start =
            LineGate(c).waitForXon([&c] { return c.stopping(); }, xonGivesWay);
        if (start == LineGate::Start::GaveWay) {
            c.monitor.HideMonitor();
            c.monitor.SetCtsState(QString());
            c.op.tell(QStringLiteral("The control sent data instead of its XON: nothing was sent "
                                     "to %1; the data is read as it comes.")
                          .arg(portName));
            return TransferResult::Cancelled;
        }
        stopped = start == LineGate::Start::Stopped;
        lost = start == LineGate::Start::Lost;
    }
    // The tape leader goes through the gate as the lines do, uncounted and not logged.
    if (!stopped && !lost && habits.leader > 0)
        ended(sender.sendPiece(QByteArray(habits.leader, '\0'), false));

    bool ready = false;
    while (!stopped && !lost && (carry || !reader.atEnd())) {
        if (c.stopping()) {
            stopped = true;
            break;
        }
        if (ready) {
            std::optional<QByteArray> piece = nextPiece();
            if (!piece)
                break;
            while (batchLines && piece->size() < SerialPort::kMaxTransfer && !reader.atEnd()) {
                std::optional<QByteArray> more = nextPiece();
                if (!more)
                    break;
                if (piece->size() + more->size() > SerialPort::kMaxTransfer) {
                    carry = std::move(more);
                    break;
                }
                piece->append(*more);
            }
            const PacedSender::PieceEnd end = sender.sendPiece(*piece);
            if (end == PacedSender::PieceEnd::Lost) {
                lost = true;
                break;
            }
            if (end == PacedSender::PieceEnd::Stopped)
                stopped = true;
        }
        ready = sender.gateOpen();
        if (!ready)
            sender.waitAtClosedGate();
        if (c.port.portIsGone()) {
            lost = true;
            break;
        }
    }

    const bool readFailed = reader.failed();
    bool footerCut = false;
    const QByteArray footer = ascii && sendFooter ? c.snapshot.footer() : QByteArray();
    if (!stopped && !lost && c.stopping())
        stopped = true;
    if (!footer.isEmpty() && !stopped && !lost && !readFailed && !carry) {
        // The footer goes through the same gate as the lines, uncounted and not logged.
        const PacedSender::PieceEnd end = sender.sendPiece(footer, false);
        footerCut = end != PacedSender::PieceEnd::Complete;
        stopped = end == PacedSender::PieceEnd::Stopped;
        lost = end == PacedSender::PieceEnd::Lost;
    }
    // The trailer follows whatever ended the send whole, the footer when it went.
    if (habits.trailer > 0 && !footerCut && !stopped && !lost && !readFailed && !carry)
        ended(sender.sendPiece(QByteArray(habits.trailer, '\0'), false));
    // Nothing counts as sent while the PC still holds it: the send waits for the line (Close
    // stops the wait, and what is left is then discarded).
    if (!stopped && !lost && !readFailed) {
        const PacedSender::PieceEnd end = sender.waitUntilSent();
        stopped = end == PacedSender::PieceEnd::Stopped;
        lost = end == PacedSender::PieceEnd::Lost;
    }

    c.monitor.HideMonitor();
    c.monitor.SetCtsState(QString());
    if (readFailed)
        c.op.tell(QStringLiteral("Cannot read the file %1: %2").arg(path, reader.errorString()));
    if (footerCut && !stopped) {
        c.op.tell(QStringLiteral("The footer did not go out completely to %1: the control may "
                                 "still be waiting for the end of the program.")
                      .arg(portName));
    }
    if (lost || readFailed)
        return TransferResult::Failed;
    if (stopped)
        return TransferResult::Stopped;
    return footerCut ? TransferResult::Failed : TransferResult::Done;
}

TransferResult SendFiles(TransferContext &c, const QStringList &paths, bool footerAfterLast)
{
    for (qsizetype i = 0; i < paths.size(); ++i) {
        // A stop ends the whole list: no later file goes out.
        if (c.stopRequested())
            return TransferResult::Stopped;
        const bool last = i + 1 == paths.size();
        const TransferResult result = SendFile(c, paths[i], footerAfterLast && last);
        if (result != TransferResult::Done)
            return result;
    }
    return TransferResult::Done;
}
