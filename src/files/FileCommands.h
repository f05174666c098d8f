#pragma once

#include "files/FileClipboard.h"
#include "files/FileOps.h"
#include "files/FileProgressWindow.h"
#include "files/PropertiesWindow.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

struct AppContext;
class QAction;
class QPoint;
class QWidget;

// What the file commands use of the desktop. Whatever is left empty takes the window program's
// own: the operator of the context, dialogs for the questions, the system clipboard, the real
// file system, QDesktopServices for opening and D-Bus for the properties window. Tests put
// their doubles in.
struct FileCommandsEnvironment
{
    Operator *op = nullptr;
    FileQuestions *questions = nullptr; // asked on the window thread
    ClipboardAccess *clipboard = nullptr;
    FileSystem *fs = nullptr;
    // Opens an address with the program the desktop associates with it; false when none could.
    std::function<bool(const QUrl &)> openUrl;
    ShowItemPropertiesCall showItemProperties;
    // How long a copy, move or delete runs before its progress window appears.
    std::chrono::milliseconds progressDelay = FileProgressWindow::kShowDelay;
};

// The file commands (new, open, cut, copy, paste, delete, properties, rename) of the main
// window's File menu Mnu_File and of the file list's context menu mnuFileBox, with both menus'
// enabling rules, and the copy or move of files dropped on the file panel. The commands act on
// the file list's present selection and the clipboard's present content. Copies, moves and
// deletions run on a worker behind the progress window; the window thread never waits for them.
//
// The main menu's items follow their rule when the menu opens and again whenever the selection,
// the clipboard or the use of the port changes, so that a shortcut finds its item as the menu
// would show it. The shortcuts act from anywhere in the main window, also from its text boxes.
// Window thread only.
class FileCommands : public QObject
{
    Q_OBJECT
public:
    FileCommands(AppContext &ctx, FileCommandsEnvironment env);
    ~FileCommands() override;

    void NewFile();
    // Opens every selected file with its program (the desktop opens it without an owner).
    void OpenSelected();
    void CutSelected();
    void CopySelected();
    void PasteFiles();
    void DeleteSelected();
    void RenameSelected();
    void Properties();
    // Copies (or moves) paths into folder with the same questions and progress as a paste;
    // returns when done, with the operation's result.
    bool dropFiles(const QStringList &paths, const QString &folder, bool move);

    // The main menu's rule, as it applies when Mnu_File opens.
    void updateMainMenu();
    // The context menu's first stage, when the right button has set the selection.
    void prepareContextMenu();
    // The context menu's second stage, when it opens: the paste item.
    void updateContextPaste();
    // Stage one, then mnuFileBox at globalPos with Abrir as its default item; returns when the
    // menu has closed.
    void showContextMenu(const QPoint &globalPos);

    FileClipboard &clipboard() { return m_clipboard; }
    FileProgressWindow *progressWindow() const { return m_progress; }
    // Our own properties window shown last, while it is open.
    PropertiesWindow *propertiesWindow() const { return m_properties; }

protected:
    // Keeps the text boxes of the main window from taking the file menu's shortcuts.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool pprActive() const;
    bool transferRunning() const;
    QAction *mainItem(const char *name) const;
    QAction *contextItem(const char *name) const;
    bool OpenWithShell(const QString &path);
    // A name typed for a file of the list's folder: no folder separator, no NUL.
    bool acceptableName(const QString &name, const QString &title);
    bool runOperation(const QString &title, const FileProgressWindow::Operation &operation);
    void wireMenus();
    void watchTextBoxes();

    AppContext &m_ctx;
    std::unique_ptr<ClipboardAccess> m_ownClipboard;
    std::unique_ptr<FileQuestions> m_ownQuestions;
    Operator *m_op = nullptr;
    FileQuestions *m_questions = nullptr;
    FileSystem *m_fs = nullptr;
    std::function<bool(const QUrl &)> m_openUrl;
    ShowItemPropertiesCall m_showItemProperties;
    FileClipboard m_clipboard;
    QPointer<FileProgressWindow> m_progress;
    QPointer<PropertiesWindow> m_properties;
};

// Makes the file commands with the desktop's own services and wires them to both menus and to
// the file panel; they live as long as the main window.
FileCommands *installFileCommands(AppContext &ctx);
FileCommands *installFileCommands(AppContext &ctx, FileCommandsEnvironment env);
