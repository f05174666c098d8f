#include "files/FileList.h"

#include "files/BrowserState.h"
#include "files/FileDrop.h"
#include "files/RowEstimate.h"

#include <QDrag>
#include <QFocusEvent>
#include <QItemSelection>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSet>
#include <QTimer>

#include <algorithm>

FileList::FileList(const BrowserState &browser, QWidget *parent)
    : BrowserList(RowEstimate::kFileListFactor, parent), m_browser(browser)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    // The right button is handled here; no context menu event follows it.
    setContextMenuPolicy(Qt::PreventContextMenu);
    m_runDrag = [](QDrag &drag, Qt::DropActions offered) {
        return drag.exec(offered, Qt::CopyAction);
    };
}

void FileList::setDragRunner(DragRunner runner)
{
    m_runDrag = std::move(runner);
}

void FileList::list(const QList<int> &selected)
{
    show(m_browser.fileNames());
    selectRows(selected);
}

void FileList::reread()
{
    // By name: a file received meanwhile that sorts in front of the selection must not take it
    // over, or the next send would send it.
    QSet<QString> selectedNames;
    for (int row : selectedRows())
        selectedNames.insert(item(row)->text());
    // The entry at the cursor too: it is what the context menu's receive replaces.
    const QString current = currentItem() ? currentItem()->text() : QString();
    const int top = verticalScrollBar()->value();
    show(m_browser.fileNames());
    QList<int> rows;
    int currentRow = -1;
    for (int row = 0; row < count(); ++row) {
        const QString name = item(row)->text();
        if (selectedNames.contains(name))
            rows << row;
        if (!current.isEmpty() && name == current)
            currentRow = row;
    }
    selectRows(rows);
    selectionModel()->setCurrentIndex(currentRow < 0 ? QModelIndex()
                                                     : model()->index(currentRow, 0),
                                      QItemSelectionModel::NoUpdate);
    verticalScrollBar()->setValue(top);
}

int FileList::rowOf(const QString &name) const
{
    for (int row = 0; row < count(); ++row) {
        if (item(row)->text() == name)
            return row;
    }
    return -1;
}

std::optional<QString> FileList::nameAt(int row) const
{
    // Right after the re-read that the click's focus caused: the rows the operator saw.
    if (m_rowsBeforeFocus) {
        if (row >= 0 && row < m_rowsBeforeFocus->size())
            return m_rowsBeforeFocus->at(row);
        return std::nullopt;
    }
    if (row >= 0 && row < count())
        return item(row)->text();
    return std::nullopt;
}

void FileList::show(const QStringList &names)
{
    // Rows that stay as they are, at the top and at the bottom, are kept: a re-read of a large
    // folder where a file or two came or went changes a few rows, not all of them.
    const int before = count();
    const int after = static_cast<int>(names.size());
    int head = 0;
    while (head < before && head < after && item(head)->text() == names.at(head))
        ++head;
    int tail = 0;
    while (tail < before - head && tail < after - head &&
           item(before - 1 - tail)->text() == names.at(after - 1 - tail))
        ++tail;
    if (head == 0 && tail == 0) {
        clear();
        addItems(names);
        return;
    }
    clearSelection();
    if (before - head - tail > 0)
        model()->removeRows(head, before - head - tail);
    if (after - head - tail > 0)
        insertItems(head, names.mid(head, after - head - tail));
}

void FileList::selectRows(const QList<int> &rows)
{
    // Consecutive rows make one range: one selection command for all, not a signal per row.
    QItemSelection selection;
    int first = -1;
    int last = -1;
    auto flush = [&] {
        if (first >= 0)
            selection.select(model()->index(first, 0), model()->index(last, 0));
    };
    for (int row : rows) {
        if (row < 0 || row >= count())
            continue;
        if (first >= 0 && row == last + 1) {
            last = row;
            continue;
        }
        flush();
        first = last = row;
    }
    flush();
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

QList<int> FileList::selectedRows() const
{
    QList<int> rows;
    for (const QItemSelectionRange &range : selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows << row;
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

QStringList FileList::selectedPaths() const
{
    QStringList paths;
    for (int row : selectedRows())
        paths << m_browser.fullPath(item(row)->text());
    return paths;
}

std::optional<QString> FileList::dropFolderAt(const QPoint &) const
{
    return m_browser.folder();
}

void FileList::selectRightButtonRow(int row)
{
    if (row >= 0 && row < count()) {
        const QModelIndex index = model()->index(row, 0);
        // An entry not selected becomes the only selection; a selected one keeps it.
        const auto command = selectionModel()->isSelected(index)
                                 ? QItemSelectionModel::NoUpdate
                                 : QItemSelectionModel::ClearAndSelect;
        selectionModel()->setCurrentIndex(index, command);
    } else {
        clearSelection();
    }
}

void FileList::mousePressEvent(QMouseEvent *event)
{
    // The entry under the pointer is the one the operator saw there when the button went down,
    // by its name: the re-read that the click's own focus caused may have moved the rows.
    const QPoint pos = event->position().toPoint();
    const bool right = event->button() == Qt::RightButton;
    const int shownRow = right ? rowUnderPointer(pos.y()) : indexAt(pos).row();
    const std::optional<QString> name = nameAt(shownRow);
    const bool moved = m_rowsBeforeFocus.has_value();
    m_rowsBeforeFocus.reset();
    const int row = name ? rowOf(*name) : -1;

    if (!right) {
        if (event->button() != Qt::LeftButton || !moved || row == shownRow) {
            BrowserList::mousePressEvent(event);
            return;
        }
        // The rows moved under the pointer: the clicked entry is selected where it is now.
        event->accept();
        selectClickedRow(row, event->modifiers());
        return;
    }
    event->accept();
    if (count() > 0)
        selectRightButtonRow(row);
    Q_EMIT rightButtonPressed(event->globalPosition().toPoint());
}

void FileList::selectClickedRow(int row, Qt::KeyboardModifiers keys)
{
    if (row < 0) {
        // The entry clicked is gone from the folder: nothing is under the pointer.
        clearSelection();
        return;
    }
    const QModelIndex index = model()->index(row, 0);
    if (keys & Qt::ControlModifier) {
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::Toggle);
    } else if ((keys & Qt::ShiftModifier) && currentIndex().isValid()) {
        const QModelIndex anchor = currentIndex();
        selectionModel()->select(QItemSelection(anchor.row() < row ? anchor : index,
                                                anchor.row() < row ? index : anchor),
                                 QItemSelectionModel::ClearAndSelect);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    } else {
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    }
    scrollToItem(item(row));
}

void FileList::mouseDoubleClickEvent(QMouseEvent *event)
{
    BrowserList::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        Q_EMIT openRequested();
}

void FileList::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        Q_EMIT openRequested();
        return;
    }
    BrowserList::keyPressEvent(event);
}

void FileList::focusInEvent(QFocusEvent *event)
{
    BrowserList::focusInEvent(event);
    m_rowsBeforeFocus.reset();
    // An empty list stays as it is: files put into an empty folder show at the next re-read.
    if (count() == 0)
        return;
    // A click gives the focus before its button-down arrives: the rows it was aimed at are
    // kept for it.
    if (event->reason() == Qt::MouseFocusReason) {
        QStringList shown;
        shown.reserve(count());
        for (int row = 0; row < count(); ++row)
            shown << item(row)->text();
        m_rowsBeforeFocus = std::move(shown);
        // The button-down follows within the same event; a click that went elsewhere (the
        // scroll bar) must not leave the old rows for a later one.
        QTimer::singleShot(0, this, [this] { m_rowsBeforeFocus.reset(); });
    }
    reread();
}

void FileList::focusOutEvent(QFocusEvent *event)
{
    m_rowsBeforeFocus.reset();
    BrowserList::focusOutEvent(event);
}

void FileList::startDrag(Qt::DropActions)
{
    const QStringList paths = selectedPaths();
    if (m_popupOpen || paths.isEmpty())
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(FileDrop::dragData(paths));
    // The drop target copies or moves the files (our own lists narrow the offer to copy, or to
    // move with Shift held alone); nothing is left to do here.
    (void)m_runDrag(*drag, Qt::CopyAction | Qt::MoveAction);
}
