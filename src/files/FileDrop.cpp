/*
 * Helpers for dragging files: paths reads a drop's URLs as local paths, dragData builds the URLs
 * for a drag out, and answer combines paths, liesIn and movesWith into the drop action given back
 * to the source.
 */
#include "files/FileDrop.h"

#include "core/FileName.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace {

QString cleanFolder(const QString &folder)
{
    return QDir::cleanPath(QDir(folder).absolutePath());
}

} // namespace

namespace FileDrop {

std::optional<QStringList> paths(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return std::nullopt;
    QStringList list;
    for (const QUrl &url : data->urls()) {
        const std::optional<QString> path = FileName::localPath(url);
        // One non-local entry rejects the whole drop, not just that entry; each kept path is
        // cleaned, so "/a/./b/" becomes "/a/b".
        if (!path)
            return std::nullopt;
        list << QDir::cleanPath(*path);
    }
    if (list.isEmpty())
        return std::nullopt;
    return list;
}

QMimeData *dragData(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << FileName::url(QFileInfo(path).absoluteFilePath());
    auto *data = new QMimeData;
    data->setUrls(urls);
    return data;
}

bool liesIn(const QString &path, const QString &folder)
{
    // The path's parent folder is compared: for "/home/u/x.txt" and folder "/home/u/" both sides
    // become "/home/u".
    const QString from = QFileInfo(QDir::cleanPath(path)).absolutePath();
    const QString target = cleanFolder(folder);
    if (from == target)
        return true;
    // The same folder reached through a link: a copy there would be a copy onto itself.
    const QString realFrom = QFileInfo(from).canonicalFilePath();
    // canonicalFilePath is empty for a missing folder, so the link test can match only when both
    // exist.
    return !realFrom.isEmpty() && realFrom == QFileInfo(target).canonicalFilePath();
}

bool movesWith(Qt::KeyboardModifiers keys)
{
    const Qt::KeyboardModifiers relevant =
        keys & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    // Shift with Ctrl gives a copy, since only Shift alone counts.
    return relevant == Qt::ShiftModifier;
}

Qt::DropAction answer(const std::optional<QStringList> &paths, const QString &target,
                      Qt::KeyboardModifiers keys, Qt::DropActions offered)
{
    if (!paths)
        return Qt::IgnoreAction;
    for (const QString &path : *paths) {
        if (liesIn(path, target))
            return Qt::IgnoreAction; // for the whole drag
    }
    const Qt::DropAction wanted = movesWith(keys) ? Qt::MoveAction : Qt::CopyAction;
    // With Shift held and a source that offers only copy, the answer is no effect rather than a
    // copy.
    return offered.testFlag(wanted) ? wanted : Qt::IgnoreAction;
}

} // namespace FileDrop
