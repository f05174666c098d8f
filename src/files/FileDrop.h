#pragma once

#include <QStringList>
#include <Qt>

#include <optional>

class QMimeData;

// The rules for files dragged onto the file list or the folder list, and the data of a drag
// out of the file list. A file list travels as text/uri-list with file:// URLs, the form that
// the desktop's file managers give and take. Stateless; window thread (QMimeData).
namespace FileDrop {

// The paths of the file list that data carries, in its order; nothing when it carries none
// (text, an empty list, or any entry that is not a local file).
std::optional<QStringList> paths(const QMimeData *data);

// The drag's data for paths: their file:// URLs, which also give the plain text.
QMimeData *dragData(const QStringList &paths);

// The same-folder test: path lies directly in folder. Folders are compared as clean absolute
// paths, a trailing "/" left out, and also with links resolved where both exist.
bool liesIn(const QString &path, const QString &folder);

// Shift held without Ctrl and without Alt: the drop moves; everything else copies.
bool movesWith(Qt::KeyboardModifiers keys);

// The answer to a drag over a target folder, out of the effects the source offers: no effect
// (Qt::IgnoreAction) when there is no file list, when any path lies in the target already, or
// when the source does not offer the effect that the keys choose; else move or copy.
Qt::DropAction answer(const std::optional<QStringList> &paths, const QString &target,
                      Qt::KeyboardModifiers keys, Qt::DropActions offered);

} // namespace FileDrop
