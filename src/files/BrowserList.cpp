#include "files/BrowserList.h"

#include "files/FileDrop.h"
#include "files/RowEstimate.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <cmath>

namespace {

// Every row is as tall as the row estimate says.
class EstimatedRows : public QStyledItemDelegate
{
public:
    explicit EstimatedRows(BrowserList *list) : QStyledItemDelegate(list), m_list(list) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(qRound(m_list->rowHeight()));
        return size;
    }

private:
    BrowserList *m_list;
};

double fontPoints(const QFont &font, double dpiY)
{
    if (font.pointSizeF() > 0)
        return font.pointSizeF();
    return font.pixelSize() * 72.0 / dpiY;
}

} // namespace

BrowserList::BrowserList(double factor, QWidget *parent) : QListWidget(parent), m_factor(factor)
{
    setItemDelegate(new EstimatedRows(this));
    setUniformItemSizes(true);
    // The first visible row is the scroll bar's value only while the list scrolls by rows.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setAcceptDrops(true);
    fitRowsToFont();
}

void BrowserList::fitRowsToFont()
{
    const double dpi = logicalDpiY();
    const int pixels = qMax(1, qRound(RowEstimate::rowHeight(fontPoints(font(), dpi), dpi, m_factor)));
    QFont fitted = font();
    fitted.setPointSizeF(RowEstimate::fontPointsFor(pixels, dpi, m_factor));
    setFont(fitted);
}

double BrowserList::rowHeight() const
{
    const double dpi = logicalDpiY();
    return RowEstimate::rowHeight(fontPoints(font(), dpi), dpi, m_factor);
}

int BrowserList::rowUnderPointer(int y) const
{
    return RowEstimate::rowUnderPointer(y, rowHeight(), verticalScrollBar()->value());
}

Qt::DropAction BrowserList::answer(const QDropEvent *event) const
{
    const std::optional<QString> folder = dropFolderAt(event->position().toPoint());
    if (!folder)
        return Qt::IgnoreAction;
    return FileDrop::answer(FileDrop::paths(event->mimeData()), *folder, event->modifiers(),
                            event->possibleActions());
}

void BrowserList::dragEnterEvent(QDragEnterEvent *event)
{
    // A drag without a file list is refused for good; one with a file list is followed, since
    // the answer may change from place to place (a drag move follows at once).
    if (!FileDrop::paths(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(answer(event));
    event->accept();
}

void BrowserList::dragMoveEvent(QDragMoveEvent *event)
{
    // A source that offers no effect gets no answer at all.
    if (event->possibleActions() == Qt::IgnoreAction)
        return;
    const Qt::DropAction effect = answer(event);
    event->setDropAction(effect);
    event->setAccepted(effect != Qt::IgnoreAction);
}

void BrowserList::dragLeaveEvent(QDragLeaveEvent *event)
{
    event->accept();
}

void BrowserList::dropEvent(QDropEvent *event)
{
    // The rules once more: the keys may have changed since the last move.
    const std::optional<QString> folder = dropFolderAt(event->position().toPoint());
    const Qt::DropAction effect = answer(event);
    if (!folder || effect == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(effect);
    event->accept();
    Q_EMIT filesDropped(*FileDrop::paths(event->mimeData()), *folder,
                        effect == Qt::MoveAction);
}
