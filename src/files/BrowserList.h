#pragma once

#include <QListWidget>
#include <QStringList>

#include <optional>

class QDragMoveEvent;

// What the folder list and the file list share: rows drawn at the height that the row
// estimate gives for the list's font (so that RowUnderPointer finds the row the operator
// points at), and the drop rules for files dragged onto the list. Each list says which folder a
// drop at a point goes to; a drop that the rules accept is handed on as filesDropped.
// Window thread only.
class BrowserList : public QListWidget
{
    Q_OBJECT
public:
    // factor: the list's row height factor (RowEstimate).
    BrowserList(double factor, QWidget *parent = nullptr);

    // The estimated row height in pixels, from the list's font.
    double rowHeight() const;
    // RowUnderPointer: the number of the row at y pixels from the top of the inner area; it may
    // lie beyond the last row.
    int rowUnderPointer(int y) const;

Q_SIGNALS:
    // A drop that the rules accept: paths in the order of the dragged file list, the folder
    // they go to, and whether they are moved (Shift held alone) or copied.
    void filesDropped(const QStringList &paths, const QString &targetFolder, bool move);

protected:
    // The folder that a drop at pos (viewport coordinates) would go to; nothing where a drop
    // goes nowhere.
    virtual std::optional<QString> dropFolderAt(const QPoint &pos) const = 0;

    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // The drop's effect at the event's place: no effect, copy or move.
    Qt::DropAction answer(const QDropEvent *event) const;
    // Fits the font so that the estimate is a whole number of pixels, the rows' height.
    void fitRowsToFont();

    double m_factor;
};
