/*
 * Turns the arguments of `dorvane send` and `dorvane receive` into a TransferOptions and holds
 * their help texts. parse starts from the settings file's port, line settings and character delay,
 * then walks the arguments once, letting each option overwrite its value and stopping at the first
 * error. Line options given on the command line are gathered by their settings key, and
 * parseLineHabits checks them together with the settings file's [Serial] keys for the ones left
 * out. parseTransferOptions wraps parse and adds the pointer to the command's help to any error.
 */
#include "cli/TransferOptions.h"

#include "cli/Cli.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "serial/LineSettings.h"
#include "transfer/LineHabits.h"

#include <QHash>

#include <utility>

QString transferUsage(TransferCommand command)
{
    // Anything but Send gets the receive text. Both texts must match what parse accepts:
    // --char-delay, --no-footer, --from-block and the send line options only for send, --header
    // and --end-at-percent only for receive.
    if (command == TransferCommand::Send) {
        return QStringLiteral(
            "Usage: dorvane send [--port P] [--settings S] [--char-delay MS] [--binary]\n"
            "                    [--footer TEXT | --no-footer] [--from-block N] [--leader N]\n"
            "                    [--trailer N] [--start-on-xon] [--xon CHAR] [--xoff CHAR]\n"
            "                    [--line-end crlf|lf|cr] FILE...\n"
            "Sends the files to the control in order, each character while the control holds CTS\n"
            "on, and in ASCII mode the footer after the last one, as the file list's context menu\n"
            "does. Options left out take the values of the settings file, as the window does.\n"
            "  --port P         a port number (COMn), a device path, rfc2217://HOST:PORT or sim\n"
            "  --settings S     the line settings, such as 9600,8,E,1; a fifth field X, P or N\n"
            "                   chooses the handshake\n"
            "  --char-delay MS  a pause after each character, in whole milliseconds\n"
            "  --binary         the files' bytes unchanged, one at a time, and no footer\n"
            "  --footer TEXT    the footer (default DC3); TEXT takes \\xHH \\r \\n \\t \\0 \\\\\n"
            "  --no-footer      no footer\n"
            "  --from-block N   restart a drip feed: the program's lines before its first block\n"
            "                   (%, the program number, comments), then from the first line\n"
            "                   whose block number is N on (one file, ASCII mode); a block that\n"
            "                   does not occur sends nothing\n"
            "Line options (left out: the settings file's [Serial] keys Leader, Trailer,\n"
            "StartOnXon, Xon, Xoff, LineEnd):\n"
            "  --leader N       N NUL bytes before the first character, once the control lets\n"
            "                   the PC send\n"
            "  --trailer N      N NUL bytes after the last character (after the footer)\n"
            "  --start-on-xon   wait until the control sends XON, then send\n"
            "  --xon CHAR       the XON character of handshake X (default \\x11), escapes as for\n"
            "                   the footer\n"
            "  --xoff CHAR      the XOFF character of handshake X (default \\x13)\n"
            "  --line-end E     crlf, lf or cr: every line end of the file (CR LF, CR or LF\n"
            "                   alone) goes out as E (ASCII mode)\n"
            "Ctrl+C stops the send; the files after it are not sent.\n"
            "Exit status: 0 every file went out, 1 one failed or was stopped, 2 a usage error.\n");
    }
    return QStringLiteral(
        "Usage: dorvane receive [--port P] [--settings S] [--binary] [--header TEXT]\n"
        "                       [--footer TEXT] [--end-at-percent] TARGET\n"
        "Receives what the control sends into TARGET, with DTR and RTS raised; the reception\n"
        "ends 3 seconds after the last byte. TARGET is replaced only by a complete copy. Options\n"
        "left out take the values of the settings file, as the window does.\n"
        "  --port P         a port number (COMn), a device path, rfc2217://HOST:PORT or sim\n"
        "  --settings S     the line settings, such as 9600,8,E,1; a fifth field X, P or N\n"
        "                   chooses the handshake\n"
        "  --binary         store the bytes unchanged\n"
        "  --header TEXT    ASCII mode: the start marker (default empty: store from the first\n"
        "                   byte)\n"
        "  --footer TEXT    ASCII mode: the end marker (default DC3); TEXT takes \\xHH \\r \\n\n"
        "                   \\t \\0 \\\\\n"
        "  --end-at-percent end right after the line that closes the program (the second %\n"
        "                   line, or the footer) instead of 3 seconds after the last byte\n"
        "                   (left out: the settings file's [Serial] key EndAtPercent)\n"
        "Ctrl+C stops the reception and leaves TARGET untouched; what arrived stays in Temp.bin\n"
        "of the program's folder.\n"
        "Exit status: 0 TARGET holds the reception, 1 failed or stopped, 2 a usage error.\n");
}

namespace {

// The longest pause after a character that the command line takes: a day.
constexpr qint32 kMaxCharDelayMs = 24 * 60 * 60 * 1000;

// Digits only: the command line takes no fraction, sign or exponent, which the window's box
// would round or take as 0.
bool isWholeMilliseconds(const QString &text)
{
    // Nine digits at most keep toInt within qint32 before the comparison. kMaxCharDelayMs is
    // 86400000, eight digits, so "90000000" passes the digit check but fails the limit below.
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    // The text holds only digits here, so toInt cannot fail.
    return text.toInt() <= kMaxCharDelayMs;
}

// The line option an argument gives, by its key in the settings file; nullptr for none (or one
// that the command does not take).
const char *habitKeyOf(TransferCommand command, const QString &arg)
{
    struct Option
    {
        const char *name;
        const char *key;
        TransferCommand command;
    };
    // Each option belongs to one command: "--end-at-percent" given to send finds no entry and ends
    // in parse's unknown-option branch.
    static constexpr Option kOptions[] = {
        {"--leader", HabitKey::Leader, TransferCommand::Send},
        {"--trailer", HabitKey::Trailer, TransferCommand::Send},
        {"--start-on-xon", HabitKey::StartOnXon, TransferCommand::Send},
        {"--xon", HabitKey::Xon, TransferCommand::Send},
        {"--xoff", HabitKey::Xoff, TransferCommand::Send},
        {"--line-end", HabitKey::LineEnd, TransferCommand::Send},
        {"--end-at-percent", HabitKey::EndAtPercent, TransferCommand::Receive},
    };
    for (const Option &option : kOptions) {
        if (option.command == command && arg == QLatin1String(option.name))
            return option.key;
    }
    return nullptr;
}

// The line options that are switches take no value.
bool takesValue(const QString &arg)
{
    // Only asked for arguments that habitKeyOf matched. A switch added to kOptions must be listed
    // here too, or it would take the next argument as its value.
    return arg != QLatin1String("--start-on-xon") && arg != QLatin1String("--end-at-percent");
}

TransferOptions parse(TransferCommand command, const ProgramFolder &folder, const QStringList &args)
{
    TransferOptions o;
    const SettingsStore settings(folder);
    using namespace SettingsKeys;
    // These are the values that the command line overrides. The line options are read later,
    // through parseLineHabits.
    o.values.port = settings.ReadSetting(kSerial, kPort, kDefaultPort);
    o.values.settings = settings.ReadSetting(kSerial, kSettings, kDefaultLineSettings);
    o.values.charDelay = settings.ReadSetting(kSerial, kCharDelay, kDefaultCharDelay);
    o.values.folder = folder.home();

    const bool send = command == TransferCommand::Send;
    // The line options given here, by key: the option's name and its value.
    QHash<QString, std::pair<QString, QString>> habitsGiven;
    // Kept apart so that the clash is reported after the loop, whichever of the two options comes
    // first.
    bool footerGiven = false;
    bool noFooter = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        // Takes the next argument by moving i on, so the loop skips it. At the end of the list it
        // sets the error and leaves into unchanged.
        auto value = [&](QString &into) {
            if (i + 1 >= args.size()) {
                o.error = QStringLiteral("%1 needs a value").arg(arg);
                return false;
            }
            into = args[++i];
            return true;
        };
        // Both failures set o.error; the check after the branch chain stops the loop.
        auto text = [&](QByteArray &into) {
            QString raw;
            if (!value(raw))
                return;
            const std::optional<QByteArray> bytes = unescapeText(raw);
            if (!bytes) {
                o.error = QStringLiteral("%1: broken escape in \"%2\"").arg(arg, raw);
                return;
            }
            into = *bytes;
        };
        if (arg == QLatin1String("--port")) {
            value(o.values.port);
        } else if (arg == QLatin1String("--settings")) {
            // The settings are stored even when they are wrong; the error stops the parse anyway.
            if (value(o.values.settings)) {
                const QString problem = lineSettingsProblem(o.values.settings);
                if (!problem.isEmpty()) {
                    o.error = QStringLiteral("--settings \"%1\": %2; it takes baud,data bits,"
                                             "parity,stop bits[,handshake X, P or N], such as "
                                             "9600,8,E,1")
                                  .arg(o.values.settings, problem);
                }
            }
        } else if (send && arg == QLatin1String("--char-delay")) {
            if (value(o.values.charDelay) && !isWholeMilliseconds(o.values.charDelay)) {
                o.error = QStringLiteral("--char-delay \"%1\": it takes a whole number of "
                                         "milliseconds from 0 to %2")
                              .arg(o.values.charDelay)
                              .arg(kMaxCharDelayMs);
            }
        } else if (arg == QLatin1String("--binary")) {
            // No option turns ASCII mode back on, so a repeated --binary changes nothing.
            o.values.ascii = false;
        } else if (!send && arg == QLatin1String("--header")) {
            text(o.values.header);
        } else if (arg == QLatin1String("--footer")) {
            // Set before the value is read: a --footer without a value still ends in the "needs a
            // value" error, which stops the parse first.
            footerGiven = true;
            text(o.values.footer);
        } else if (send && arg == QLatin1String("--no-footer")) {
            noFooter = true;
        } else if (send && arg == QLatin1String("--from-block")) {
            QString raw;
            if (value(raw)) {
                // "1230" or "N1230", as the block is written in the program.
                const QString digits =
                    raw.startsWith(QLatin1Char('N'), Qt::CaseInsensitive) ? raw.mid(1) : raw;
                // At most 18 digits stay below qint64's 19-digit maximum, so toLongLong cannot
                // overflow. "0" is accepted, and fromBlock then holds a value, which the one-file
                // check below tests.
                bool ok = !digits.isEmpty() && digits.size() <= 18;
                for (const QChar ch : digits)
                    ok = ok && ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
                if (ok)
                    o.fromBlock = digits.toLongLong();
                else
                    o.error = QStringLiteral("--from-block: \"%1\" is not a block number").arg(raw);
            }
        } else if (const char *key = habitKeyOf(command, arg)) {
            // A switch stores "1" as its value, which parseLineHabits reads like a settings file
            // entry.
            QString given = QStringLiteral("1");
            // value has already set the error, so the loop can stop here.
            if (takesValue(arg) && !value(given))
                return o;
            // insert replaces an entry of the same key, so the last of a repeated line option
            // wins.
            habitsGiven.insert(QString::fromLatin1(key), {arg, given});
        } else if (arg == QLatin1String("--")) {
            // Everything after "--" is a file name, even one starting with '-'.
            o.files << args.mid(i + 1);
            break;
        } else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            o.error = QStringLiteral("unknown option %1").arg(arg);
        } else {
            o.files << arg;
        }
        if (!o.error.isEmpty())
            return o;
    }
    // The footer's value is read into o.values.footer either way; only this check keeps the two
    // options apart.
    if (footerGiven && noFooter) {
        o.error = QStringLiteral("--footer and --no-footer exclude each other");
        return o;
    }
    o.sendFooter = !noFooter;
    const LineHabitsRead habits =
        parseLineHabits([&](const QString &key) -> std::optional<QString> {
            if (const auto it = habitsGiven.constFind(key); it != habitsGiven.constEnd())
                return it->second;
            return settings.ReadSetting(kSerial, key, QString());
        });
    // Only the first problem is reported. It names the option and its value when the key came from
    // the command line, else the settings file's key.
    if (!habits.problems.isEmpty()) {
        const HabitProblem &p = habits.problems.front();
        const auto it = habitsGiven.constFind(p.key);
        o.error = it != habitsGiven.constEnd()
                      ? QStringLiteral("%1 \"%2\": it takes %3").arg(it->first, p.value, p.text)
                      : QStringLiteral("the settings file's [Serial] %1").arg(p.toString());
        return o;
    }
    o.values.habits = habits.habits;
    // Checked in this order, so only one of these errors shows. Send needs at least one file;
    // receive needs exactly one target.
    if (send && o.files.isEmpty())
        o.error = QStringLiteral("no file to send");
    else if (o.fromBlock && (o.files.size() != 1 || !o.values.ascii))
        o.error = QStringLiteral("--from-block takes one file, sent in ASCII mode");
    else if (!send && o.files.size() != 1)
        o.error = QStringLiteral("give one target file");
    return o;
}

} // namespace

TransferOptions parseTransferOptions(TransferCommand command, const ProgramFolder &folder,
                                     const QStringList &args)
{
    // The help pointer is added only here, so parse's messages stay without it.
    TransferOptions o = parse(command, folder, args);
    if (!o.error.isEmpty()) {
        const QString name =
            command == TransferCommand::Send ? QStringLiteral("send") : QStringLiteral("receive");
        o.error += QLatin1Char(' ') + Cli::seeHelp(name);
    }
    return o;
}
