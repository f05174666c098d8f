#pragma once

#include "files/FileClipboard.h"

// The file clipboard's access to the desktop's clipboard (QClipboard). A clipboard that is busy
// or cannot be had reads as empty and takes nothing, without a message. Window thread only.
class SystemClipboard : public ClipboardAccess
{
public:
    const QMimeData *mimeData() const override;
    void setMimeData(QMimeData *data) override;
    void clear() override;
};
