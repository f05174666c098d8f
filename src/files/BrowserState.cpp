#include "files/BrowserState.h"

#include "core/FileName.h"
#include "core/SettingsKeys.h"
#include "files/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kAllFiles = QStringLiteral("*.*");

// Whether a folder can be entered and listed; why, when given, gets the system's reason where
// it cannot.
bool canEnter(const QFileInfo &info, QString *why = nullptr)
{
    const QByteArray name = FileName::encode(info.absoluteFilePath());
    struct stat st
    {
    };
    int error = 0;
    if (::stat(name.constData(), &st) != 0)
        error = errno;
    else if (!S_ISDIR(st.st_mode))
        error = ENOTDIR;
    else if (::access(name.constData(), R_OK | X_OK) != 0)
        error = errno;
    if (error != 0 && why)
        *why = FileSystem::Result::fromErrno(error).reason;
    return error == 0;
}

enum class Listed
{
    Files,
    Folders
};

// A regular file or folder, or a link to one; d_type spares a stat for all others.
bool isListed(DIR *dir, const dirent *entry, Listed kind)
{
    const unsigned char type = kind == Listed::Files ? DT_REG : DT_DIR;
    if (entry->d_type == type)
        return true;
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
        return false;
    struct stat st
    {
    };
    if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0)
        return false;
    return kind == Listed::Files ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode);
}

// The wildcards as expressions, letters in either case; none when every name matches.
QList<QRegularExpression> matchers(const QStringList &filters)
{
    QList<QRegularExpression> list;
    for (const QString &filter : filters) {
        if (filter == QLatin1String("*"))
            return {};
        QRegularExpression re(QRegularExpression::wildcardToRegularExpression(filter),
                              QRegularExpression::CaseInsensitiveOption);
        re.optimize();
        list << re;
    }
    return list;
}

bool matchesAny(const QList<QRegularExpression> &matchers, const QString &name)
{
    if (matchers.isEmpty())
        return true;
    return std::any_of(matchers.cbegin(), matchers.cend(),
                       [&name](const QRegularExpression &re) { return re.match(name).hasMatch(); });
}

// The names of a folder's files or folders that the matchers take, hidden ones left out, by
// name with letters in either case. Read with readdir rather than QDir: a folder of 100,000
// programs lists without a stat and a QFileInfo per name, and a name is taken by its own bytes.
QStringList listNames(const QString &folder, Listed kind, const QList<QRegularExpression> &wanted)
{
    DIR *dir = ::opendir(FileName::encode(folder).constData());
    if (!dir)
        return {};
    struct Entry
    {
        QString key; // the name in lower case: names sort by it
        QString name;
    };
    std::vector<Entry> entries;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        // The end, or a folder that cannot be read further: what was read is listed.
        if (!entry)
            break;
        // Hidden names, "." and "..".
        if (entry->d_name[0] == '.' || !isListed(dir, entry, kind))
            continue;
        QString name = FileName::decode(entry->d_name);
        if (matchesAny(wanted, name))
            entries.push_back({name.toLower(), std::move(name)});
    }
    // A stream only read from: closing it cannot lose anything.
    (void)::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        const int order = a.key.compare(b.key);
        return order != 0 ? order < 0 : a.name < b.name;
    });
    QStringList names;
    names.reserve(qsizetype(entries.size()));
    for (Entry &e : entries)
        names << std::move(e.name);
    return names;
}

} // namespace

BrowserState::BrowserState(SettingsStore store, const QString &folder)
    : m_store(std::move(store)), m_folder(QDir::cleanPath(QDir(folder).absolutePath()))
{
}

BrowserState::Move BrowserState::setFolder(const QString &path, QString *why)
{
    if (path.isEmpty()) {
        if (why)
            *why = FileSystem::Result::fromErrno(ENOENT).reason;
        return Move::Refused;
    }
    const QFileInfo info(QDir(m_folder), path);
    if (!canEnter(info, why))
        return Move::Refused;
    const QString clean = QDir::cleanPath(info.absoluteFilePath());
    if (clean == m_folder)
        return Move::Stayed;
    m_folder = clean;
    storeFolder();
    return Move::Moved;
}

BrowserState::Move BrowserState::loadFolder(const QString &path)
{
    const Move move = setFolder(path);
    if (move == Move::Stayed)
        storeFolder();
    return move;
}

void BrowserState::storeFolder()
{
    // As the panel does it: what the store says is not looked at.
    m_store.WriteSetting(SettingsKeys::kDirectory, SettingsKeys::kLastDirectory, m_folder);
}

bool BrowserState::setPattern(const QString &pattern)
{
    const QString wanted = pattern.isEmpty() ? kAllFiles : pattern;
    if (wanted == m_pattern)
        return false;
    m_pattern = wanted;
    return true;
}

BrowserState::FilterSteps BrowserState::leaveFilterBox(const QString &text)
{
    // Each step runs even when an earlier one changed nothing.
    FilterSteps steps;
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        steps.applied = true;
        steps.patternChanged = setPattern(text);
    } else {
        const QString folder = slash == 0 ? QStringLiteral("/") : text.left(slash);
        if (canEnter(QFileInfo(QDir(m_folder), folder))) {
            steps.applied = true;
            const QString pattern = text.mid(slash + 1);
            if (!pattern.isEmpty())
                steps.patternChanged = setPattern(pattern);
            steps.folder = setFolder(folder);
        }
    }
    m_store.WriteSetting(SettingsKeys::kDirectory, SettingsKeys::kFileFilter, m_pattern);
    return steps;
}

QList<BrowserState::FolderRow> BrowserState::folderRows() const
{
    // The volume's root, each folder down to the current one.
    const QString root = driveRoot();
    QStringList chain;
    for (QDir d(m_folder);;) {
        chain.prepend(d.absolutePath());
        if (d.absolutePath() == root || d.isRoot() || !d.cdUp())
            break;
    }
    if (chain.first() != root)
        chain.prepend(root);
    QList<FolderRow> rows;
    for (const QString &path : chain) {
        const QString name = QFileInfo(path).fileName();
        rows << FolderRow{name.isEmpty() ? path : name, path};
    }
    // Then the current folder's subfolders.
    const QDir here(m_folder);
    const QStringList subs = listNames(m_folder, Listed::Folders, {});
    for (const QString &sub : subs)
        rows << FolderRow{sub, here.filePath(sub)};
    return rows;
}

QStringList BrowserState::fileNames() const
{
    return listNames(m_folder, Listed::Files, matchers(nameFilters(m_pattern)));
}

QString BrowserState::fullPath(const QString &name) const
{
    return QDir(m_folder).filePath(name);
}

QString BrowserState::driveRoot() const
{
    return QStorageInfo(m_folder).rootPath();
}

QStringList BrowserState::nameFilters(const QString &pattern)
{
    QStringList filters;
    for (const QString &part : pattern.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString p = part.trimmed();
        if (p == kAllFiles)
            filters << QStringLiteral("*");
        else if (!p.isEmpty())
            filters << QString(p).replace(QLatin1String("["), QLatin1String("[[]"));
    }
    if (filters.isEmpty())
        filters << QStringLiteral("*");
    return filters;
}
