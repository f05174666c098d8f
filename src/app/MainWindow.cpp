/*
 * Builds the main window "First": its menus, the controls of the file browser panel and the line
 * panel placed from twip measures, and the handlers that store settings and forward changes to the
 * ShellEvents object. The constructor's order matters: the menus and controls must exist before
 * the handlers are connected, and the lists are filled last, when every handler is in place. All
 * folder and pattern state lives in m_browser. Every folder move goes through showFolderMove,
 * which rebuilds Dir1's rows and lists File1 again. Storing the port is gated by m_portTyping,
 * which eventFilter sets while a typed port text is being confirmed.
 */
#include "app/MainWindow.h"

#include "app/SysMenus.h"
#include "core/Operator.h"
#include "core/SettingsKeys.h"
#include "core/Twips.h"
#include "files/Drives.h"
#include "files/FileList.h"
#include "files/FolderList.h"
#include "serial/PortNames.h"

#include <QAbstractItemView>
#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTimer>

namespace {

// Design places and sizes of the controls of First, in twips.
constexpr Twips::Rect kDrive1{240, 360, 2775, 315};
constexpr Twips::Rect kDir1{240, 840, 2775, 3690};
constexpr Twips::Rect kFile1{3120, 360, 3855, 4185};
constexpr Twips::Rect kPortLbl{240, 4680, 1095, 255};
constexpr Twips::Rect kPort{240, 4920, 975, 315};
constexpr Twips::Rect kSettingsLbl{1320, 4680, 1575, 255};
constexpr Twips::Rect kSettings{1320, 4920, 1455, 285};
constexpr Twips::Rect kCharDelayLbl{2880, 4680, 1215, 255};
constexpr Twips::Rect kCharDelay{3000, 4920, 975, 285};
constexpr Twips::Rect kFileFilterLbl{4320, 4680, 1335, 255};
constexpr Twips::Rect kFileFilter{4320, 4920, 975, 285};
constexpr Twips::Rect kHeaderLbl{240, 5400, 1335, 255};
constexpr Twips::Rect kHeader{240, 5640, 1215, 285};
constexpr Twips::Rect kFooterLbl{1560, 5400, 1335, 255};
constexpr Twips::Rect kFooter{1560, 5640, 1215, 285};
constexpr Twips::Rect kLineDelayLbl{2880, 5400, 1215, 255};
constexpr Twips::Rect kLineDelay{3000, 5640, 975, 285};
// The two mode buttons share their left edge and width and sit one row apart.
constexpr Twips::Rect kAscii0{5640, 5400, 2415, 255};
constexpr Twips::Rect kAscii1{5640, 5640, 2415, 255};

// Entries of the Port box's list.
constexpr int kListedPorts = 8;

// Builds a control-array system name: ("ASCII", 1) gives "ASCII(1)", while a negative index such
// as ("Header", -1) gives the bare "Header".
QString arrayName(const QString &control, int index)
{
    return index < 0 ? control : QStringLiteral("%1(%2)").arg(control).arg(index);
}

// A label keeps its design width unless its text needs more; the fonts at hand are not always
// the ones the window was laid out with.
const char *const kDesignWidth = "designWidth";

// The label's left edge in pixels as first placed; fitLabel always works from it, so repeated
// caption changes do not drift the label.
const char *const kDesignLeft = "designLeft";

// Both properties must be set before the call; without them toInt gives 0, and the label would go
// to x 0 at its hint width. Example: design 80, hint 100, centred: width 100, shift 10, so the
// label starts 10 pixels left of its design left and its centre stays put.
void fitLabel(QLabel *label)
{
    const int design = label->property(kDesignWidth).toInt();
    const int left = label->property(kDesignLeft).toInt();
    const int width = qMax(design, label->sizeHint().width());
    // A centred label grows to both sides and keeps its centre.
    const int shift = label->alignment().testFlag(Qt::AlignHCenter) ? (width - design) / 2 : 0;
    label->setGeometry(left - shift, label->y(), width, label->height());
}

// Counts as confirmation only a focus-out or a Return/Enter key press; every other event gives
// false. The cast to QKeyEvent follows the KeyPress check.
bool isTypedTextConfirmed(const QEvent *event)
{
    if (event->type() == QEvent::FocusOut)
        return true;
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<const QKeyEvent *>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

// m_store is declared before m_browser, so it copies settings before m_browser takes it by move.
// Swapping the two declarations would leave m_store with a moved-from store. The browser starts in
// the process's current folder.
MainWindow::MainWindow(SettingsStore settings, SysMenus *sysMenus, QWidget *parent)
    : QMainWindow(parent), m_store(settings), m_browser(std::move(settings), QDir::currentPath()),
      m_sysMenus(sysMenus)
{
    setObjectName(QStringLiteral("First"));
    setWindowTitle(QStringLiteral("Dorvane"));
    // Must exist before forwardToShellEvents connects to it and before events() is called.
    m_events = new ShellEvents(this);
    buildMenus();
    buildControls();
    connectHandlers();
    forwardToShellEvents();
    fillPortList();
    rebuildFolderRows();
    showFiles();
    // Runs after showFiles, so the drive box is synced to the folder the browser already shows.
    fillDriveList();
}

// Uses the horizontal logical DPI for every measure, vertical ones included (see place in
// buildControls).
int MainWindow::px(int twips) const
{
    return Twips::toPixels(twips, logicalDpiX());
}

// The name goes on both the menu and its menu action, so menuItem's findChild on the menu bar
// finds the menu action by its system name.
QMenu *MainWindow::addTopMenu(const char *name, const char *caption)
{
    QMenu *menu = menuBar()->addMenu(QString::fromUtf8(caption));
    menu->setObjectName(QString::fromUtf8(name));
    menu->menuAction()->setObjectName(QString::fromUtf8(name));
    return menu;
}

// A null caption adds a separator, which still gets its name. A null shortcut leaves the item
// without one.
QAction *MainWindow::addItem(QMenu *menu, const char *name, const char *caption,
                             const char *shortcut, bool checkable)
{
    QAction *action = caption ? menu->addAction(QString::fromUtf8(caption)) : menu->addSeparator();
    action->setObjectName(QString::fromUtf8(name));
    if (shortcut)
        action->setShortcut(QKeySequence(QString::fromUtf8(shortcut)));
    action->setCheckable(checkable);
    return action;
}

void MainWindow::buildMenus()
{
    QMenu *file = addTopMenu("Mnu_File", "&Archivo");
    addItem(file, "MnuFile_SepareNUM", "&Separa NUM-%%");
    addItem(file, "mnuFileProperties", "Pr&opiedades", "Ctrl+Z");
    addItem(file, "mnuFileSep0", nullptr);
    addItem(file, "mnuFileNuevo", "&Nuevo", "Ctrl+N");
    addItem(file, "mnuFileAbrir", "&Abrir", "Ctrl+A");
    addItem(file, "mnuFileCortar", "&Cortar", "Ctrl+X");
    addItem(file, "mnuFileCopiar", "&Copiar", "Ctrl+C");
    addItem(file, "mnuFilePegar", "&Pegar", "Ctrl+V");
    addItem(file, "mnuFileDelete", "&Borrar", "Del");
    addItem(file, "mnuFileSep1", nullptr);
    addItem(file, "MnuFile_Manda", "&Mandar", "Ctrl+S");
    addItem(file, "MnuFile_Ricevi", "&Recibir", "Ctrl+R");
    addItem(file, "MnuFile_LineOptions", "Line options");
    addItem(file, "mnuFileSep2", nullptr);
    QAction *exit = addItem(file, "MnuFile_Exit", "&Salida");
    // Closing goes through closeEvent, which ends the whole application.
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QMenu *ppr = addTopMenu("mnuPPR", "&PPR mode");
    addItem(ppr, "mnuPPRcabezero", "&Cabezero");
    addItem(ppr, "mnuPPRprincipal", "&Principal");
    addItem(ppr, "mnuPPRcadena", "&Cadena");
    // The only checkable items of the menu bar.
    addItem(ppr, "mnuPPRactivo", "&Modo PPR activo", nullptr, true);
    addItem(ppr, "mnuPPRautovalue", "Mantener &Valores", nullptr, true);

    m_languageMenu = addTopMenu("mnuBoxIdioma", "&Idioma");
    // Language items are added through addLanguageItem so that the first one is index 0 and emits
    // languageChosen(0).
    addLanguageItem(QStringLiteral("English"));

    QMenu *help = addTopMenu("Mnu_Help", "A&iuda");
    addItem(help, "MnuHelp_About", "&?");
    addItem(help, "MnuHelp_Readme", "&Aiuto");
}

// The index is the count before appending, captured by value, so item k is named "mnuLanguage(k)"
// and always emits languageChosen(k), whatever items are added later.
QAction *MainWindow::addLanguageItem(const QString &caption)
{
    const int index = static_cast<int>(m_languageItems.size());
    QAction *item = m_languageMenu->addAction(caption);
    item->setObjectName(arrayName(QStringLiteral("mnuLanguage"), index));
    item->setCheckable(true);
    connect(item, &QAction::triggered, this, [this, index] { Q_EMIT languageChosen(index); });
    m_languageItems << item;
    return item;
}

// Creates every panel control as a child of the central widget, so the findChild lookups by system
// name in setCaption and updateHeaderFooterVisibility reach them.
void MainWindow::buildControls()
{
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("FirstClient"));
    setCentralWidget(panel);
    // How the last transfer ended, under the panel until the next one (in the bottom margin that
    // the design size leaves below the controls): a permanent widget, which no status tip of a
    // menu item hides.
    m_transferEnd = new QLabel(this);
    m_transferEnd->setObjectName(QStringLiteral("TransferEndLbl"));
    m_transferEnd->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusBar()->setSizeGripEnabled(false);
    statusBar()->addPermanentWidget(m_transferEnd, 1);

    // Converts all four design measures with px, then sets the system name.
    auto place = [this](QWidget *w, const char *name, const Twips::Rect &r) {
        w->setObjectName(QString::fromUtf8(name));
        w->setGeometry(px(r.left), px(r.top), px(r.width), px(r.height));
    };
    auto label = [&](const char *name, const char *text, const Twips::Rect &r,
                     bool centred = false) {
        auto *l = new QLabel(QString::fromUtf8(text), panel);
        place(l, name, r);
        if (centred)
            l->setAlignment(Qt::AlignCenter);
        // The design width and left are recorded after placing and before fitting, so fitLabel
        // measures growth from the twip layout.
        l->setProperty(kDesignWidth, l->width());
        l->setProperty(kDesignLeft, l->x());
        fitLabel(l);
        return l;
    };
    auto edit = [&](const char *name, const QString &text, const Twips::Rect &r) {
        auto *e = new QLineEdit(text, panel);
        place(e, name, r);
        return e;
    };

    m_drive = new QComboBox(panel);
    place(m_drive, "Drive1", kDrive1);
    m_dir = new FolderList(panel);
    place(m_dir, "Dir1", kDir1);
    m_file = new FileList(m_browser, panel);
    place(m_file, "File1", kFile1);

    label("PortLbl", "Port", kPortLbl);
    m_port = new QComboBox(panel);
    place(m_port, "Port", kPort);
    m_port->setEditable(true);
    m_port->setInsertPolicy(QComboBox::NoInsert);

    label("L_settingsLbl", "Line Settings:", kSettingsLbl);
    m_settings = edit("Settings", SettingsKeys::kDefaultLineSettings, kSettings);
    label("CharDelayLbl", "Char.delay", kCharDelayLbl, true);
    m_charDelay = edit("CharDelay", SettingsKeys::kDefaultCharDelay, kCharDelay);
    label("FileFilter_Lbl", "File filter [->TAB]", kFileFilterLbl);
    m_fileFilter = edit("FileFilter", QString(), kFileFilter);
    label("HeaderLbl", "Header", kHeaderLbl);
    m_header = edit("Header", QString(), kHeader);
    label("FooterLbl", "Footer", kFooterLbl);
    // The footer's default is a single character.
    m_footer = edit("Footer", QString(QLatin1Char(SettingsKeys::kDefaultFooter)), kFooter);
    label("LineDelayLbl", "Line delay", kLineDelayLbl, true);
    m_lineDelay = edit("LineDelay", SettingsKeys::kDefaultLineDelay, kLineDelay);

    m_ascii = new QRadioButton(QStringLiteral("ASCII"), panel);
    place(m_ascii, "ASCII(0)", kAscii0);
    m_binary = new QRadioButton(QStringLiteral("Binary"), panel);
    place(m_binary, "ASCII(1)", kAscii1);
    // The button ids 0 and 1 match the array indices in the names "ASCII(0)" and "ASCII(1)".
    m_mode = new QButtonGroup(this);
    m_mode->setObjectName(QStringLiteral("ASCII"));
    m_mode->addButton(m_ascii, 0);
    m_mode->addButton(m_binary, 1);
    // Checked before connectHandlers runs, so neither the visibility update nor linePanelChanged
    // fires here. Header and Footer stay shown, which matches ASCII mode.
    m_ascii->setChecked(true);
}

void MainWindow::connectHandlers()
{
    // Persistence handlers: each field is stored the moment it changes.
    connect(m_charDelay, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_store.WriteSetting(SettingsKeys::kSerial, SettingsKeys::kCharDelay, text);
    });
    connect(m_settings, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_store.WriteSetting(SettingsKeys::kSerial, SettingsKeys::kSettings, text);
    });
    // Only a list entry picked is stored; a number typed into the box is shown, not stored,
    // even when it equals an entry.
    connect(m_port, &QComboBox::activated, this, [this](int index) { storePort(index); });
    // The three filters are handled in eventFilter: port confirmation, blank char delay, and
    // applying the filter box.
    m_port->lineEdit()->installEventFilter(this);
    m_charDelay->installEventFilter(this);
    m_fileFilter->installEventFilter(this);

    // Fires for each button whose state changes, so one switch of mode updates the visibility
    // twice; the second call sees the final state.
    connect(m_mode, &QButtonGroup::idToggled, this, [this] { updateHeaderFooterVisibility(); });

    connect(m_drive, &QComboBox::activated, this, &MainWindow::driveChosen);
    // Each Dir1 row carries its folder path in its Qt::UserRole data.
    connect(m_dir, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem *item) { folderChosen(item->data(Qt::UserRole).toString()); });
    connect(m_file, &FileList::rightButtonPressed, this, &MainWindow::openContextMenu);
    connect(m_file, &FileList::openRequested, this, &MainWindow::openSelectedRequested);
    connect(m_file, &BrowserList::filesDropped, this, &MainWindow::dropFiles);
    connect(m_dir, &BrowserList::filesDropped, this, &MainWindow::dropFiles);
}

QListWidget *MainWindow::dir1() const
{
    return m_dir;
}

QListWidget *MainWindow::file1() const
{
    return m_file;
}

bool MainWindow::popupOpen() const
{
    return m_file->popupOpen();
}

// popupOpen reads the flag, which is true only while the signal is being delivered, that is, for
// as long as the receiver's slot keeps the menu open.
void MainWindow::openContextMenu(const QPoint &globalPos)
{
    // The receiver shows the modal menu inside the emission.
    m_file->setPopupOpen(true);
    Q_EMIT fileContextMenuRequested(globalPos);
    m_file->setPopupOpen(false);
}

// The receiver returns after copying or moving the files, so the reread then shows the result in
// both lists.
void MainWindow::dropFiles(const QStringList &paths, const QString &targetFolder, bool move)
{
    Q_EMIT filesDropped(paths, targetFolder, move);
    rereadLists();
}

// Each Drive1 entry holds its volume root as item data. On failure the box is brought back to the
// volume of the folder still shown, so it does not go on naming an unreachable drive.
void MainWindow::driveChosen(int index)
{
    // Linux keeps no current folder per volume: a volume is entered at its root.
    if (setCurrentFolder(m_drive->itemData(index).toString()))
        return;
    if (m_op)
        m_op->tell(QStringLiteral("Unidad [%1] inaccesibile").arg(m_drive->itemText(index)),
                   QStringLiteral("Errore de accesso"), Operator::Icon::Critical);
    syncDriveToFolder();
}

// Any result but Refused goes to showFolderMove, which acts only on Moved.
void MainWindow::folderChosen(const QString &path)
{
    QString why;
    const BrowserState::Move move = m_browser.setFolder(path, &why);
    if (move != BrowserState::Move::Refused) {
        showFolderMove(move);
        return;
    }
    if (m_op)
        m_op->tell(QStringLiteral("Cannot open the folder \"%1\": %2.")
                       .arg(QDir::toNativeSeparators(path), why),
                   QStringLiteral("Errore de accesso"), Operator::Icon::Critical);
    // Back to the folder shown; a folder that is gone leaves the list.
    rebuildFolderRows();
}

// Always hands the event on to the base class, so no event is ever eaten.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_port->lineEdit() && isTypedTextConfirmed(event)) {
        // The combo box takes a typed text that equals an entry, when the box is left or Enter
        // is pressed, for a pick of that entry. It is still typing: nothing is stored.
        m_portTyping = true;
        // A zero-time single shot clears the flag on the next pass of the event loop, after the
        // combo box's own handling of this event, and any activated signal it raises, has seen it
        // set.
        QTimer::singleShot(0, this, [this] { m_portTyping = false; });
    }
    if (event->type() == QEvent::FocusOut) {
        // A blank or all-space char delay becomes "0" on leaving; the setText fires textChanged,
        // which stores the "0".
        if (watched == m_charDelay && m_charDelay->text().trimmed().isEmpty())
            m_charDelay->setText(QStringLiteral("0"));
        else if (watched == m_fileFilter)
            applyFilterBox();
    }
    return QMainWindow::eventFilter(watched, event);
}

// Looks controls up by system name under the central widget and skips any name not found.
void MainWindow::updateHeaderFooterVisibility()
{
    const bool ascii = asciiMode();
    for (const char *name : {"Header", "Footer", "HeaderLbl", "FooterLbl"}) {
        if (auto *w = centralWidget()->findChild<QWidget *>(QString::fromUtf8(name)))
            w->setVisible(ascii);
    }
}

bool MainWindow::asciiMode() const
{
    return m_ascii->isChecked();
}

// Checking one button of the exclusive group unchecks the other, and idToggled then runs the
// visibility update.
void MainWindow::setAsciiMode(bool ascii)
{
    (ascii ? m_ascii : m_binary)->setChecked(true);
}

// Signal-to-signal connections: the window's signals are re-emitted by m_events as they happen.
void MainWindow::forwardToShellEvents()
{
    connect(this, &MainWindow::fileContextMenuRequested, m_events,
            &ShellEvents::fileContextMenuRequested);
    connect(this, &MainWindow::openSelectedRequested, m_events,
            &ShellEvents::openSelectedRequested);
    connect(this, &MainWindow::filesDropped, m_events, &ShellEvents::filesDropped);
    connect(this, &MainWindow::languageChosen, m_events, &ShellEvents::languageChosen);
    connect(m_file, &QListWidget::itemSelectionChanged, m_events, &ShellEvents::selectionChanged);
    // A mode switch toggles two buttons, so it emits linePanelChanged twice.
    const auto changed = [this] { Q_EMIT m_events->linePanelChanged(); };
    connect(m_port, &QComboBox::currentTextChanged, m_events, changed);
    for (QLineEdit *box : {m_settings, m_charDelay, m_header, m_footer})
        connect(box, &QLineEdit::textChanged, m_events, changed);
    connect(m_mode, &QButtonGroup::idToggled, m_events, changed);
}

// Without SysMenus these three give null, null and false.
QMenu *MainWindow::contextMenu() const
{
    return m_sysMenus ? m_sysMenus->mnuFileBox() : nullptr;
}

QAction *MainWindow::contextItem(const QString &systemName) const
{
    return m_sysMenus ? m_sysMenus->menuItem(systemName) : nullptr;
}

bool MainWindow::setContextCaption(const QString &systemName, const QString &text)
{
    return m_sysMenus && m_sysMenus->setCaption(systemName, text);
}

// Uses File1's current item, not its selection, and gives an empty string when there is none.
QString MainWindow::cursorPath() const
{
    const QListWidgetItem *item = m_file->currentItem();
    if (!item)
        return {};
    // Joined by QDir, so that a file of the root folder is "/name".
    return QDir(currentFolder()).filePath(item->text());
}

void MainWindow::clearSelection()
{
    m_file->clearSelection();
}

LinePanel MainWindow::linePanel() const
{
    LinePanel p;
    p.port = m_port->currentText();
    p.settings = m_settings->text();
    p.charDelay = m_charDelay->text();
    p.header = m_header->text();
    p.footer = m_footer->text();
    p.ascii = asciiMode();
    return p;
}

// The search is recursive, so the list also holds the Port box's editable line edit.
QList<QLineEdit *> MainWindow::textBoxes() const
{
    return findChildren<QLineEdit *>();
}

QAction *MainWindow::menuItem(const QString &systemName) const
{
    return menuBar()->findChild<QAction *>(systemName);
}

// Looks first for menu items, then labels, then radio buttons, and the first match wins. Menu
// actions carry their menu's name too, so "Mnu_File" retitles the File menu. Example: ("ASCII", 1,
// text) reaches the Binary button "ASCII(1)".
bool MainWindow::setCaption(const QString &control, int index, const QString &text)
{
    const QString name = arrayName(control, index);
    if (QAction *action = menuItem(name)) {
        action->setText(text);
        return true;
    }
    if (auto *labelled = centralWidget()->findChild<QLabel *>(name)) {
        labelled->setText(text);
        fitLabel(labelled);
        return true;
    }
    if (auto *button = centralWidget()->findChild<QRadioButton *>(name)) {
        button->setText(text);
        return true;
    }
    return false;
}

void MainWindow::fillPortList()
{
    // Refilling the list keeps the box's text and stores nothing.
    const QString text =
        m_port->currentText().isEmpty() ? QStringLiteral("1") : m_port->currentText();
    // Blocks currentTextChanged while clearing and refilling, so linePanelChanged does not fire
    // for the passing states.
    const QSignalBlocker quiet(m_port);
    m_port->clear();
    for (int n = 1; n <= kListedPorts; ++n)
        m_port->addItem(QString::number(n));
    // Then the devices the system reports (USB adapters) and the simulated control.
    for (const QString &extra : extraPortChoices())
        m_port->addItem(extra);
    // findText gives -1 when no entry matches exactly, which leaves no entry selected; setEditText
    // then puts the kept text back. Example: "5" selects entry 4.
    m_port->setCurrentIndex(m_port->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
    m_port->setEditText(text);
    // The drop-down shows device paths whole (/dev/serial/by-id/... names are long) while the
    // box keeps its size.
    QAbstractItemView *list = m_port->view();
    // The widest entry, plus both frame sides and a vertical scroll bar.
    list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth() +
                          list->verticalScrollBar()->sizeHint().width());
}

// Clears the selection first, so a text that matches no entry leaves none selected. The edit text
// goes in with signals live, so linePanelChanged fires.
void MainWindow::loadPort(const QString &text)
{
    m_port->setCurrentIndex(-1);
    m_port->setEditText(text);
    for (int i = 0; i < m_port->count(); ++i) {
        if (m_port->itemText(i) == text) {
            // Selecting the entry is a pick like the operator's.
            m_port->setCurrentIndex(i);
            // A programmatic setCurrentIndex raises no activated signal, so the pick is stored
            // here directly.
            storePort(i);
            return;
        }
    }
}

// Clearing with signals blocked makes the following setText a change even when the text equals
// what was shown, so textChanged and the persistence handler run. An empty text sets an empty box,
// so no textChanged fires and nothing is stored.
void MainWindow::loadText(QLineEdit *box, const QString &text)
{
    {
        const QSignalBlocker quiet(box);
        box->clear();
    }
    box->setText(text);
}

bool MainWindow::loadFolder(const QString &path)
{
    const BrowserState::Move move = m_browser.loadFolder(path);
    showFolderMove(move);
    return move != BrowserState::Move::Refused;
}

void MainWindow::loadFileFilter(const QString &text)
{
    m_fileFilter->setText(text);
    setFilePattern(text);
}

// Index -1 means no entry is selected and is never stored; neither is a pick that the combo box
// makes while typing is being confirmed.
void MainWindow::storePort(int index)
{
    if (index >= 0 && !m_portTyping)
        m_store.WriteSetting(SettingsKeys::kSerial, SettingsKeys::kPort, m_port->itemText(index));
}

void MainWindow::fillDriveList()
{
    fillDriveList(Drives::userVolumes());
}

void MainWindow::fillDriveList(const QList<Drives::Volume> &volumes)
{
    m_drive->clear();
    for (const Drives::Volume &volume : volumes)
        m_drive->addItem(Drives::driveText(volume), volume.root);
    syncDriveToFolder();
}

// A volume missing from the list is appended once; later calls find it through findData and add no
// duplicate.
void MainWindow::syncDriveToFolder()
{
    const Drives::Volume volume = Drives::volumeOf(m_browser.folder());
    int index = m_drive->findData(volume.root);
    if (index < 0) {
        // The folder lies on a volume that the list leaves out: it is shown all the same.
        m_drive->addItem(Drives::driveText(volume), volume.root);
        index = m_drive->count() - 1;
    }
    m_drive->setCurrentIndex(index);
}

bool MainWindow::setCurrentFolder(const QString &path)
{
    const BrowserState::Move move = m_browser.setFolder(path);
    showFolderMove(move);
    return move != BrowserState::Move::Refused;
}

void MainWindow::showFolderMove(BrowserState::Move move)
{
    if (move != BrowserState::Move::Moved)
        return;
    rebuildFolderRows();
    showFiles();
}

void MainWindow::rebuildFolderRows()
{
    m_dir->setRows(m_browser.folderRows(), m_browser.folder());
}

// When the browser refuses the pattern, File1 is left as it is.
void MainWindow::setFilePattern(const QString &pattern)
{
    if (m_browser.setPattern(pattern))
        showFiles();
    else
        m_fileFilter->setText(m_browser.pattern()); // the list stays; the box shows the pattern
}

void MainWindow::showFiles()
{
    m_file->list();
    // The filter box shows the file list's pattern alone.
    m_fileFilter->setText(m_browser.pattern());
}

void MainWindow::refreshFileList()
{
    m_file->reread();
}

void MainWindow::rereadLists()
{
    rebuildFolderRows();
    m_file->list();
}

QStringList MainWindow::selectedPaths() const
{
    return m_file->selectedPaths();
}

// The filter box's text can move the folder as well as set the pattern. Dir1 is rebuilt only on a
// move, File1 is listed on a move or a pattern change, and Drive1 is resynced every time.
void MainWindow::applyFilterBox()
{
    const BrowserState::FilterSteps steps = m_browser.leaveFilterBox(m_fileFilter->text());
    if (steps.folder == BrowserState::Move::Moved)
        rebuildFolderRows();
    if (steps.folder == BrowserState::Move::Moved || steps.patternChanged)
        m_file->list();
    if (steps.applied)
        m_fileFilter->setText(m_browser.pattern());
    syncDriveToFolder();
}

// With the constants: width 3120 + 3855 + 192.75 = 7167.75 twips, and height 5640 + 285 + 1140 =
// 7065 twips, each converted at its own axis's logical DPI.
QSize MainWindow::designOuterSize() const
{
    // Width: File1's right edge and a margin of a twentieth of its width; height: Header's
    // bottom edge and four times its height.
    const qreal width = kFile1.left + kFile1.width + kFile1.width / 20.0;
    const qreal height = kHeader.top + kHeader.height + 4.0 * kHeader.height;
    return QSize(Twips::toPixels(width, logicalDpiX()), Twips::toPixels(height, logicalDpiY()));
}

// The frame is the difference between frameGeometry and geometry. It reflects the real frame only
// once the window system has framed the window.
void MainWindow::applyDesignSize()
{
    const QSize frame = frameGeometry().size() - geometry().size();
    resize(designOuterSize() - frame);
}

void MainWindow::setTransferEnd(const QString &text)
{
    m_transferEnd->setText(text);
    // A long line is cut at the window's edge; the whole of it shows under the pointer.
    m_transferEnd->setToolTip(text);
}

QString MainWindow::transferEnd() const
{
    return m_transferEnd->text();
}

// Quits the application even if other top-level windows are open.
void MainWindow::closeEvent(QCloseEvent *event)
{
    // Ending is immediate, whatever asked for it: no question, nothing more to store.
    event->accept();
    QCoreApplication::quit();
}
