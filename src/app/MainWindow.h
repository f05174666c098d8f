#pragma once

#include "core/SettingsStore.h"
#include "files/BrowserState.h"
#include "shell/Shell.h"

#include <QMainWindow>
#include <QStringList>

#include <QPoint>

class FileList;
class FolderList;
class Operator;
class QAction;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QRadioButton;
class SysMenus;

namespace Drives {
struct Volume;
}

// The main window First: the file browser panel (Drive1, Dir1, File1), the line-settings
// panel below it and the menu bar. Every control and menu item carries its system name as
// object name; control arrays are named "ASCII(0)", "mnuLanguage(0)" and so on.
// The persistence handlers store a field the moment it changes. It is the Shell the subsystems'
// window code sees. Window thread only.
class MainWindow : public QMainWindow, public Shell
{
    Q_OBJECT
public:
    explicit MainWindow(SettingsStore settings, SysMenus *sysMenus = nullptr,
                        QWidget *parent = nullptr);

    // A menu item of the menu bar by system name ("MnuFile_Manda", "mnuPPR", ...); for a menu
    // ("Mnu_File") its menu action, whose menu() is the drop-down. Null when none.
    QAction *menuItem(const QString &systemName) const override;

    QComboBox *port() const { return m_port; }
    QLineEdit *settings() const { return m_settings; }
    QLineEdit *charDelay() const { return m_charDelay; }
    QLineEdit *lineDelay() const { return m_lineDelay; }
    QLineEdit *header() const { return m_header; }
    QLineEdit *footer() const { return m_footer; }
    QLineEdit *fileFilter() const { return m_fileFilter; }
    QComboBox *drive1() const { return m_drive; }
    QListWidget *dir1() const;
    QListWidget *file1() const;
    FolderList *folderList() const { return m_dir; }
    FileList *fileList() const { return m_file; }

    // Who is told when a drive cannot be read. Without one, nothing is told.
    void setOperator(Operator *op) { m_op = op; }
    // The window that carries the file list's context menu.
    SysMenus *sysMenus() const { return m_sysMenus; }

    // PopupOpen: true only while the file list's context menu is open, that is for the whole
    // emission of fileContextMenuRequested.
    bool popupOpen() const;

    // ASCII item 0 selected (item 1 is binary mode).
    bool asciiMode() const;
    void setAsciiMode(bool ascii);

    // What the file browser panel shows: folder, pattern, rows, names.
    const BrowserState &browser() const { return m_browser; }

    // Dir1's current folder.
    QString currentFolder() const override { return m_browser.folder(); }
    // Makes path Dir1's current folder; the file list follows and "LastDirectory" is stored
    // when the folder changes. False, and nothing changes, when the folder cannot be entered.
    bool setCurrentFolder(const QString &path);
    // Brings Drive1 to the volume of Dir1's folder without moving Dir1.
    void syncDriveToFolder();

    // File1's pattern: one wildcard pattern or several separated by ";".
    QString filePattern() const { return m_browser.pattern(); }
    void setFilePattern(const QString &pattern);
    // File1's selected entries as full paths, in list order.
    QStringList selectedPaths() const override;
    // Reads File1 again from its folder; selected entry numbers stay selected and the filter
    // box keeps what it shows.
    void refreshFileList() override;
    // Reads Dir1 and File1 again from disk; Dir1's current folder stays, File1 starts without
    // a selection.
    void rereadLists();

    // Fills Drive1 with the volumes given (by default the mounted volumes that hold user
    // files), then brings it to Dir1's volume.
    void fillDriveList();
    void fillDriveList(const QList<Drives::Volume> &volumes);

    // The language items of mnuBoxIdioma, item 0 first.
    QList<QAction *> languageItems() const override { return m_languageItems; }
    // Adds language item k (k = the current count); its Click is languageChosen(k).
    QAction *addLanguageItem(const QString &caption) override;

    // Sets the caption of a control, menu item or menu by system name; index >= 0 addresses an
    // item of a control array. False when there is no such control.
    bool setCaption(const QString &control, int index, const QString &text) override;

    // Fills the Port box's list. The single place that decides the list's entries.
    void fillPortList();
    // Start-up loading: each puts a stored value into its control the way a change does, so
    // the control's persistence handler runs and stores the value, also when it equals what
    // the control already showed.
    void loadText(QLineEdit *box, const QString &text);
    // Dir1 moves to path; false, and Dir1 stays, when it cannot be entered.
    bool loadFolder(const QString &path);
    // The text goes into the FileFilter box and becomes File1's pattern.
    void loadFileFilter(const QString &text);
    // Puts text into the Port box, then selects the first list entry equal to it (exactly,
    // with case); with none equal, no entry is selected and the box keeps the text.
    void loadPort(const QString &text);

    // The outer size that the window takes from its controls, in pixels.
    QSize designOuterSize() const;
    // Sizes the window so that its outer size (frame and menu bar included) is designOuterSize.
    void applyDesignSize();

    // The line under the panel that says how the last transfer ended; kept until the next.
    void setTransferEnd(const QString &text) override;
    QString transferEnd() const;

    // Converts a design measure in twips to pixels at this window's logical resolution.
    int px(int twips) const;

    // The rest of the Shell.
    ShellEvents &events() override { return *m_events; }
    QWidget *dialogParent() override { return this; }
    QMenu *contextMenu() const override;
    QAction *contextItem(const QString &systemName) const override;
    bool setContextCaption(const QString &systemName, const QString &text) override;
    QString cursorPath() const override;
    void clearSelection() override;
    LinePanel linePanel() const override;
    QList<QLineEdit *> textBoxes() const override;

Q_SIGNALS:
    void languageChosen(int index);
    // The right button went down over File1, after its selection rule. The receiver opens the
    // context menu inside the slot; popupOpen() is true meanwhile.
    void fileContextMenuRequested(const QPoint &globalPos);
    // A double click or Enter on File1: the selected entries are to be opened.
    void openSelectedRequested();
    // Files dropped on File1 (its folder) or on a row of Dir1 (that row's folder), as the drop
    // rules accept them. The receiver copies or moves them and returns when done; both lists
    // are then read again.
    void filesDropped(const QStringList &paths, const QString &targetFolder, bool move);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMenus();
    void buildControls();
    void connectHandlers();
    // The window's own signals, and the changes of the line panel and of the selection, reach
    // the subsystems through events().
    void forwardToShellEvents();
    QMenu *addTopMenu(const char *name, const char *caption);
    QAction *addItem(QMenu *menu, const char *name, const char *caption,
                     const char *shortcut = nullptr, bool checkable = false);
    void storePort(int index);
    // Reaction to a drive picked in Drive1.
    void driveChosen(int index);
    // A double click on a folder list row: that folder is entered, or the operator is told why
    // it cannot be and the list shows the current folder again.
    void folderChosen(const QString &path);
    void dropFiles(const QStringList &paths, const QString &targetFolder, bool move);
    void openContextMenu(const QPoint &globalPos);
    void rebuildFolderRows();
    // Shows a move of the current folder: the folder list's rows and the file list anew.
    void showFolderMove(BrowserState::Move move);
    // Lists File1 afresh after its folder or pattern changed; the filter box follows.
    void showFiles();
    void applyFilterBox();
    void updateHeaderFooterVisibility();

    SettingsStore m_store;
    BrowserState m_browser;
    ShellEvents *m_events = nullptr;
    SysMenus *m_sysMenus = nullptr;
    Operator *m_op = nullptr;

    QComboBox *m_drive = nullptr;
    FolderList *m_dir = nullptr;
    FileList *m_file = nullptr;
    QComboBox *m_port = nullptr;
    QLineEdit *m_settings = nullptr;
    QLineEdit *m_charDelay = nullptr;
    QLineEdit *m_fileFilter = nullptr;
    QLineEdit *m_header = nullptr;
    QLineEdit *m_footer = nullptr;
    QLineEdit *m_lineDelay = nullptr;
    QRadioButton *m_ascii = nullptr;
    QRadioButton *m_binary = nullptr;
    QButtonGroup *m_mode = nullptr;
    QMenu *m_languageMenu = nullptr;
    QLabel *m_transferEnd = nullptr;
    QList<QAction *> m_languageItems;

    // Set while the Port box handles a typed text being confirmed (see eventFilter).
    bool m_portTyping = false;
};
