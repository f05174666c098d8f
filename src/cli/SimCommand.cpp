/*
 * Parses the sim command's options into SimulatedControlOptions, checks that they agree, loads the
 * program or the raw bytes the control sends, then serves one SimulatedControl through a SimServer
 * until SIGINT or SIGTERM. The signal handler only sets an atomic flag, and that flag is what the
 * server's run loop is given; once run returns, the CTS drop counts are printed if periodic drops
 * were asked for.
 */
#include "cli/SimCommand.h"

#include "cli/Cli.h"
#include "core/EscapedText.h"
#include "sim/SimServer.h"
#include "sim/SimulatedControl.h"

#include <QFile>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

// Set by SIGINT and SIGTERM; the server checks it whenever its poll returns.
std::atomic_bool g_stop(false);

// Installed for SIGINT and SIGTERM in runSimCommand; it does nothing but the atomic store, leaving
// the end of the serve loop to the server.
void requestStop(int)
{
    g_stop.store(true);
}

// Printed by simUsage; its listen address and receive folder defaults must match the ones
// runSimCommand sets before parsing.
const char kUsage[] =
    "Usage: dorvane sim [--listen HOST:PORT] [options]\n"
    "Serves the simulated control over RFC 2217 until interrupted (default 127.0.0.1:2217;\n"
    "port 0 takes a free one). It prints the address to put in the Port box.\n"
    "  --baud N           pace the line at N baud whatever the client sets\n"
    "  --take-baud N      the control takes characters at N baud (a slow control: CTS drops)\n"
    "  --buffer N         room of the control's input buffer (default 256)\n"
    "  --cts-off          hold CTS off\n"
    "  --cts-off-after N  drop CTS after N characters received\n"
    "  --dsr-off-after N  drop DSR after N characters received\n"
    "  --dcd-off-after N  drop DCD after N characters received\n"
    "  --lines-back-after MS  bring the lines dropped after N characters back on MS\n"
    "                     milliseconds later, once (the cable plugged in again)\n"
    "  --cts-drop-every MS  drop CTS every MS milliseconds, counted from when the PC\n"
    "                     opens the line, for the time --cts-drop-for gives; at the end it\n"
    "                     prints how many drops came and the most characters that arrived\n"
    "                     during one\n"
    "  --cts-drop-for MS  how long each of those drops lasts (less than --cts-drop-every)\n"
    "  --poll-only        send the modem state only when the client asks for it\n"
    "  --program FILE     the program sent when DTR and RTS are raised (line ends CR LF);\n"
    "                     default: the shipped O1000.NUM\n"
    "  --send-file FILE   send FILE's bytes unchanged instead of a program\n"
    "  --delay MS         start sending MS milliseconds after DTR and RTS are raised, for a\n"
    "                     client that empties its input when it opens (pyserial does)\n"
    "  --on-open TEXT     send TEXT (escapes \\xHH \\r \\n) each time the PC opens the line,\n"
    "                     such as \\x11, the XON of a control that asks for a program\n"
    "  --on-open-after MS send it MS milliseconds after the line opens\n"
    "  --receive-dir DIR  where receptions are stored (default: SimReceived in the program's\n"
    "                     folder)\n";

// Consumes the next argument as a number, moving i past it even when the text does not parse;
// false when there is no next argument, it is no number, or it is negative. For example "--buffer
// -5" reads -5 and fails, so the caller reports "--buffer" as unknown or incomplete.
bool takeNumber(const QStringList &args, qsizetype &i, qint64 &out)
{
    if (i + 1 >= args.size())
        return false;
    bool ok = false;
    out = args[++i].toLongLong(&ok);
    return ok && out >= 0;
}

// Reports the problem under the sim command's name and gives back the status Cli::usageError
// chooses.
int usageError(const QString &why)
{
    return Cli::usageError(QStringLiteral("sim"), why);
}

} // namespace

QString simUsage()
{
    return QString::fromUtf8(kUsage);
}

int runSimCommand(const ProgramFolder &folder, const QStringList &args)
{
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 2217;
    SimulatedControlOptions options;
    options.receiveFolder = folder.path(QStringLiteral("SimReceived"));
    // May be empty; with no --program or --send-file, options.program is then left as it was.
    QString programPath = folder.findShipped(QStringLiteral("O1000.NUM"));
    QString rawPath;
    bool notifyChanges = true;
    // Each option either takes its value or falls through to the last else, so a missing,
    // unparsable or out-of-range value is reported as an unknown or incomplete option; a later
    // repeat of an option overrides the earlier one.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        qint64 n = 0;
        if (a == QLatin1String("--listen") && i + 1 < args.size()) {
            const QString address = args[++i];
            // The last colon separates the port, so the colons of an IPv6 host stay in it:
            // "[::1]:2217" gives colon 5, host "::1" once the brackets are stripped, port 2217.
            // ":2217" has colon 0 and is refused because the host is empty.
            const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
            bool ok = false;
            const uint p = colon > 0 ? address.mid(colon + 1).toUInt(&ok) : 0;
            // toUInt accepts values above 65535, so the range is checked here before the narrowing
            // to quint16.
            if (!ok || p > 65535)
                return usageError(QStringLiteral("--listen takes HOST:PORT"));
            host = address.left(colon);
            if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
                host = host.mid(1, host.size() - 2);
            port = quint16(p);
        } else if (a == QLatin1String("--baud") && takeNumber(args, i, n) && n > 0) {
            options.paceBaud = qint32(n);
        } else if (a == QLatin1String("--take-baud") && takeNumber(args, i, n) && n > 0) {
            options.takeBaud = qint32(n);
        } else if (a == QLatin1String("--buffer") && takeNumber(args, i, n) && n > 0) {
            // Capped at 1 << 20 (1048576) so that a large count still fits the int field.
            options.bufferSize = int(std::min<qint64>(n, 1 << 20));
        } else if (a == QLatin1String("--cts-off")) {
            options.holdCtsOff = true;
        } else if (a == QLatin1String("--cts-off-after") && takeNumber(args, i, n)) {
            options.ctsOffAfter = n;
        } else if (a == QLatin1String("--dsr-off-after") && takeNumber(args, i, n)) {
            options.dsrOffAfter = n;
        } else if (a == QLatin1String("--dcd-off-after") && takeNumber(args, i, n)) {
            options.dcdOffAfter = n;
        } else if (a == QLatin1String("--lines-back-after") && takeNumber(args, i, n) && n >= 0) {
            options.linesBackAfter = std::chrono::milliseconds(n);
        } else if (a == QLatin1String("--cts-drop-every") && takeNumber(args, i, n) && n > 0) {
            options.ctsDropEvery = std::chrono::milliseconds(n);
        } else if (a == QLatin1String("--cts-drop-for") && takeNumber(args, i, n) && n > 0) {
            options.ctsDropFor = std::chrono::milliseconds(n);
        } else if (a == QLatin1String("--poll-only")) {
            notifyChanges = false;
        } else if (a == QLatin1String("--program") && i + 1 < args.size()) {
            programPath = args[++i];
        } else if (a == QLatin1String("--delay") && takeNumber(args, i, n)) {
            options.sendDelay = std::chrono::milliseconds(n);
        } else if (a == QLatin1String("--send-file") && i + 1 < args.size()) {
            rawPath = args[++i];
        } else if (a == QLatin1String("--on-open") && i + 1 < args.size()) {
            // unescapeText gives nothing for a broken escape; i has already moved, so args[i] in
            // the message is the text itself.
            const std::optional<QByteArray> bytes = unescapeText(args[++i]);
            if (!bytes)
                return usageError(
                    QStringLiteral("--on-open: broken escape in \"%1\"").arg(args[i]));
            options.onOpen = *bytes;
        } else if (a == QLatin1String("--on-open-after") && takeNumber(args, i, n) && n >= 0) {
            options.onOpenAfter = std::chrono::milliseconds(n);
        } else if (a == QLatin1String("--receive-dir") && i + 1 < args.size()) {
            options.receiveFolder = args[++i];
        } else {
            return usageError(QStringLiteral("unknown or incomplete option %1").arg(a));
        }
    }
    // Both drop options must be given together and the drop must be shorter than its period: every
    // 1000 for 1000 is refused, every 1000 for 200 is accepted.
    const bool dropEvery = options.ctsDropEvery.count() > 0;
    if (dropEvery != (options.ctsDropFor.count() > 0))
        return usageError(QStringLiteral("--cts-drop-every and --cts-drop-for go together"));
    if (dropEvery && options.ctsDropFor >= options.ctsDropEvery)
        return usageError(QStringLiteral("--cts-drop-for must be shorter than --cts-drop-every"));
    // --send-file takes precedence over --program whatever their order; its bytes go into
    // options.program unchanged.
    if (!rawPath.isEmpty()) {
        QFile raw(rawPath);
        if (!raw.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "dorvane sim: cannot read %s\n", qPrintable(rawPath));
            return Cli::kFailure;
        }
        options.program = raw.readAll();
    } else if (!programPath.isEmpty()) {
        // An empty result is an error only when the file does not exist; an existing file that
        // yields nothing is served as an empty program.
        options.program = SimulatedControl::loadProgram(programPath);
        if (options.program.isEmpty() && !QFile::exists(programPath)) {
            std::fprintf(stderr, "dorvane sim: cannot read %s\n", qPrintable(programPath));
            return Cli::kFailure;
        }
    }

    // Shared with the server and kept here so that the drop counts can still be read after run
    // returns.
    const auto control = std::make_shared<SimulatedControl>(options);
    SimServer server(control, notifyChanges);
    QString error;
    if (!server.listen(host, port, &error)) {
        std::fprintf(stderr, "dorvane sim: cannot listen on %s:%u: %s\n", qPrintable(host),
                     unsigned(port), qPrintable(error));
        return Cli::kFailure;
    }
    // The handlers are installed only once listening has worked, so a failed listen ends under the
    // default signal handling; the braces leave sa_flags zero.
    struct sigaction sa
    {
    };
    sa.sa_handler = requestStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A client or stdout reader that goes away then makes writes fail instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    // Flushed at once because stdout to a pipe is fully buffered; a script reading it learns the
    // address, including the port picked when 0 was asked.
    std::printf("Listening on %s\n", qPrintable(server.url()));
    std::fflush(stdout);
    server.run(g_stop);
    // Only when periodic drops were configured; the counts come from the control, which outlives
    // the server's loop here.
    if (dropEvery) {
        const SimulatedControl::CtsDrops drops = control->ctsDrops();
        std::printf("CTS dropped %lld times; at most %lld characters arrived during a drop\n",
                    static_cast<long long>(drops.drops),
                    static_cast<long long>(drops.mostCharactersAfterDrop));
        std::fflush(stdout);
    }
    return Cli::kSuccess;
}
