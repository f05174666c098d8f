#pragma once

#include "files/FileOps.h"

#include <QString>
#include <QStringList>

class QMimeData;

// The system clipboard as the file clipboard uses it. The window implements it over
// QClipboard (window thread only), tests with a plain holder.
class ClipboardAccess
{
public:
    virtual ~ClipboardAccess() = default;
    // What the clipboard holds; null when nothing. Valid until the clipboard changes.
    virtual const QMimeData *mimeData() const = 0;
    // Replaces the clipboard's content; the clipboard takes the data.
    virtual void setMimeData(QMimeData *data) = 0;
    virtual void clear() = 0;
};

// Cut, copy and paste of files through the system clipboard, in the formats the desktop's file
// managers use, so that files travel both ways: "text/uri-list" (file:// addresses),
// "x-special/gnome-copied-files" ("copy" or "cut", then the addresses, one a line) and
// "application/x-kde-cutselection" ("1" for a cut). Reads any of them; a clipboard with text
// only holds no files. One instance for the program (it keeps the last paste effect).
// The clipboard is touched on the window thread only; the copy or move of a paste may run on a
// worker (preparePaste, then runPaste).
class FileClipboard
{
public:
    enum class Effect
    {
        None = 0,
        Copy = 1,
        Move = 2
    };
    struct Content
    {
        QStringList paths; // empty: no file list
        Effect effect = Effect::None;
    };

    explicit FileClipboard(ClipboardAccess &clipboard);

    // The clipboard content for paths, in every format written.
    static QMimeData *makeMimeData(const QStringList &paths, Effect effect);
    // The file list in data and whether it was cut; a list without a cut mark is a copy.
    static Content readMimeData(const QMimeData *data);

    // Whether the clipboard holds a file list (the paste item's enabling).
    bool hasFileList() const;
    // Puts the paths on the clipboard, replacing what was there, marked as copy or cut.
    void PutFileList(const QStringList &paths, Effect effect);
    // The paths of the clipboard's file list, or none; sets PasteEffect when there are some.
    QStringList GetFileList();
    // Copy or move, as the last read found it; None before the first.
    Effect PasteEffect() const { return m_pasteEffect; }

    // The commands on the file list's selected paths; nothing happens with none selected.
    void CopySelected(const QStringList &selected);
    // The file list is read again afterwards, which clears its selection; the files stay until
    // they are pasted.
    void CutSelected(const QStringList &selected);

    struct Paste
    {
        enum class What
        {
            Nothing,    // no file list on the clipboard
            SameFolder, // a file lies in the folder pasted into: nothing is done
            Copy,
            Move // a cut: the clipboard was emptied, the files are to be moved
        };
        What what = What::Nothing;
        QStringList paths;
        QString folder;
    };
    // Reads the clipboard for a paste into folder; for a cut it empties the clipboard, so that a
    // cut is pasted once. Window thread.
    Paste preparePaste(const QString &folder);
    // Copies or moves what preparePaste found, with the switches every paste uses. Any thread.
    static bool runPaste(const Paste &paste, FileOps &ops);
    // Both, at once; the file list is read again when the result says Copy or Move.
    Paste PasteFiles(const QString &folder, FileOps &ops);

private:
    ClipboardAccess &m_clipboard;
    Effect m_pasteEffect = Effect::None;
};
