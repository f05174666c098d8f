#pragma once

#include "core/SettingsStore.h"

#include <QList>
#include <QString>
#include <QStringList>

// The file browser panel without its widgets: the current folder (the folder list's, which the
// file list follows), the file list's pattern, the rows of the folder list, the names the file
// list shows, and the steps the filter box runs when it is left. Every change of the folder is
// stored under "Directory", "LastDirectory"; the filter box's steps store the pattern under
// "Directory", "FileFilter". The window shows what this says. Window thread only.
class BrowserState
{
public:
    // Starts in folder, as it stands (nothing is checked or stored).
    BrowserState(SettingsStore store, const QString &folder);

    // The current folder, a clean absolute path.
    QString folder() const { return m_folder; }
    // The file list's pattern: one wildcard pattern or several separated by ";".
    QString pattern() const { return m_pattern; }

    enum class Move
    {
        Refused, // the folder cannot be entered: nothing changed
        Stayed,  // it is the current folder already
        Moved    // the current folder changed and was stored
    };
    // Makes path the current folder; a relative path is taken from the current folder. why, when
    // given, gets the system's reason of a refusal.
    Move setFolder(const QString &path, QString *why = nullptr);
    // The same at start-up: the folder is stored also when it is the current one already.
    Move loadFolder(const QString &path);

    // Sets the pattern; an empty text is "*.*". True when it changed.
    bool setPattern(const QString &pattern);

    struct FilterSteps
    {
        bool applied = false;        // the text was taken: the box shows the pattern alone
        Move folder = Move::Stayed;  // what the folder did
        bool patternChanged = false; // the file list must be read again
    };
    // The filter box was left. Its text is applied as folder and pattern together: the part
    // before the last "/" is the folder, the rest the pattern (a text without "/" is a pattern
    // alone; one that ends in "/" keeps the pattern); a folder that cannot be entered changes
    // nothing and the box keeps the typed text. Then the pattern is stored, also when it did
    // not change.
    FilterSteps leaveFilterBox(const QString &text);

    // The folder list's rows, top to bottom: the root of the current folder's volume, each
    // folder on the way down, the current folder (the root row stands for it when it is the
    // root), then its subfolders by name, hidden ones left out.
    struct FolderRow
    {
        QString name; // as the list shows it; the root row shows its path
        QString path;
    };
    QList<FolderRow> folderRows() const;

    // The names of the current folder's files that match the pattern, by name; hidden files are
    // left out. Letters match in either case.
    QStringList fileNames() const;

    // The full path of a file list entry.
    QString fullPath(const QString &name) const;

    // The root path of the current folder's volume: the drive list's entry.
    QString driveRoot() const;

    // The QDir name filters for a pattern: ";" separates wildcards, blanks around them do not
    // count, and "*.*" lists every file, also one without a dot. Only "*" and "?" are wild: a
    // "[" stands for itself.
    static QStringList nameFilters(const QString &pattern);

private:
    void storeFolder();

    SettingsStore m_store;
    QString m_folder;
    QString m_pattern = QStringLiteral("*.*");
};
