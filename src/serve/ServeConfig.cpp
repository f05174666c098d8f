/*
 * Reads the DNC server's configuration file into a ServeConfig: one optional [Serve] section for
 * the log, the web view and its limits, and one [Machine NAME] section per machine. Loader reads
 * the whole file, walks its sections in order and hands each to readServe or readMachine. Each
 * check appends to the problems of the config being built instead of stopping, so one load reports
 * every problem it finds. A machine section that raised any problem is left out of the machines,
 * and m_ports, shared across sections, catches two machines on one port. Relative paths are taken
 * from the configuration file's folder.
 */
#include "serve/ServeConfig.h"

#include <QHostAddress>

#include "core/Blanks.h"
#include "core/EscapedText.h"
#include "core/IniFile.h"
#include "core/Operator.h"
#include "core/SettingsKeys.h"
#include "serial/LineSettings.h"
#include "serial/ModeText.h"
#include "serial/PortNames.h"
#include "serve/ServeOperator.h"
#include "transfer/LiveTransferValues.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <optional>

namespace {

// The trailing blank is part of the prefix, so "[Machine A]" matches and "[MachineA]" does not; a
// bare "[Machine]" is caught separately in load.
const QLatin1String kMachinePrefix("Machine ");
const QLatin1String kServeSection("Serve");
// Used when Extension is missing or empty.
const QLatin1String kDefaultExtension("NUM");

namespace Key {
const QLatin1String Port("Port");
const QLatin1String Settings("Settings");
const QLatin1String Folder("Folder");
const QLatin1String ReceiveFolder("ReceiveFolder");
const QLatin1String Extension("Extension");
const QLatin1String Header("Header");
const QLatin1String Footer("Footer");
const QLatin1String CharDelay("CharDelay");
const QLatin1String Log("Log");
const QLatin1String Web("Web");
const QLatin1String WebToken("WebToken");
} // namespace Key

// The keys a machine section accepts, compared without regard to case; readSection reports any
// other key as a problem.
const QList<QLatin1String> &machineKeys()
{
    static const QList<QLatin1String> keys{
        Key::Port,
        Key::Settings,
        Key::Folder,
        Key::ReceiveFolder,
        Key::Extension,
        Key::Header,
        Key::Footer,
        Key::CharDelay,
        QLatin1String(HabitKey::Leader),
        QLatin1String(HabitKey::Trailer),
        QLatin1String(HabitKey::StartOnXon),
        QLatin1String(HabitKey::Xon),
        QLatin1String(HabitKey::Xoff),
        QLatin1String(HabitKey::LineEnd),
        QLatin1String(HabitKey::EndAtPercent),
    };
    return keys;
}

// The configuration's own reading of a value: a comment after it cut off (a ";" at the start of
// the value or after a blank, outside double quotes), blanks trimmed, one pair of quotes taken
// off.
QByteArray configValue(const QByteArray &raw)
{
    // Works on the raw bytes. For the value "a;b" ; note (its double quotes included), the ";"
    // inside the quotes is kept and the one after the blank cuts. Trimming then leaves the quoted
    // "a;b", and the quotes come off to give a;b. In x;y the ";" follows no blank and stays.
    QByteArray value = raw;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '"')
            quoted = !quoted;
        else if (value[i] == ';' && !quoted && (i == 0 || isBlank(value[i - 1]))) {
            value.truncate(i);
            break;
        }
    }
    value = trimmedBlanks(value);
    // A pair of single quotes is also taken off, though only double quotes protect a ";" above. A
    // lone quote character stays, because of the size test.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    return value;
}

// The values of one section: each key once (the first, as IniFile reads it), by its name in
// lower case.
struct SectionValues
{
    // Both maps are keyed by the key's name in lower case, as has and value look it up.
    QHash<QString, QString> text;     // decoded
    QHash<QString, QByteArray> bytes; // as in the file
    // has tells a missing key from one given empty, which value cannot: value returns an empty
    // string for both.
    bool has(QLatin1String key) const { return text.contains(QString(key).toLower()); }
    QString value(QLatin1String key) const { return text.value(QString(key).toLower()); }
};

class Loader
{
public:
    Loader(const QString &path, const ProgramFolder &programFolder)
        : m_path(path), m_baseDir(QFileInfo(path).absoluteDir()), m_programFolder(programFolder)
    {
    }

    ServeConfig load(const QStringList &only);

private:
    // Problems only accumulate. readMachine tells whether its section failed by comparing the
    // list's size before and after.
    void problem(const QString &section, const QString &key, const QString &text)
    {
        m_config.problems << ConfigProblem{section, key, text};
    }
    SectionValues readSection(const QByteArray &content, const QByteArray &section,
                              const QList<QLatin1String> &known);
    std::optional<MachineConfig> readMachine(const QByteArray &content, const QByteArray &bytes,
                                             const QString &name);
    void checkPort(const QString &section, MachineConfig &m);
    void checkSettings(const QString &section, const MachineConfig &m);
    QString folderValue(const QString &section, QLatin1String key, const QString &text,
                        bool mustBeWritable);
    void readServe(const QByteArray &content, const QByteArray &bytes);
    // Relative paths resolve against the configuration file's folder, not the working directory,
    // and cleanPath folds parts such as "a/../b".
    QString absolute(const QString &text) const
    {
        return QDir::cleanPath(m_baseDir.absoluteFilePath(text));
    }

    QString m_path;
    QDir m_baseDir;
    ProgramFolder m_programFolder;
    ServeConfig m_config;
    // The ports taken so far: what they resolve to, and the section that took each.
    QHash<QString, QString> m_ports;
};

SectionValues Loader::readSection(const QByteArray &content, const QByteArray &section,
                                  const QList<QLatin1String> &known)
{
    const QString sectionName = IniFile::decodeText(section);
    SectionValues values;
    // Entries come in file order, so the first of a duplicated key is the one kept.
    for (const IniFile::Entry &e : IniFile::entriesIn(content, section)) {
        const QString key = IniFile::decodeText(e.key);
        const QString lower = key.toLower();
        const bool isKnown = std::any_of(known.cbegin(), known.cend(), [&](QLatin1String k) {
            return QString(k).toLower() == lower;
        });
        // An unknown key is reported and skipped; it does not stop the section from being read.
        if (!isKnown) {
            problem(sectionName, key, QStringLiteral("not a key of this section"));
            continue;
        }
        // A later value of a key already read is reported and dropped.
        if (values.text.contains(lower)) {
            problem(sectionName, key, QStringLiteral("given twice"));
            continue;
        }
        const QByteArray bytes = configValue(e.rawValue);
        values.bytes.insert(lower, bytes);
        values.text.insert(lower, IniFile::decodeText(bytes));
    }
    return values;
}

void Loader::checkPort(const QString &section, MachineConfig &m)
{
    if (m.port.isEmpty()) {
        problem(section, Key::Port, QStringLiteral("the key is missing"));
        return;
    }
    // The Port box's text becomes a port name as for a transfer, and resolves as when it opens.
    const QString portName = QStringLiteral("COM") + portTextOf(m.port) + QLatin1Char(':');
    const PortTarget target = resolvePortName(portName, m_programFolder);
    QString key;
    // The key built below stands for the physical port, so two spellings of one device collide in
    // m_ports.
    switch (target.kind) {
    case PortTarget::Kind::None:
        // A device that is not there now (a USB adapter unplugged, a machine switched off) is
        // tried again while the server runs, as a port that vanishes is; so is a COMn mapped
        // to one.
        if (target.missing) {
            // A device that is not there cannot be canonicalised, so its cleaned path stands for
            // it.
            key = QStringLiteral("tty ") + QDir::cleanPath(target.device);
            break;
        }
        problem(section, Key::Port, target.problem);
        return;
    case PortTarget::Kind::Tty: {
        // Symbolic links to one device resolve to the same canonical path; when that fails the
        // device path is used as given.
        const QString canonical = QFileInfo(target.device).canonicalFilePath();
        key = QStringLiteral("tty ") + (canonical.isEmpty() ? target.device : canonical);
        break;
    }
    case PortTarget::Kind::Network:
        // The host is lower-cased, so "Shop:5000" and "shop:5000" count as one port.
        key = QStringLiteral("net %1:%2").arg(target.host.toLower()).arg(target.port);
        break;
    case PortTarget::Kind::Simulated:
        // A simulated port is not registered, so any number of machines may share it.
        return; // every machine on sim gets a simulated control of its own
    }
    // The first section to take a port keeps it; the later one gets the problem, which names the
    // first.
    if (const auto it = m_ports.constFind(key); it != m_ports.constEnd()) {
        problem(section, Key::Port,
                QStringLiteral("\"%1\" is the port of [%2] already").arg(m.port, it.value()));
        return;
    }
    m_ports.insert(key, section);
}

void Loader::checkSettings(const QString &section, const MachineConfig &m)
{
    if (m.settings.isEmpty()) {
        problem(section, Key::Settings, QStringLiteral("the key is missing"));
        return;
    }
    // The same check as a transfer's and the command line's: the fields, then the mode text.
    const QString why = lineSettingsProblem(m.settings);
    if (!why.isEmpty()) {
        problem(section, Key::Settings,
                QStringLiteral("\"%1\" are not line settings: %2; they are baud,data bits,"
                               "parity,stop bits[,handshake X, P or N], such as 9600,8,E,1")
                    .arg(m.settings, why));
    }
}

QString Loader::folderValue(const QString &section, QLatin1String key, const QString &text,
                            bool mustBeWritable)
{
    // The checks run in order and only the first failure is reported. The path is returned even
    // then; the added problem is what drops the machine.
    const QString path = absolute(text);
    const QFileInfo info(path);
    if (!info.exists())
        problem(section, key, QStringLiteral("the folder %1 does not exist").arg(path));
    else if (!info.isDir())
        problem(section, key, QStringLiteral("%1 is not a folder").arg(path));
    else if (!info.isReadable())
        problem(section, key, QStringLiteral("the folder %1 cannot be read").arg(path));
    else if (mustBeWritable && !info.isWritable())
        problem(section, key, QStringLiteral("the folder %1 cannot be written to").arg(path));
    return path;
}

bool isCharDelay(const QString &text)
{
    // A number of milliseconds that the CharDelay box takes as it stands (charDelayFromText
    // makes 0 of anything else): not negative, within a 32-bit number.
    const std::optional<double> value = charDelayValue(text);
    // "2.5" passes, while "-1" and "3000000000" fail: the value must lie from 0 to 2147483647.
    return value && *value >= 0 && *value <= double(std::numeric_limits<qint32>::max());
}

bool isExtension(const QString &text)
{
    if (text.isEmpty())
        return false;
    // "NUM" and "nc1" pass, while ".NUM" and "é" fail; the test below 0x80 keeps out letters of
    // other scripts that isLetterOrNumber would accept.
    return std::all_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() < 0x80 && c.isLetterOrNumber(); });
}

std::optional<MachineConfig> Loader::readMachine(const QByteArray &content, const QByteArray &bytes,
                                                 const QString &name)
{
    const QString section = IniFile::decodeText(bytes);
    // Counting the problems from here lets the end of the method see whether this section added
    // any.
    const qsizetype before = m_config.problems.size();
    const SectionValues v = readSection(content, bytes, machineKeys());
    MachineConfig m;
    m.name = name;
    m.port = v.value(Key::Port);
    m.settings = v.value(Key::Settings);
    checkPort(section, m);
    checkSettings(section, m);

    // A missing Folder leaves m.folder empty; the receive folder then falls back to that empty
    // path and the writability check below is skipped.
    if (v.value(Key::Folder).isEmpty())
        problem(section, Key::Folder, QStringLiteral("the key is missing"));
    else
        m.folder = folderValue(section, Key::Folder, v.value(Key::Folder), false);
    if (!v.value(Key::ReceiveFolder).isEmpty()) {
        m.receiveFolder =
            folderValue(section, Key::ReceiveFolder, v.value(Key::ReceiveFolder), true);
    } else {
        m.receiveFolder = m.folder;
        const QFileInfo info(m.folder);
        // Without ReceiveFolder, received programs go to Folder, which must then be writable as
        // well as readable.
        if (!m.folder.isEmpty() && info.isDir() && !info.isWritable()) {
            problem(section, Key::ReceiveFolder,
                    QStringLiteral("the folder %1 cannot be written to (without ReceiveFolder, "
                                   "programs received are stored in Folder)")
                        .arg(m.folder));
        }
    }

    m.extension =
        v.value(Key::Extension).isEmpty() ? QString(kDefaultExtension) : v.value(Key::Extension);
    if (!isExtension(m.extension)) {
        problem(section, Key::Extension,
                QStringLiteral("\"%1\" is not an extension: letters and digits only, without a dot")
                    .arg(m.extension));
    }

    // Header is always run through unescapeText, even when missing. Footer is run through it only
    // when given, even empty; a missing Footer gets the one-byte default instead.
    const auto escaped = [&](QLatin1String key, QByteArray *out) {
        const std::optional<QByteArray> bytes = unescapeText(v.value(key));
        if (bytes)
            *out = *bytes;
        else
            problem(section, key,
                    QStringLiteral("\"%1\" has a broken escape: \\xHH, \\r, \\n, \\t, \\0 or \\\\")
                        .arg(v.value(key)));
    };
    escaped(Key::Header, &m.header);
    if (v.has(Key::Footer))
        escaped(Key::Footer, &m.footer);
    else
        m.footer = QByteArray(1, SettingsKeys::kDefaultFooter);

    // has is used so that a CharDelay given empty is checked as given, not replaced by the
    // default.
    m.charDelay =
        v.has(Key::CharDelay) ? v.value(Key::CharDelay) : QString(SettingsKeys::kDefaultCharDelay);
    if (!isCharDelay(m.charDelay)) {
        problem(section, Key::CharDelay,
                QStringLiteral("\"%1\" is not a number of milliseconds").arg(m.charDelay));
    }
    // The line options, by the same reading as the settings file's.
    const LineHabitsRead habits =
        parseLineHabits([&](const QString &key) -> std::optional<QString> {
            // The key is lower-cased to match how readSection stored it.
            const auto it = v.text.constFind(key.toLower());
            return it != v.text.constEnd() ? std::optional<QString>(*it) : std::nullopt;
        });
    for (const HabitProblem &p : habits.problems)
        problem(section, p.key, QStringLiteral("\"%1\": it takes %2").arg(p.value, p.text));
    m.habits = habits.habits;

    // A problem added while reading this section, by any check above, drops the machine; its
    // problems still go out with the config.
    if (m_config.problems.size() != before)
        return std::nullopt;
    return m;
}

void Loader::readServe(const QByteArray &content, const QByteArray &bytes)
{
    const QString section = IniFile::decodeText(bytes);
    using namespace SettingsKeys;
    const SectionValues v =
        readSection(content, bytes,
                    {Key::Log, Key::Web, Key::WebToken, QLatin1String(kWebHosts),
                     QLatin1String(kWebMaxClients), QLatin1String(kWebClientsPerAddress),
                     QLatin1String(kWebHeadSeconds), QLatin1String(kWebIdleSeconds)});
    m_config.web = v.value(Key::Web);
    // An empty or missing Web leaves the web address unset without a problem.
    if (!m_config.web.isEmpty()) {
        if (const QString why = webAddressProblem(m_config.web); !why.isEmpty())
            problem(section, Key::Web, why);
    }
    m_config.webToken = v.value(Key::WebToken);
    // A short token is only a warning, so the configuration still loads with it.
    if (!m_config.webToken.isEmpty() && m_config.webToken.size() < kWebTokenMinLength) {
        m_config.warnings << ConfigProblem{
            section, Key::WebToken,
            QStringLiteral("%1 characters can be guessed; give it %2 or more")
                .arg(m_config.webToken.size())
                .arg(kWebTokenMinLength)};
    }
    // The bounds: whole numbers in a range, the default when the key is missing.
    const auto bound = [&](const char *key, int fallback, int low, int high) {
        // A missing key gives the fallback silently. A value out of range or not a whole number is
        // reported and also gives the fallback, not a clamped value.
        const QLatin1String k(key);
        if (!v.has(k))
            return fallback;
        bool ok = false;
        const int n = v.value(k).toInt(&ok);
        if (!ok || n < low || n > high) {
            problem(section, k,
                    QStringLiteral("\"%1\" is not a whole number from %2 to %3")
                        .arg(v.value(k))
                        .arg(low)
                        .arg(high));
            return fallback;
        }
        return n;
    };
    WebLimits &limits = m_config.webLimits;
    limits.maxClients = bound(kWebMaxClients, kDefaultWebMaxClients, 1, 1024);
    // The upper bound is the MaxClients just read: with MaxClients 10, a ClientsPerAddress of 20
    // is reported and the default is taken instead.
    limits.clientsPerAddress =
        bound(kWebClientsPerAddress, kDefaultWebClientsPerAddress, 1, limits.maxClients);
    limits.headSeconds = bound(kWebHeadSeconds, kDefaultWebHeadSeconds, 1, 300);
    limits.idleSeconds = bound(kWebIdleSeconds, kDefaultWebIdleSeconds, 1, 3600);
    // "Shop-PC, ,b" gives "shop-pc" and "b"; empty pieces, and a missing or empty value, add no
    // host.
    for (const QString &host : v.value(QLatin1String(kWebHosts)).split(QLatin1Char(','))) {
        const QString name = host.trimmed().toLower();
        if (name.isEmpty())
            continue;
        static const QRegularExpression hostName(
            QStringLiteral("^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$"));
        if (!hostName.match(name).hasMatch()) {
            problem(section, QLatin1String(kWebHosts),
                    QStringLiteral("\"%1\" is not a host name").arg(host.trimmed()));
            continue;
        }
        limits.hosts << name;
    }
    const QString log = v.value(Key::Log);
    // Without Log, the default path set at the start of load stays.
    if (log.isEmpty())
        return;
    m_config.logPath = absolute(log);
    // The log file need not exist yet, but its folder must, and the path itself must not be a
    // folder.
    const QFileInfo folder(QFileInfo(m_config.logPath).absolutePath());
    if (!folder.isDir()) {
        problem(section, Key::Log,
                QStringLiteral("the folder %1 does not exist").arg(folder.filePath()));
    } else if (QFileInfo(m_config.logPath).isDir()) {
        problem(section, Key::Log, QStringLiteral("%1 is a folder").arg(m_config.logPath));
    }
}

ServeConfig Loader::load(const QStringList &only)
{
    // Set before any section is read, so a [Serve] without Log, or no [Serve] at all, keeps this
    // path.
    m_config.logPath = QDir(m_programFolder.home()).filePath(QLatin1String(kServeLogName));
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        problem(
            {}, {},
            QStringLiteral("Cannot read the configuration %1: %2").arg(m_path, file.errorString()));
        // On a read failure the config holds only this problem and no machines.
        return m_config;
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        problem(
            {}, {},
            QStringLiteral("Cannot read the configuration %1: %2").arg(m_path, file.errorString()));
        return m_config;
    }

    QStringList wanted;
    // Names from only are trimmed and de-duplicated without regard to case.
    for (const QString &n : only) {
        if (!wanted.contains(n.trimmed(), Qt::CaseInsensitive))
            wanted << n.trimmed();
    }
    QStringList found; // the machine names in the file, as written
    QStringList seen;  // every section name as compared: trimmed, in lower case
    for (const QByteArray &bytes : IniFile::sectionsIn(content)) {
        const QString section = IniFile::decodeText(bytes);
        const QString trimmed = section.trimmed();
        const bool isServe = trimmed.compare(kServeSection, Qt::CaseInsensitive) == 0;
        // A bare "Machine" counts as a machine section, so that it is reported for lacking a name
        // rather than skipped.
        const bool isMachine = trimmed.startsWith(kMachinePrefix, Qt::CaseInsensitive) ||
                               trimmed.compare(kMachinePrefix.chopped(1), Qt::CaseInsensitive) == 0;
        // "[Machine A]" and "[machine  A ]" name one machine: the second is a twin.
        const QString compared =
            isMachine ? kMachinePrefix + trimmed.mid(kMachinePrefix.size()).trimmed().toLower()
                      : trimmed.toLower();
        // Every section's name enters seen, but only a repeated Serve or Machine section is
        // reported; other sections are skipped silently.
        const bool repeated = seen.contains(compared);
        seen << compared;
        if (!isServe && !isMachine)
            continue;
        // The first occurrence is read and each repeat is reported and ignored.
        if (repeated) {
            problem(section, {}, QStringLiteral("the section is there twice"));
            continue;
        }
        if (isServe) {
            readServe(content, bytes);
            continue;
        }
        const QString name = trimmed.mid(kMachinePrefix.size()).trimmed();
        if (name.isEmpty()) {
            problem(section, {}, QStringLiteral("a machine section needs a name: [Machine NAME]"));
            continue;
        }
        // found takes every named machine, including those that only filters out or that fail, so
        // the checks after the loop see the whole file.
        found << name;
        if (!wanted.isEmpty() && !wanted.contains(name, Qt::CaseInsensitive))
            continue;
        if (const std::optional<MachineConfig> m = readMachine(content, bytes, name))
            m_config.machines << *m;
    }
    // Reported when the file names no machine at all, not when every machine has problems.
    if (found.isEmpty()) {
        problem({}, {},
                QStringLiteral("%1 has no machine: a section [Machine NAME] for each").arg(m_path));
    }
    // A name asked for in only that the file lacks is reported under the section it would have
    // had.
    for (const QString &n : wanted) {
        if (!found.contains(n, Qt::CaseInsensitive))
            problem(kMachinePrefix + n, {}, QStringLiteral("no such machine in %1").arg(m_path));
    }
    return m_config;
}

} // namespace

QString ConfigProblem::toString() const
{
    // Gives "[Machine A] Port: the key is missing", "[Serve]: text" without a key, "Key: text"
    // without a section, or the text alone.
    if (section.isEmpty())
        return key.isEmpty() ? text : key + QStringLiteral(": ") + text;
    const QString where = QLatin1Char('[') + section + QLatin1Char(']');
    return key.isEmpty() ? where + QStringLiteral(": ") + text
                         : where + QLatin1Char(' ') + key + QStringLiteral(": ") + text;
}

std::optional<WebAddress> parseWebAddress(const QString &text)
{
    // "127.0.0.1:8080", "[::1]:8080": an address of this computer's, never a name to look up,
    // so that the view listens exactly where it was told.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    // Rejects text with no colon or with nothing before it, such as ":8080".
    if (colon <= 0)
        return std::nullopt;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return std::nullopt; // an IPv6 address goes in brackets
    const QString portText = text.mid(colon + 1);
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    if (!ok || port > 65535 || portText.startsWith(QLatin1Char('+')))
        return std::nullopt;
    QHostAddress address;
    // setAddress takes only a literal address, so "localhost:8080" is refused; "[::1]:8080" gives
    // host ::1 and port 8080.
    if (!address.setAddress(host))
        return std::nullopt;
    return WebAddress{address, quint16(port)};
}

QString webAddressProblem(const QString &text)
{
    if (parseWebAddress(text))
        return {};
    return QStringLiteral("\"%1\" is not an address and port such as 127.0.0.1:8080").arg(text);
}

ServeConfig loadServeConfig(const QString &path, const ProgramFolder &programFolder,
                            const QStringList &only)
{
    // Each call builds a fresh Loader, so problems and taken ports never carry over from one load
    // to another.
    return Loader(path, programFolder).load(only);
}

ServeConfig loadServeConfig(const QString &path, const QString &programFolderPath,
                            const QStringList &only)
{
    // Builds a ProgramFolder from the given path and loads as the overload above.
    return loadServeConfig(path, ProgramFolder(programFolderPath, QStringLiteral("dorvane")), only);
}
