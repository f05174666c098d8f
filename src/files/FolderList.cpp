#include "files/FolderList.h"

#include "files/RowEstimate.h"


FolderList::FolderList(QWidget *parent) : BrowserList(RowEstimate::kFolderListFactor, parent)
{
}

void FolderList::setRows(const QList<BrowserState::FolderRow> &rows, const QString &current)
{
    clear();
    for (const BrowserState::FolderRow &r : rows) {
        auto *row = new QListWidgetItem(r.name, this);
        row->setData(Qt::UserRole, r.path);
        row->setToolTip(r.path);
    }
    // The current folder's row stands out; the way down is rows 0 to it.
    for (int i = 0; i < count(); ++i) {
        if (rowPath(i) == current) {
            setCurrentRow(i);
            break;
        }
    }
}

QString FolderList::rowPath(int row) const
{
    const QListWidgetItem *r = item(row);
    return r ? r->data(Qt::UserRole).toString() : QString();
}

std::optional<QString> FolderList::dropFolderAt(const QPoint &pos) const
{
    // A drop below the last row goes nowhere.
    const int row = rowUnderPointer(pos.y());
    if (row < 0 || row >= count())
        return std::nullopt;
    return rowPath(row);
}
