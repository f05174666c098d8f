/*
 * Shows a full round trip against a simulated control. It loads the shipped sample as the control
 * holds it, writes a CR LF copy with an atomic commit, and sends it through a device factory that
 * always yields the same shared control. It then receives the control's program back into a file.
 * Each step runs as a transfer job with progress and a Ctrl+C stop. The demo compares bytes: what
 * the control took must equal the program plus the footer, and what was stored must equal the
 * program.
 */
#include "cli/DemoCommand.h"

#include "cli/Cli.h"
#include "cli/CliOperator.h"
#include "cli/ProgressDisplay.h"
#include "core/AtomicFile.h"
#include "core/FileName.h"
#include "serial/SerialPort.h"
#include "sim/SimulatedControl.h"
#include "transfer/ReceiveFile.h"
#include "transfer/SendFile.h"
#include "transfer/TransferRunner.h"
#include "transfer/LiveTransferValues.h"

#include <QFile>

#include <cstdio>
#include <memory>

namespace {

// The shipped sample part program the demo sends.
const QString kSample = QStringLiteral("O1000.NUM");
// Both files go into the program's folder: the copy that is sent and the program received back.
const QString kSent = QStringLiteral("DemoSent.NUM");
const QString kReceived = QStringLiteral("DemoReceived.NUM");
// Fast enough for a short demo, paced like a real line.
const QString kDemoSettings = QStringLiteral("38400,8,E,1");

// stdout is flushed after each line so a step's heading is out before its transfer starts drawing
// progress.
void say(const QString &text)
{
    std::printf("%s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
}

// A file that cannot be opened reads as empty, so the comparison then fails unless the program is
// empty too.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

int runDemoCommand(const ProgramFolder &folder, const QStringList &args)
{
    // Any argument at all is a usage error.
    if (!args.isEmpty()) {
        std::fprintf(stderr, "dorvane demo: takes no arguments\n");
        return Cli::kUsageError;
    }
    CliOperator op;
    // An empty path means the sample was not found; the demo stops before it touches the port or
    // writes anything.
    const QString sample = folder.findShipped(kSample);
    if (sample.isEmpty()) {
        static_cast<Operator &>(op).tell(
            QStringLiteral("The sample program %1 is missing").arg(kSample));
        return Cli::kFailure;
    }
    // The program as a control holds it: every line ending in CR LF.
    const QByteArray program = SimulatedControl::loadProgram(sample);

    // Only the program is set, so the control answers a receive with exactly these bytes.
    SimulatedControlOptions options;
    options.program = program;
    // Shared so that every device the factory makes talks to this one control. The bytes sent are
    // then read from it after the send, and the receive gets its program back. The port name is
    // ignored.
    auto control = std::make_shared<SimulatedControl>(options);
    const DeviceFactory devices = [control](const QString &) -> std::unique_ptr<SerialDevice> {
        return std::make_unique<SimulatedDevice>(control);
    };

    LiveTransferValues::Values values;
    values.port = QStringLiteral("sim");
    values.settings = kDemoSettings;
    values.folder = folder.home();
    const LiveTransferValues snapshot(values);
    ProgressDisplay progress;
    const StopOnInterrupt interrupt;
    // Each step is a job as the window runs it, here on the main thread; Ctrl+C stops it.
    auto run = [&](const TransferJob &job) {
        // A step that ends in anything but Done stops the demo with status 1, before its
        // comparison.
        return runTransferJob(job, op, progress, snapshot, folder, devices,
                              StopOnInterrupt::flag());
    };

    say(QStringLiteral("Dorvane demo: a simulated machine control on port \"sim\", line %1.")
            .arg(kDemoSettings));
    // A part program on the PC ends its lines in CR LF, as the send expects; the shipped
    // sample may not, so the demo sends a copy written that way.
    const QString toSend = folder.path(kSent);
    {
        // The copy is made in the target's folder, written, then committed. The first step that
        // fails ends the demo with the AtomicFile's error text.
        const QByteArray target = FileName::encode(toSend);
        AtomicFile copy;
        if (!copy.create(AtomicFile::folderOf(target)) || !copy.write(program) ||
            !copy.commit(target)) {
            static_cast<Operator &>(op).tell(
                QStringLiteral("Cannot write %1: %2").arg(toSend, copy.errorText()));
            return Cli::kFailure;
        }
    }
    say(QStringLiteral("1. Sending %1 (the sample %2, %3 bytes) to the control, footer DC3 at the "
                       "end...")
            .arg(toSend, kSample)
            .arg(program.size()));
    if (run([&](TransferContext &c) { return SendFiles(c, {toSend}, true); }) !=
        TransferResult::Done)
        return Cli::kFailure;
    const QByteArray taken = control->received();
    // The control should hold the program followed by the footer. A 1200-byte program with an
    // n-byte footer must give 1200 + n bytes, equal byte by byte.
    const bool sentEqual = taken == program + snapshot.footer();
    say(QStringLiteral("   The control received %1 bytes: %2")
            .arg(taken.size())
            .arg(sentEqual ? QStringLiteral("the program exactly, then the footer.")
                           : QStringLiteral("NOT the program that was sent!")));

    const QString target = folder.path(kReceived);
    say(QStringLiteral("2. Receiving the control's program into %1 (ends 3 s after the last "
                       "byte)...")
            .arg(target));
    if (run([&](TransferContext &c) { return ReceiveFile(c, target); }) != TransferResult::Done)
        return Cli::kFailure;
    const QByteArray stored = readAll(target);
    // The stored file is compared with the program alone: the control sends back what
    // options.program holds, with no footer.
    const bool receivedEqual = stored == program;
    say(QStringLiteral("   Stored %1 bytes: %2")
            .arg(stored.size())
            .arg(receivedEqual ? QStringLiteral("equal to the program the control sent.")
                               : QStringLiteral("NOT equal to what the control sent!")));
    // Both results are printed even when one differs; the status is 0 only when both match.
    const bool ok = sentEqual && receivedEqual;
    say(ok ? QStringLiteral("Both ways byte-exact.")
           : QStringLiteral("The demo found a difference."));
    return ok ? Cli::kSuccess : Cli::kFailure;
}
