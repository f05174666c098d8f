#pragma once

#include "files/BrowserList.h"

#include <QList>
#include <QStringList>

#include <optional>

#include <functional>

class BrowserState;
class QDrag;

// The file list File1: the names of the browser's folder that match its pattern, extended
// selection. It reads itself again when it gets the focus (selection and cursor restored by
// name); a click selects the entry that was under the pointer when the button went down, by its
// name, also when the re-read that the click's focus caused moved the rows. It
// opens the selection on a double click or Enter, applies the right button's selection rule,
// drags the selected files out as a file list and takes files dropped on it into its folder.
// Window thread only.
class FileList : public BrowserList
{
    Q_OBJECT
public:
    explicit FileList(const BrowserState &browser, QWidget *parent = nullptr);

    // Reads the entries afresh from the browser's folder; the entry numbers given are selected.
    void list(const QList<int> &selected = {});
    // Reads the entries again, each entry that was selected and is still there selected again
    // by its name, the cursor on the entry it was on (none when that one is gone); the list
    // keeps its scroll position.
    void reread();

    QList<int> selectedRows() const;
    // The selected entries as full paths, in list order.
    QStringList selectedPaths() const;

    // Set while the context menu is open; no drag starts then.
    bool popupOpen() const { return m_popupOpen; }
    void setPopupOpen(bool open) { m_popupOpen = open; }

    // How a drag out runs, offering the effects given: by default the desktop's drag and drop
    // loop (QDrag::exec), which returns when the drag has ended.
    using DragRunner = std::function<Qt::DropAction(QDrag &drag, Qt::DropActions offered)>;
    void setDragRunner(DragRunner runner);

Q_SIGNALS:
    // The right button went down; the selection rule has run. globalPos is the pointer.
    void rightButtonPressed(const QPoint &globalPos);
    // A double click or Enter: the selected entries are to be opened.
    void openRequested();

protected:
    std::optional<QString> dropFolderAt(const QPoint &pos) const override;

    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    // Shows names, keeping the rows that did not change.
    void show(const QStringList &names);
    // Exactly these entry numbers are selected; numbers beyond the list are left out.
    void selectRows(const QList<int> &rows);
    void selectRightButtonRow(int row);
    // A left click on row (-1: none) whose rows moved since the operator aimed: selected as
    // the click would, with the keys held.
    void selectClickedRow(int row, Qt::KeyboardModifiers keys);
    // The entry of that name, -1 when none.
    int rowOf(const QString &name) const;
    // The name the operator saw at row: of the rows before the focus's re-read where a click
    // caused it, else of the rows now.
    std::optional<QString> nameAt(int row) const;

    const BrowserState &m_browser;
    bool m_popupOpen = false;
    // The rows as they were shown before the re-read that a click's focus caused, until that
    // click's button-down.
    std::optional<QStringList> m_rowsBeforeFocus;
    DragRunner m_runDrag;
};
