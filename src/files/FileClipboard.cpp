/*
 * Turns a list of paths into clipboard data in three file-manager formats plus plain text, and
 * reads such data back into paths and a copy-or-move mark. makeMimeData and readMimeData are
 * static and touch no clipboard; PutFileList and GetFileList go through the ClipboardAccess given
 * at construction. GetFileList stores the effect it read in m_pasteEffect, and preparePaste reads
 * the clipboard through it before choosing between copy and move. A paste is split into
 * preparePaste, which reads and may empty the clipboard, and runPaste, which only calls FileOps.
 */
#include "files/FileClipboard.h"

#include "core/FileName.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QMimeData>
#include <QUrl>

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kGnome = QStringLiteral("x-special/gnome-copied-files");
const QString kKdeCut = QStringLiteral("application/x-kde-cutselection");
const QString kText = QStringLiteral("text/plain");

// Keeps, in order, only the addresses that FileName::localPath turns into a path; each other
// address is dropped on its own, so a list with one remote address still yields the local ones.
QStringList localPaths(const QList<QUrl> &urls)
{
    QStringList paths;
    for (const QUrl &url : urls) {
        if (const std::optional<QString> path = FileName::localPath(url))
            paths << *path;
    }
    return paths;
}

// The addresses of a "text/uri-list": one a line, lines ended by CR LF (or LF alone), "#"
// starts a comment.
QList<QUrl> uriLines(const QByteArray &data, int skip = 0)
{
    QList<QUrl> urls;
    // Splitting on LF and trimming each piece also removes the CR of a CR LF ending; skip lets the
    // GNOME format pass over its first line, the copy or cut word.
    const QList<QByteArray> lines = data.split('\n');
    for (qsizetype i = skip; i < lines.size(); ++i) {
        QByteArray line = lines.at(i).trimmed();
        // Trailing NUL bytes are not removed by trimmed(), so they are chopped here before the
        // line is parsed.
        while (line.endsWith('\0'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        urls << QUrl::fromEncoded(line, QUrl::StrictMode);
    }
    return urls;
}

QString cleanFolder(const QString &folder)
{
    return QDir::cleanPath(folder);
}

} // namespace

FileClipboard::FileClipboard(ClipboardAccess &clipboard) : m_clipboard(clipboard) {}

QMimeData *FileClipboard::makeMimeData(const QStringList &paths, Effect effect)
{
    QByteArray uriList;
    // The GNOME data is the word, then each address after an LF, for example "cut", LF, first
    // address, LF, second address; the uri-list instead ends every address with CR LF.
    QByteArray gnome = effect == Effect::Move ? QByteArray("cut") : QByteArray("copy");
    QByteArray text;
    for (const QString &path : paths) {
        // A relative path is made absolute against the current directory before it becomes an
        // address.
        const QByteArray url = FileName::url(QFileInfo(path).absoluteFilePath()).toEncoded();
        uriList += url + "\r\n";
        gnome += '\n' + url;
        // The plain text joins the encoded paths with LF, with no separator before the first.
        text += (text.isEmpty() ? "" : "\n") + FileName::encode(path);
    }
    auto *data = new QMimeData;
    data->setData(kUriList, uriList);
    data->setData(kGnome, gnome);
    if (effect == Effect::Move)
        data->setData(kKdeCut, QByteArray("1"));
    // Pasted into a text, the files show as their paths.
    data->setData(kText, text);
    return data;
}

FileClipboard::Content FileClipboard::readMimeData(const QMimeData *data)
{
    Content content;
    if (!data)
        return content;
    // GNOME data is read first; its first line, up to the first LF or the whole data when there is
    // none, decides the effect, and anything but "cut" counts as copy.
    if (data->hasFormat(kGnome)) {
        const QByteArray gnome = data->data(kGnome);
        const QByteArray first = gnome.left(gnome.indexOf('\n')).trimmed();
        content.paths = localPaths(uriLines(gnome, 1));
        content.effect = first == "cut" ? Effect::Move : Effect::Copy;
    }
    // Only when the GNOME data gave no local path is the uri-list tried; a missing KDE mark reads
    // as empty data and so as copy.
    if (content.paths.isEmpty() && data->hasFormat(kUriList)) {
        content.paths = localPaths(uriLines(data->data(kUriList)));
        content.effect = data->data(kKdeCut).startsWith('1') ? Effect::Move : Effect::Copy;
    }
    // An empty list always goes with None, whatever the formats said.
    if (content.paths.isEmpty())
        content.effect = Effect::None;
    return content;
}

bool FileClipboard::hasFileList() const
{
    // Decodes the whole clipboard on each call and leaves m_pasteEffect as it is.
    return !readMimeData(m_clipboard.mimeData()).paths.isEmpty();
}

void FileClipboard::PutFileList(const QStringList &paths, Effect effect)
{
    m_clipboard.setMimeData(makeMimeData(paths, effect));
}

QStringList FileClipboard::GetFileList()
{
    const Content content = readMimeData(m_clipboard.mimeData());
    // An empty read keeps the effect of the last non-empty read.
    if (!content.paths.isEmpty())
        m_pasteEffect = content.effect;
    return content.paths;
}

void FileClipboard::CopySelected(const QStringList &selected)
{
    // An empty selection leaves the clipboard as it was instead of putting an empty list on it.
    if (!selected.isEmpty())
        PutFileList(selected, Effect::Copy);
}

void FileClipboard::CutSelected(const QStringList &selected)
{
    if (!selected.isEmpty())
        PutFileList(selected, Effect::Move);
}

FileClipboard::Paste FileClipboard::preparePaste(const QString &folder)
{
    Paste paste;
    // GetFileList also sets m_pasteEffect, which the choice below reads.
    paste.paths = GetFileList();
    if (paste.paths.isEmpty())
        return paste;
    paste.folder = cleanFolder(folder);
    // One file already in the target folder stops the whole paste, even if the others lie
    // elsewhere; a cut then stays on the clipboard.
    for (const QString &path : paste.paths) {
        // Exact text: letter case counts.
        if (cleanFolder(QFileInfo(path).absolutePath()) == paste.folder) {
            paste.what = Paste::What::SameFolder;
            return paste;
        }
    }
    // A copy leaves the clipboard as it is, so the same files can be pasted again into another
    // folder.
    if (m_pasteEffect == Effect::Move) {
        // Emptied first, so that the files of a cut are moved once only.
        m_clipboard.clear();
        paste.what = Paste::What::Move;
    } else {
        paste.what = Paste::What::Copy;
    }
    return paste;
}

bool FileClipboard::runPaste(const Paste &paste, FileOps &ops)
{
    // Only Copy and Move reach FileOps; Nothing and SameFolder return false with nothing done.
    switch (paste.what) {
    case Paste::What::Copy:
        return ops.CopyFiles(paste.paths, paste.folder, FileOps::Interactive);
    case Paste::What::Move:
        return ops.MoveFiles(paste.paths, paste.folder, FileOps::Interactive);
    case Paste::What::Nothing:
    case Paste::What::SameFolder:
        break;
    }
    return false;
}

FileClipboard::Paste FileClipboard::PasteFiles(const QString &folder, FileOps &ops)
{
    // Reading and running happen in one call here, so for a cut the clipboard is already empty
    // when the move starts.
    const Paste paste = preparePaste(folder);
    // As the shell reports its own failures, the result is not looked at here.
    (void)runPaste(paste, ops);
    return paste;
}
