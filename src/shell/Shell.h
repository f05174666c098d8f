#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>

class QAction;
class QLineEdit;
class QMenu;
class QWidget;

// The texts of the main window's line panel, as a transfer starts with them.
struct LinePanel
{
    QString port;
    QString settings;
    QString charDelay;
    QString header;
    QString footer;
    bool ascii = true; // ASCII item 0 chosen (else binary mode)
};

// What the shell tells the subsystems' commands. Window thread only.
class ShellEvents : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    // A box of the line panel changed (port, settings, delay, header, footer, mode).
    void linePanelChanged();
    // The file list's selection changed.
    void selectionChanged();
    // The right button went down over the file list, after its selection rule. The receiver
    // opens the context menu inside the slot.
    void fileContextMenuRequested(const QPoint &globalPos);
    // A double click or Enter on the file list: the selected entries are to be opened.
    void openSelectedRequested();
    // Files dropped on the file list (its folder) or on a row of the folder list (that row's
    // folder). The receiver copies or moves them and returns when done.
    void filesDropped(const QStringList &paths, const QString &targetFolder, bool move);
    // Item index of the language menu was chosen.
    void languageChosen(int index);
};

// The main window as a subsystem's window code sees it: the menu and context-menu items by
// system name, the parent of its dialogs, the file panel's folder and selection, the line
// panel's texts and the captions. The window program's main window implements it; command tests
// may use a small fake. Window thread only.
class Shell
{
public:
    virtual ~Shell() = default;

    virtual ShellEvents &events() = 0;

    // The window that owns the dialogs and windows the subsystems open.
    virtual QWidget *dialogParent() = 0;

    // A menu bar item or menu by system name ("MnuFile_Manda", "Mnu_File"; a menu's action
    // carries its drop-down as menu()); null when none.
    virtual QAction *menuItem(const QString &systemName) const = 0;
    // The file list's context menu, and its items by system name ("mnuFileSend"); null when the
    // shell has none.
    virtual QMenu *contextMenu() const = 0;
    virtual QAction *contextItem(const QString &systemName) const = 0;

    // Sets the caption of a control, menu item or menu by system name (index >= 0: an item of a
    // control array); false when there is none.
    virtual bool setCaption(const QString &control, int index, const QString &text) = 0;
    // The same for an item of the context menu.
    virtual bool setContextCaption(const QString &systemName, const QString &text) = 0;
    // The language menu's items, item 0 first; a new item k is chosen as languageChosen(k).
    virtual QList<QAction *> languageItems() const = 0;
    virtual QAction *addLanguageItem(const QString &caption) = 0;

    // The file panel: its folder, its selected entries as full paths in list order, the entry
    // with the cursor (empty when none), and reading the file list again from the disk.
    virtual QString currentFolder() const = 0;
    virtual QStringList selectedPaths() const = 0;
    virtual QString cursorPath() const = 0;
    virtual void clearSelection() = 0;
    virtual void refreshFileList() = 0;

    // What the line panel shows now.
    virtual LinePanel linePanel() const = 0;
    // The line under the panel that says how the last transfer ended; kept until the next.
    virtual void setTransferEnd(const QString &text) = 0;
    // The text boxes of the window, where the File menu's shortcuts must come first.
    virtual QList<QLineEdit *> textBoxes() const = 0;
};
