/*
 * Runs one command-line send or receive. It parses the options, turns the port and settings texts
 * into line settings and a handshake, and gives the progress display a start line and a held text.
 * It then runs the caller's transfer through runTransferJob on this thread, with the interrupt
 * flag as its stop request. The display's end line follows, and the result becomes the exit
 * status.
 */
#include "cli/CliTransfer.h"

#include "cli/Cli.h"
#include "cli/CliOperator.h"
#include "cli/ProgressDisplay.h"
#include "serial/LineSettings.h"
#include "serial/ModeText.h"
#include "serial/PortNames.h"
#include "transfer/DeviceFactory.h"
#include "transfer/TransferRunner.h"
#include "transfer/LiveTransferValues.h"

#include <cstdio>

namespace {

// NotGiven reads as "CTS" because, with no handshake named, the send waits on CTS, as the default
// held text below says. The empty string after the switch is reached only by a value outside the
// four cases.
QString handshakeText(Handshake handshake)
{
    switch (handshake) {
    case Handshake::NotGiven:
        return QStringLiteral("CTS");
    case Handshake::None:
        return QStringLiteral("none");
    case Handshake::XonXoff:
        return QStringLiteral("XON/XOFF");
    case Handshake::Hardware:
        return QStringLiteral("RTS/CTS by the adapter");
    }
    return {};
}

// What a send held back by its gate waits for, by the handshake; a send that starts on the
// control's XON may wait for that first.
QString heldText(Handshake handshake, bool startOnXon)
{
    // The recursive call passes false, so it goes one level deep and drops its own "waiting: "
    // prefix. For XonXoff this gives "waiting: the control has not sent XON to start yet, or the
    // control has sent XOFF (…)".
    if (startOnXon) {
        return QStringLiteral("waiting: the control has not sent XON to start yet, or ") +
               heldText(handshake, false).mid(QStringLiteral("waiting: ").size());
    }
    if (handshake == Handshake::XonXoff)
        return QStringLiteral("waiting: the control has sent XOFF (use handshake N if it never "
                              "sends XON)");
    if (handshake == Handshake::Hardware)
        return QStringLiteral("waiting: the control holds CTS off");
    return QStringLiteral(
        "waiting: the control holds CTS off (use handshake N or X if it has no CTS line)");
}

} // namespace

int runCliTransfer(TransferCommand command, const ProgramFolder &folder, const QStringList &args,
                   const CliTransferFn &transfer)
{
    // Any parse error ends here with the usage status, before a port is opened, and the message
    // names the command.
    const TransferOptions o = parseTransferOptions(command, folder, args);
    if (!o.error.isEmpty()) {
        std::fprintf(stderr, "dorvane %s: %s\n",
                     command == TransferCommand::Send ? "send" : "receive", qPrintable(o.error));
        return Cli::kUsageError;
    }
    CliOperator op;
    ProgressDisplay progress;
    // The options passed their checks: the texts make line settings and a mode text.
    const std::optional<LineSettings> line = buildLineSettings(o.values.port, o.values.settings);
    // When the port or settings yield no line settings, no start line is set. The display then
    // shows no wait notices, and finish prints no end line, since both need a start line. The
    // handshake stays NotGiven.
    const std::optional<LineFormat> format =
        line ? ModeText::parse(line->DcbText) : std::optional<LineFormat>();
    const Handshake handshake = format ? format->handshake : Handshake::NotGiven;
    if (line) {
        progress.setStartLine(
            QStringLiteral("dorvane %1: ")
                .arg(command == TransferCommand::Send ? QStringLiteral("send")
                                                      : QStringLiteral("receive")),
            QStringLiteral("%1 (%2), %3, handshake %4")
                .arg(line->PortName, describePortTarget(resolvePortName(line->PortName, folder)),
                     o.values.settings, handshakeText(handshake)));
        // Only a send can wait for XON to start; a receive always gets the plain held text.
        progress.setHeldText(
            heldText(handshake, command == TransferCommand::Send && o.values.habits.startOnXon));
    }
    // The transfer reads its values from this snapshot of the parsed options, not from the
    // settings file.
    const LiveTransferValues snapshot(o.values);
    // Its handlers stay installed only while it lives, so it must outlive runTransferJob.
    const StopOnInterrupt interrupt;
    // The same job as the window's, run here on the main thread; Ctrl+C sets its stop flag.
    const TransferResult result =
        runTransferJob([&](TransferContext &c) { return transfer(c, o); }, op, progress, snapshot,
                       folder, defaultDeviceFactory(folder), StopOnInterrupt::flag());
    // The end line names Temp.bin in the program's folder as the reception data.
    progress.finish(result, folder.path(QStringLiteral("Temp.bin")));
    // Only Done counts as success; a stop or any failure gives status 1.
    return result == TransferResult::Done ? Cli::kSuccess : Cli::kFailure;
}
