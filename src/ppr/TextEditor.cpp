/*
 * Chooses the program and arguments that open a file in a text editor, without starting anything.
 * resolveTextEditor first tries the Editor setting, split as QProcess::splitCommand does and
 * located with findProgram. Otherwise defaultApplicationCall gathers desktop-file ids for
 * text/plain from the mimeapps.list and mimeinfo.cache files under the XdgFolders. It then takes
 * the first id whose desktop entry gives a startable call. Key files are read by a small parser,
 * and Exec lines are split by splitExecLine and expanded by expandFieldCodes; failures come back
 * as message text in EditorResolution.
 */
#include "ppr/TextEditor.h"

#include "core/SettingsKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>

namespace {

// The only MIME type that is looked up.
const QString kMimeType = QStringLiteral("text/plain");

// A freedesktop.org key file (desktop entries, mimeapps.list, mimeinfo.cache): groups of
// key=value lines, with the string escapes \s \n \t \r \\ undone in values.
using KeyFile = QHash<QString, QHash<QString, QString>>;

QString unescapeValue(const QString &raw)
{
    QString value;
    value.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        // A backslash at the very end is kept as it is. Example: "a\sb" becomes "a b", while
        // "x\;y" stays "x\;y".
        if (c != QLatin1Char('\\') || i + 1 == raw.size()) {
            value += c;
            continue;
        }
        const QChar e = raw.at(++i);
        if (e == QLatin1Char('s'))
            value += QLatin1Char(' ');
        else if (e == QLatin1Char('n'))
            value += QLatin1Char('\n');
        else if (e == QLatin1Char('t'))
            value += QLatin1Char('\t');
        else if (e == QLatin1Char('r'))
            value += QLatin1Char('\r');
        else if (e == QLatin1Char('\\'))
            value += QLatin1Char('\\');
        else
            value += QLatin1Char('\\') + e; // list separators and the like stay escaped
    }
    return value;
}

std::optional<KeyFile> readKeyFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    KeyFile groups;
    QString group;
    // Lines are split at LF only; trimming removes a CR at the end. Key lines before any group
    // header go into the group with the empty name.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &bytes : lines) {
        const QString line = QString::fromUtf8(bytes).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines without '=' and lines that begin with '=', whose key would be empty.
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        if (!groups[group].contains(key)) // the first of repeated keys counts
            groups[group].insert(key, line.mid(eq + 1).trimmed());
    }
    return groups;
}

QStringList listValue(const KeyFile &file, const QString &group, const QString &key)
{
    const QString value = file.value(group).value(key);
    QStringList items;
    // Example: "a.desktop;;b.desktop;" gives "a.desktop" and "b.desktop"; a missing group or key
    // gives an empty list.
    for (const QString &item : value.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString trimmed = item.trimmed();
        if (!trimmed.isEmpty())
            items << trimmed;
    }
    return items;
}

// The desktop file of id under an applications folder: the file itself, or for "a-b.desktop"
// the file "b.desktop" of a subfolder "a" (and so on down).
QString findDesktopFileIn(const QString &dir, const QString &id)
{
    const QString direct = QDir(dir).filePath(id);
    if (QFileInfo(direct).isFile())
        return direct;
    // Example for "org-gnome-edit.desktop": after the direct file, it tries org/ with
    // "gnome-edit.desktop" (and so org/gnome/edit.desktop), then org-gnome/ with "edit.desktop". A
    // leading dash never splits, since dash must be above 0.
    for (qsizetype dash = id.indexOf(QLatin1Char('-')); dash > 0;
         dash = id.indexOf(QLatin1Char('-'), dash + 1)) {
        const QString sub = QDir(dir).filePath(id.left(dash));
        if (QFileInfo(sub).isDir()) {
            const QString found = findDesktopFileIn(sub, id.mid(dash + 1));
            if (!found.isEmpty())
                return found;
        }
    }
    return {};
}

QString findDesktopFile(const XdgFolders &xdg, const QString &id)
{
    // The first data folder holding the entry wins, so $XDG_DATA_HOME comes before the system
    // folders.
    for (const QString &data : xdg.dataDirs) {
        const QString found =
            findDesktopFileIn(QDir(data).filePath(QStringLiteral("applications")), id);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

// program as it will be started: an absolute or relative path that is an executable file, or
// a name found on PATH; empty when there is none.
QString findProgram(const QString &program)
{
    // A name with a slash is taken as a path; a relative one counts from the current folder and is
    // returned absolute.
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
    }
    return QStandardPaths::findExecutable(program);
}

// Expands the field codes of a desktop entry's Exec arguments for one file.
QStringList expandFieldCodes(const QStringList &args, const QString &path,
                             const QString &desktopFile, const KeyFile &entry)
{
    const auto &group = entry.value(QStringLiteral("Desktop Entry"));
    QStringList out;
    bool fileGiven = false;
    for (const QString &arg : args) {
        // %i becomes two arguments when the entry has an Icon, and nothing otherwise.
        if (arg == QLatin1String("%i")) {
            const QString icon = group.value(QStringLiteral("Icon"));
            if (!icon.isEmpty())
                out << QStringLiteral("--icon") << icon;
            continue;
        }
        // A standalone %F or %U becomes exactly one argument, the path.
        if (arg == QLatin1String("%F") || arg == QLatin1String("%U")) {
            out << path;
            fileGiven = true;
            continue;
        }
        QString expanded;
        bool dropped = false;
        // Codes inside an argument are replaced in place, e.g. "--file=%f" gives "--file=" plus
        // the path and "100%%" gives "100%". A lone '%' at the end is kept.
        for (qsizetype i = 0; i < arg.size(); ++i) {
            if (arg.at(i) != QLatin1Char('%') || i + 1 == arg.size()) {
                expanded += arg.at(i);
                continue;
            }
            const QChar code = arg.at(++i);
            switch (code.unicode()) {
            case '%':
                expanded += QLatin1Char('%');
                break;
            case 'f':
            case 'u':
            case 'F':
            case 'U':
                expanded += path;
                fileGiven = true;
                break;
            case 'c':
                expanded += unescapeValue(group.value(QStringLiteral("Name")));
                break;
            case 'k':
                expanded += desktopFile;
                break;
            default:
                // Deprecated and unknown codes are removed; an argument of one alone goes.
                dropped = arg.size() == 2;
                break;
            }
        }
        if (!dropped)
            out << expanded;
    }
    // When no code took the file, the path is added as the last argument so the editor still gets
    // it.
    if (!fileGiven)
        out << path;
    return out;
}

// The call that a desktop entry makes for path, when the entry is one we can start: an
// application, not hidden, not meant for a terminal (none is started here), with an Exec line
// whose program is installed.
std::optional<ProgramCall> callOfDesktopFile(const QString &desktopFile, const QString &path)
{
    const auto entry = readKeyFile(desktopFile);
    if (!entry)
        return std::nullopt;
    const auto group = entry->value(QStringLiteral("Desktop Entry"));
    auto isTrue = [&](const char *key) {
        return group.value(QLatin1String(key))
                   .compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    };
    // A missing Type counts as Application, through the default of value().
    if (group.value(QStringLiteral("Type"), QStringLiteral("Application")) !=
            QLatin1String("Application") ||
        isTrue("Hidden") || isTrue("Terminal"))
        return std::nullopt;
    // A TryExec program that cannot be found rules the entry out before Exec is looked at.
    const QString tryExec = unescapeValue(group.value(QStringLiteral("TryExec")));
    if (!tryExec.isEmpty() && findProgram(tryExec).isEmpty())
        return std::nullopt;
    const auto args = splitExecLine(unescapeValue(group.value(QStringLiteral("Exec"))));
    if (!args || args->isEmpty())
        return std::nullopt;
    // Only the first Exec argument is resolved as the program; the rest are expanded for the file.
    const QString program = findProgram(args->first());
    if (program.isEmpty())
        return std::nullopt;
    return ProgramCall{program, expandFieldCodes(args->mid(1), path, desktopFile, *entry)};
}

// The mimeapps.list files in the order they count.
QStringList mimeAppsLists(const XdgFolders &xdg)
{
    // Order: the config folders, then each data folder's applications folder. In each folder the
    // desktop-specific lists come before the plain mimeapps.list.
    QStringList folders = xdg.configDirs;
    for (const QString &data : xdg.dataDirs)
        folders << QDir(data).filePath(QStringLiteral("applications"));
    QStringList files;
    for (const QString &folder : folders) {
        for (const QString &desktop : xdg.desktopNames)
            files << QDir(folder).filePath(desktop + QStringLiteral("-mimeapps.list"));
        files << QDir(folder).filePath(QStringLiteral("mimeapps.list"));
    }
    return files;
}

std::optional<ProgramCall> defaultApplicationCall(const XdgFolders &xdg, const QString &path)
{
    QStringList defaults;
    QStringList added;
    QStringList removed;
    for (const QString &listFile : mimeAppsLists(xdg)) {
        const auto file = readKeyFile(listFile);
        if (!file)
            continue;
        // Defaults collect in file order, so an earlier file's default is tried first. Removals
        // are not applied to them.
        defaults << listValue(*file, QStringLiteral("Default Applications"), kMimeType);
        // A removal counts against the associations of this file and the ones after it.
        removed << listValue(*file, QStringLiteral("Removed Associations"), kMimeType);
        for (const QString &id :
             listValue(*file, QStringLiteral("Added Associations"), kMimeType)) {
            if (!removed.contains(id))
                added << id;
        }
    }
    // Cache ids are filtered by the removals of all list files together.
    QStringList cached;
    for (const QString &data : xdg.dataDirs) {
        const auto cache =
            readKeyFile(QDir(data).filePath(QStringLiteral("applications/mimeinfo.cache")));
        if (!cache)
            continue;
        for (const QString &id : listValue(*cache, QStringLiteral("MIME Cache"), kMimeType)) {
            if (!removed.contains(id))
                cached << id;
        }
    }
    // Candidates in order: defaults, added, then cached; a repeated id is just tried again. An id
    // with no desktop file, or one that cannot be started, is skipped and the next is tried.
    for (const QString &id : defaults + added + cached) {
        const QString desktopFile = findDesktopFile(xdg, id);
        if (desktopFile.isEmpty())
            continue;
        if (auto call = callOfDesktopFile(desktopFile, path))
            return call;
    }
    return std::nullopt;
}

QStringList splitPathList(const QString &value, const QString &fallback)
{
    // An unset or empty variable uses the fallback; empty parts are skipped, e.g. "/a::/b" gives
    // "/a" and "/b".
    const QString list = value.isEmpty() ? fallback : value;
    return list.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

} // namespace

XdgFolders XdgFolders::fromEnvironment()
{
    const QString home = QDir::homePath();
    XdgFolders xdg;
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty())
        configHome = home + QStringLiteral("/.config");
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty())
        dataHome = home + QStringLiteral("/.local/share");
    xdg.configDirs =
        QStringList{configHome} +
        splitPathList(qEnvironmentVariable("XDG_CONFIG_DIRS"), QStringLiteral("/etc/xdg"));
    xdg.dataDirs =
        QStringList{dataHome} + splitPathList(qEnvironmentVariable("XDG_DATA_DIRS"),
                                              QStringLiteral("/usr/local/share:/usr/share"));
    // Lower case to build names such as "gnome-mimeapps.list"; an unset variable gives no names.
    for (const QString &name :
         qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        xdg.desktopNames << name.toLower();
    return xdg;
}

// Example: `gedit "my file" -x` gives "gedit", "my file", "-x". Quotes next to text join it, so
// a"b c"d gives "ab cd", and `""` alone gives one empty argument, because the quote starts an
// argument.
std::optional<QStringList> splitExecLine(const QString &exec)
{
    QStringList args;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size() &&
                       QStringView(u"\"`$\\").contains(exec.at(i + 1))) {
                current += exec.at(++i);
            } else {
                current += c;
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (inArgument)
                args << current;
            current.clear();
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (c == QLatin1Char('"'))
            quoted = true;
        else
            current += c;
    }
    if (quoted)
        return std::nullopt;
    if (inArgument)
        args << current;
    return args;
}

EditorResolution resolveTextEditor(const SettingsStore &settings, const QString &path,
                                   const XdgFolders &xdg)
{
    // Names the setting's place in the messages below.
    const QString where = QStringLiteral("setting Editor of section [Programs] of ") +
                          settings.folder().settingsFile();
    const QString command =
        settings.ReadSetting(SettingsKeys::kPrograms, SettingsKeys::kEditor, QString());
    // A setting of blanks only counts as none and falls through to the desktop default.
    if (!command.trimmed().isEmpty()) {
        QStringList args = QProcess::splitCommand(command);
        if (args.isEmpty())
            return {std::nullopt, QStringLiteral("The editor command \"%1\" (%2) cannot be "
                                                 "read")
                                      .arg(command, where)};
        // takeFirst leaves only the arguments that follow the program; the path is appended after
        // them below.
        const QString program = findProgram(args.takeFirst());
        if (program.isEmpty())
            return {std::nullopt, QStringLiteral("The editor \"%1\" (%2) is not installed")
                                      .arg(QProcess::splitCommand(command).first(), where)};
        return {ProgramCall{program, args << path}, QString()};
    }
    // Reached only without an Editor setting; the setting always takes priority over the desktop's
    // choice.
    if (auto call = defaultApplicationCall(xdg, path))
        return {std::move(call), QString()};
    return {std::nullopt, QStringLiteral("No text editor found to open %1: the desktop names no "
                                         "application for plain text. Name one in the %2.")
                              .arg(path, where)};
}
