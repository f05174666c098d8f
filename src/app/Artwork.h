#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

// The program's own pictures, drawn in code: the splash picture (a spindle head with an end
// mill over a milled part) and the program's icon. Window thread only (QPixmap).
namespace Artwork {

QPixmap splashPicture(const QSize &size);
QIcon programIcon();

} // namespace Artwork
