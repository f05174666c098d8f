/*
 * Passes the file clipboard's reads and writes to the application's QClipboard, always in its
 * Clipboard mode rather than the selection.
 */
#include "files/SystemClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

const QMimeData *SystemClipboard::mimeData() const
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
}

void SystemClipboard::setMimeData(QMimeData *data)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Without a clipboard the data is freed here, since the caller has handed over its ownership.
    if (!clipboard) {
        delete data; // nobody takes it
        return;
    }
    clipboard->setMimeData(data, QClipboard::Clipboard);
}

void SystemClipboard::clear()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->clear(QClipboard::Clipboard);
}
