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
    clear();
    addItems(m_browser.fileNames());
    // One selection command for all rows: selecting them one by one costs a signal each.
    QItemSelection restored;
    for (int row : selected) {
        if (row < count())
            restored.select(model()->index(row, 0), model()->index(row, 0));
    }
    if (!restored.isEmpty())
        selectionModel()->select(restored, QItemSelectionModel::Select);
}

void FileList::reread()
{
    const QList<int> selected = selectedRows();
    const int top = verticalScrollBar()->value();
    list(selected);
    verticalScrollBar()->setValue(top);
}

QList<int> FileList::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : selectionModel()->selectedIndexes())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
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
    if (event->button() != Qt::RightButton) {
        BrowserList::mousePressEvent(event);
        return;
    }
    event->accept();
    if (count() > 0)
        selectRightButtonRow(rowUnderPointer(event->position().toPoint().y()));
    Q_EMIT rightButtonPressed(event->globalPosition().toPoint());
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
    // An empty list stays as it is: files put into an empty folder show at the next re-read.
    if (count() > 0)
        reread();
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
