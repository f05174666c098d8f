#include "files/BrowserState.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace {

const QString kDirectory = QStringLiteral("Directory");
const QString kAllFiles = QStringLiteral("*.*");

bool canEnter(const QFileInfo &info)
{
    return info.isDir() && info.isExecutable() && info.isReadable();
}

} // namespace

BrowserState::BrowserState(SettingsStore store, const QString &folder)
    : m_store(std::move(store)), m_folder(QDir::cleanPath(QDir(folder).absolutePath()))
{
}

BrowserState::Move BrowserState::setFolder(const QString &path)
{
    if (path.isEmpty())
        return Move::Refused;
    const QFileInfo info(QDir(m_folder), path);
    if (!canEnter(info))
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
    m_store.WriteSetting(kDirectory, QStringLiteral("LastDirectory"), m_folder);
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
    m_store.WriteSetting(kDirectory, QStringLiteral("FileFilter"), m_pattern);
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
    const QStringList subs =
        here.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString &sub : subs)
        rows << FolderRow{sub, here.filePath(sub)};
    return rows;
}

QStringList BrowserState::fileNames() const
{
    QDir dir(m_folder);
    dir.setNameFilters(nameFilters(m_pattern));
    // Without QDir::CaseSensitive the patterns match letters in either case.
    dir.setFilter(QDir::Files);
    dir.setSorting(QDir::Name | QDir::IgnoreCase);
    return dir.entryList();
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
