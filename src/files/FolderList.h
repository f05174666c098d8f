#pragma once

#include "files/BrowserList.h"
#include "files/BrowserState.h"

// The folder list Dir1: the root of the current folder's volume, the way down to the current
// folder, then its subfolders; each row holds the path it stands for. Files dropped on a row go
// into that row's folder (the row found with RowUnderPointer). Window thread only.
class FolderList : public BrowserList
{
    Q_OBJECT
public:
    explicit FolderList(QWidget *parent = nullptr);

    // Shows rows; the row of current is made the current row.
    void setRows(const QList<BrowserState::FolderRow> &rows, const QString &current);
    // The folder that a row stands for; empty when there is no such row.
    QString rowPath(int row) const;

protected:
    std::optional<QString> dropFolderAt(const QPoint &pos) const override;
};
