/*
 * Connects the File menu, the file list's context menu and the file panel's signals to commands
 * that act on the shell's selected paths, its current folder and the clipboard. Each service comes
 * from FileCommandsEnvironment when it is set, and otherwise from the context or a default this
 * object owns. Copies, moves and deletions go through runOperation to the one FileProgressWindow
 * made in the constructor; a rename runs at once on its own FileOps. updateMainMenu is rerun on
 * every signal that changes its inputs, prepareContextMenu and updateContextPaste run around each
 * context menu, and an event filter gives the File menu's enabled shortcuts precedence over the
 * text boxes.
 */
#include "files/FileCommands.h"

#include "shell/AppContext.h"
#include "shell/Shell.h"

#include "core/Operator.h"
#include "core/PortUse.h"
#include "files/FileProperties.h"
#include "files/FileQuestionDialogs.h"
#include "files/SystemClipboard.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>

#include <cerrno>

namespace {

// Texts of the new-file input box.
const char *const kNewFilePrompt = "Nombre del nuevo archivo";
const char *const kNewFileTitle = "Nuevo archivo";
// Message table slots of the rename input box.
constexpr int kRenameTitleSlot = 11;
// The rename box's title and prompt come from the context's message table, not from literals.
constexpr int kRenamePromptSlot = 12;
// A new file gets these permission bits, less the user's mask.
constexpr uint kNewFileMode = 0666;

// The items that the selection enables, in each menu.
const char *const kMainSelectionItems[] = {"mnuFileDelete", "mnuFileCortar", "mnuFileCopiar",
                                           "mnuFileAbrir", "mnuFileProperties"};
// The single items also appear here, so they are enabled first and disabled again when more than
// one entry is selected.
const char *const kContextSelectionItems[] = {
    "mnuFileSend",   "mnuFileReceive", "mnuFileOpen",       "mnuFileDelete", "mnuFileNUMsepare",
    "mnuFileCortar", "mnuFileCopiar",  "mnuFileProperties", "mnuFileRename"};
// Context items that need exactly one entry selected.
const char *const kContextSingleItems[] = {"mnuFileReceive", "mnuFileNUMsepare", "mnuFileRename"};

// Items are looked up by name and may be absent; a missing item is skipped.
void setEnabled(QAction *item, bool enabled)
{
    if (item)
        item->setEnabled(enabled);
}

// Paths in messages are shown with the platform's separators.
QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

// Members are initialised in declaration order: m_ownClipboard and m_ownQuestions come before
// m_questions and m_clipboard, so the owned defaults exist when those are bound; moving them below
// would bind m_clipboard to a null object. The dialog parent becomes this object's QObject parent.
FileCommands::FileCommands(AppContext &ctx, FileCommandsEnvironment env)
    : QObject(ctx.shell->dialogParent()), m_ctx(ctx),
      m_ownClipboard(env.clipboard ? nullptr : std::make_unique<SystemClipboard>()),
      m_ownQuestions(env.questions
                         ? nullptr
                         : std::make_unique<FileQuestionDialogs>(ctx.shell->dialogParent())),
      m_op(env.op ? env.op : ctx.op),
      m_questions(env.questions ? env.questions : m_ownQuestions.get()),
      m_fs(env.fs ? env.fs : &FileSystem::system()),
      m_openUrl(env.openUrl ? env.openUrl
                            : [](const QUrl &url) { return QDesktopServices::openUrl(url); }),
      m_showItemProperties(
          env.showItemProperties
              ? env.showItemProperties
              : [](const QStringList &uris) { return showItemPropertiesOverDBus(uris); }),
      m_clipboard(env.clipboard ? *env.clipboard : *m_ownClipboard)
{
    // Every command reports through m_op, taken from the environment or else from the context, so
    // one of the two must be set.
    Q_ASSERT(m_op);
    // The progress window is parented to the dialog parent, not to this object; m_progress is a
    // QPointer and reads null once that window is deleted.
    m_progress = new FileProgressWindow(*m_op, *m_questions, *m_fs, ctx.shell->dialogParent());
    m_progress->setShowDelay(env.progressDelay);
    wireMenus();
    watchTextBoxes();
    // The signals wired above fire only on later changes, so the main menu's rule is applied once
    // here for the starting state.
    updateMainMenu();
}

FileCommands::~FileCommands() = default;

QAction *FileCommands::mainItem(const char *name) const
{
    return m_ctx.shell->menuItem(QString::fromUtf8(name));
}

QAction *FileCommands::contextItem(const char *name) const
{
    return m_ctx.shell->contextItem(QString::fromUtf8(name));
}

void FileCommands::wireMenus()
{
    ShellEvents &events = m_ctx.shell->events();
    // A connect needs a live sender, so an absent item is left unwired; the command may be any
    // callable.
    auto wire = [this](QAction *item, auto command) {
        if (item)
            connect(item, &QAction::triggered, this, command);
    };
    wire(mainItem("mnuFileNuevo"), [this] { NewFile(); });
    wire(mainItem("mnuFileAbrir"), [this] { OpenSelected(); });
    wire(mainItem("mnuFileCortar"), [this] { CutSelected(); });
    wire(mainItem("mnuFileCopiar"), [this] { CopySelected(); });
    wire(mainItem("mnuFilePegar"), [this] { PasteFiles(); });
    wire(mainItem("mnuFileDelete"), [this] { DeleteSelected(); });
    wire(mainItem("mnuFileProperties"), [this] { Properties(); });
    // The main menu is also updated each time it opens, besides the signals wired below.
    if (QAction *fileMenu = mainItem("Mnu_File"); fileMenu && fileMenu->menu())
        connect(fileMenu->menu(), &QMenu::aboutToShow, this, &FileCommands::updateMainMenu);

    // Without a context menu none of its items is wired, and showContextMenu returns at once.
    if (QMenu *contextMenu = m_ctx.shell->contextMenu()) {
        wire(contextItem("mnuFileNew"), [this] { NewFile(); });
        wire(contextItem("mnuFileOpen"), [this] { OpenSelected(); });
        wire(contextItem("mnuFileCortar"), [this] { CutSelected(); });
        wire(contextItem("mnuFileCopiar"), [this] { CopySelected(); });
        wire(contextItem("mnuFilePegar"), [this] { PasteFiles(); });
        wire(contextItem("mnuFileDelete"), [this] { DeleteSelected(); });
        wire(contextItem("mnuFileProperties"), [this] { Properties(); });
        wire(contextItem("mnuFileRename"), [this] { RenameSelected(); });
        // Only the paste item is set when the menu opens; prepareContextMenu sets the rest before
        // exec.
        connect(contextMenu, &QMenu::aboutToShow, this, &FileCommands::updateContextPaste);
    }

    // The file panel's requests.
    connect(&events, &ShellEvents::fileContextMenuRequested, this, &FileCommands::showContextMenu);
    connect(&events, &ShellEvents::openSelectedRequested, this, [this] { OpenSelected(); });
    connect(&events, &ShellEvents::filesDropped, this,
            [this](const QStringList &paths, const QString &folder, bool move) {
                dropFiles(paths, folder, move);
            });

    // What the main menu's rule reads, followed as it changes.
    connect(&events, &ShellEvents::selectionChanged, this, &FileCommands::updateMainMenu);
    // Clipboard changes made by other programs also reach Pegar; the application clipboard is
    // checked for null.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, &FileCommands::updateMainMenu);
    if (m_ctx.portUse)
        connect(m_ctx.portUse, &PortUse::changed, this, &FileCommands::updateMainMenu);
    // The PPR item's toggling is followed because pprActive also reads its checked state.
    if (QAction *ppr = mainItem("mnuPPRactivo"))
        connect(ppr, &QAction::toggled, this, &FileCommands::updateMainMenu);
}

void FileCommands::watchTextBoxes()
{
    // The filter goes on each text box the shell lists at this moment.
    for (QLineEdit *box : m_ctx.shell->textBoxes())
        box->installEventFilter(this);
}

bool FileCommands::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    // A text box would take Ctrl+C, Ctrl+X, Ctrl+V, Ctrl+A, Ctrl+Z and Del for itself; the
    // window's shortcuts come first. A disabled item leaves the key to the box.
    const auto *key = static_cast<QKeyEvent *>(event);
    // The keypad flag is removed so that, for example, Del on the numeric keypad matches a
    // shortcut written as plain Del.
    const QKeySequence pressed(
        QKeyCombination(key->modifiers() & ~Qt::KeypadModifier, Qt::Key(key->key())));
    const QAction *fileMenu = mainItem("Mnu_File");
    if (!fileMenu || !fileMenu->menu())
        return false;
    // Only the File menu's own actions are searched, each by its primary shortcut, compared
    // exactly.
    for (const QAction *item : fileMenu->menu()->actions()) {
        if (item->isEnabled() && !item->shortcut().isEmpty() && item->shortcut() == pressed) {
            // Ignoring the override and consuming the event keeps the box from claiming the key,
            // so Qt then delivers it as the window's shortcut.
            event->ignore();
            return true;
        }
    }
    return false;
}

bool FileCommands::pprActive() const
{
    // Either the port user or the checked PPR menu item counts as PPR mode.
    if (m_ctx.portUse && m_ctx.portUse->pprActive())
        return true;
    const QAction *ppr = mainItem("mnuPPRactivo");
    return ppr && ppr->isChecked();
}

bool FileCommands::transferRunning() const
{
    // Without a port user there is no transfer.
    return m_ctx.portUse && m_ctx.portUse->transferRunning();
}

// ---- enabling ----

void FileCommands::updateMainMenu()
{
    // hasFileList decodes the clipboard, so Pegar is enabled only for a list of local files, never
    // for text alone.
    setEnabled(mainItem("mnuFilePegar"), m_clipboard.hasFileList());
    const bool selected = !m_ctx.shell->selectedPaths().isEmpty();
    for (const char *name : kMainSelectionItems)
        setEnabled(mainItem(name), selected);
    // Only one user of the port at a time: not during a transfer, not in PPR mode.
    const bool portFree = !pprActive() && !transferRunning();
    // Send and receive do not look at the selection here; only the port decides.
    setEnabled(mainItem("MnuFile_Manda"), portFree);
    setEnabled(mainItem("MnuFile_Ricevi"), portFree);
}

void FileCommands::prepareContextMenu()
{
    const qsizetype count = m_ctx.shell->selectedPaths().size();
    // Everything is enabled first and then narrowed: by the port, then by the count, which
    // overrides it. With two entries selected and the port free, Receive, NUMsepare and Rename end
    // disabled and the rest enabled; with none selected every listed item is disabled.
    for (const char *name : kContextSelectionItems)
        setEnabled(contextItem(name), true);
    if (pprActive() || transferRunning()) {
        setEnabled(contextItem("mnuFileReceive"), false);
        setEnabled(contextItem("mnuFileSend"), false);
    }
    if (count == 0) {
        for (const char *name : kContextSelectionItems)
            setEnabled(contextItem(name), false);
    } else if (count > 1) {
        for (const char *name : kContextSingleItems)
            setEnabled(contextItem(name), false);
    }
}

void FileCommands::updateContextPaste()
{
    setEnabled(contextItem("mnuFilePegar"), m_clipboard.hasFileList());
}

void FileCommands::showContextMenu(const QPoint &globalPos)
{
    QMenu *menu = m_ctx.shell->contextMenu();
    if (!menu)
        return;
    prepareContextMenu();
    // The open item becomes the menu's default entry; exec blocks until the menu closes.
    menu->setDefaultAction(contextItem("mnuFileOpen"));
    menu->exec(globalPos);
}

// ---- commands ----

bool FileCommands::OpenWithShell(const QString &path)
{
    // FileProperties::openUrl turns the path into the address for the opener; a false result
    // becomes a critical message and a false return.
    if (m_openUrl(FileProperties::openUrl(path)))
        return true;
    m_op->tell(QStringLiteral("Cannot open \"%1\": no program that opens it could be started.")
                   .arg(shown(path)),
               QString(), Operator::Icon::Critical);
    return false;
}

bool FileCommands::acceptableName(const QString &name, const QString &title)
{
    // Only "/" and NUL are refused; any other text, inner spaces included, is accepted as a name.
    if (!name.contains(QLatin1Char('/')) && !name.contains(QChar(0)))
        return true;
    m_op->tell(QStringLiteral("\"%1\" is not a file name: a name cannot hold \"/\".").arg(name),
               title, Operator::Icon::Critical);
    return false;
}

void FileCommands::NewFile()
{
    const std::optional<QString> typed = m_op->askText(QString::fromUtf8(kNewFilePrompt),
                                                       QString::fromUtf8(kNewFileTitle), QString());
    if (!typed)
        return;
    // Surrounding spaces are dropped, and a cancelled or blank answer ends the command without a
    // message.
    QString name = typed->trimmed();
    if (name.isEmpty())
        return;
    // A name with no dot gets the default extension: "notas" becomes "notas.txt" when
    // defaultExtension is "txt", while "notas.v2" stays as typed.
    if (!name.contains(QLatin1Char('.')))
        name += QLatin1Char('.') + m_ctx.defaultExtension;
    const QString title = QString::fromUtf8(kNewFileTitle);
    if (!acceptableName(name, title))
        return;
    // The new file goes into the shell's current folder.
    const QString path = QDir(m_ctx.shell->currentFolder()).filePath(name);

    int fd = -1;
    // An existing name comes back as EEXIST and is handled as a case of its own; on success fd
    // holds a descriptor that is closed below.
    const FileSystem::Result created = m_fs->createNew(path, kNewFileMode, fd);
    if (created.error == EEXIST) {
        // A file of that name keeps its content: it is opened as it is.
        if (m_fs->stat(path).kind != FileSystem::Kind::File) {
            m_op->tell(QStringLiteral("Cannot create \"%1\": something that is not a file has "
                                      "that name.")
                           .arg(shown(path)),
                       title, Operator::Icon::Critical);
            return;
        }
        m_op->tell(QStringLiteral("\"%1\" exists already; it is opened as it is.").arg(shown(path)),
                   title, Operator::Icon::Information);
    } else if (!created.ok()) {
        m_op->tell(QStringLiteral("Cannot create \"%1\": %2.").arg(shown(path), created.reason),
                   title, Operator::Icon::Critical);
        return;
    } else if (const FileSystem::Result closed = m_fs->close(fd); !closed.ok()) {
        m_op->tell(QStringLiteral("Cannot create \"%1\": %2.").arg(shown(path), closed.reason),
                   title, Operator::Icon::Critical);
        return;
    }
    // Both a new file and an existing plain file reach this point; a failed open is reported by
    // OpenWithShell and the list is refreshed either way.
    OpenWithShell(path);
    m_ctx.shell->refreshFileList();
}

void FileCommands::OpenSelected()
{
    // The desktop opens files without an owner window.
    for (const QString &path : m_ctx.shell->selectedPaths())
        OpenWithShell(path);
}

void FileCommands::CutSelected()
{
    const QStringList selected = m_ctx.shell->selectedPaths();
    if (selected.isEmpty())
        return;
    // FileClipboard puts the list on the clipboard marked as a cut; nothing moves until a paste.
    m_clipboard.CutSelected(selected);
    // Read again, which clears the selection.
    m_ctx.shell->clearSelection();
    m_ctx.shell->refreshFileList();
}

void FileCommands::CopySelected()
{
    // An empty selection is passed on as it is; FileClipboard then leaves the clipboard unchanged.
    m_clipboard.CopySelected(m_ctx.shell->selectedPaths());
}

void FileCommands::PasteFiles()
{
    // This check comes before the clipboard is read, so a cut is not emptied from the clipboard
    // for a paste that cannot start.
    if (m_progress->running())
        return;
    const FileClipboard::Paste paste = m_clipboard.preparePaste(m_ctx.shell->currentFolder());
    using What = FileClipboard::Paste::What;
    // Nothing and SameFolder end here with no message; for Copy and Move the operation below takes
    // its own copy of paste by value.
    if (paste.what != What::Copy && paste.what != What::Move)
        return;
    // As with every file operation, its own messages told what failed.
    (void)runOperation(paste.what == What::Move ? QStringLiteral("Moving files")
                                                : QStringLiteral("Copying files"),
                       [paste](FileOps &ops) { return FileClipboard::runPaste(paste, ops); });
    // The list is refreshed once runOperation has returned.
    m_ctx.shell->refreshFileList();
}

bool FileCommands::dropFiles(const QStringList &paths, const QString &folder, bool move)
{
    // An empty drop starts no operation; otherwise the result is that of runOperation.
    if (paths.isEmpty())
        return false;
    return runOperation(move ? QStringLiteral("Moving files") : QStringLiteral("Copying files"),
                        [paths, folder, move](FileOps &ops) {
                            // move, fixed at the drop, picks MoveFiles or CopyFiles inside the
                            // operation.
                            return move ? ops.MoveFiles(paths, folder, FileOps::Interactive)
                                        : ops.CopyFiles(paths, folder, FileOps::Interactive);
                        });
}

void FileCommands::DeleteSelected()
{
    const QStringList paths = m_ctx.shell->selectedPaths();
    // As with a paste, a delete does not start while the progress window runs another operation.
    if (paths.isEmpty() || m_progress->running())
        return;
    (void)runOperation(QStringLiteral("Deleting files"), [paths](FileOps &ops) {
        return ops.DeleteFiles(paths, FileOps::Interactive);
    });
    m_ctx.shell->refreshFileList();
}

void FileCommands::RenameSelected()
{
    const QStringList selected = m_ctx.shell->selectedPaths();
    if (selected.isEmpty())
        return;
    // With several entries selected only the last is renamed; its present name is offered as the
    // default text.
    const QString source = selected.constLast();
    const QString title = m_ctx.messages.slot(kRenameTitleSlot);
    const std::optional<QString> typed =
        m_op->askText(m_ctx.messages.slot(kRenamePromptSlot), title, QFileInfo(source).fileName());
    if (!typed)
        return;
    const QString name = typed->trimmed();
    if (name.isEmpty() || !acceptableName(name, title))
        return;
    // The target is the typed name in the shell's current folder.
    const QString target = QDir(m_ctx.shell->currentFolder()).filePath(name);
    // A rename is one call on the file system: it needs no worker and no progress.
    FileOps ops(*m_op, *m_questions, *m_fs);
    (void)ops.RenameFiles({source}, {target}, FileOps::Interactive);
    // The list is refreshed whatever RenameFiles returned.
    m_ctx.shell->refreshFileList();
}

void FileCommands::Properties()
{
    const QStringList paths = m_ctx.shell->selectedPaths();
    if (paths.isEmpty())
        return;
    // Only a non-null window is kept, and the QPointer clears itself once that window is
    // destroyed.
    if (PropertiesWindow *window =
            ShowProperties(paths, m_ctx.shell->dialogParent(), m_showItemProperties))
        m_properties = window;
}

bool FileCommands::runOperation(const QString &title,
                                const FileProgressWindow::Operation &operation)
{
    // Copies, moves and deletions all pass through here to the one progress window.
    return m_progress->run(title, operation);
}

FileCommands *installFileCommands(AppContext &ctx, FileCommandsEnvironment env)
{
    // The constructor parents the object to the shell's dialog parent, which then owns it.
    return new FileCommands(ctx, std::move(env));
}

FileCommands *installFileCommands(AppContext &ctx)
{
    // An empty environment makes every service fall back to the context's or the object's own.
    return installFileCommands(ctx, FileCommandsEnvironment{});
}
