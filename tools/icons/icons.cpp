// Writes the program's icon, drawn in code, as the PNG files of a desktop icon theme:
// dorvane_icons OUTPUT_FOLDER gives OUTPUT_FOLDER/hicolor/NxN/apps/dorvane.png for each size
// (run with QT_QPA_PLATFORM=offscreen). Status 1 when a file cannot be written.

#include "app/Artwork.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: dorvane_icons OUTPUT_FOLDER\n", stderr);
        return 2;
    }
    const QIcon icon = Artwork::programIcon();
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (int side : {16, 32, 48, 64, 128, 256}) {
        const QString size = QStringLiteral("%1x%1").arg(side);
        const QString dir = out.filePath(QStringLiteral("hicolor/%1/apps").arg(size));
        const QString path = dir + QStringLiteral("/dorvane.png");
        const QPixmap pixmap = icon.pixmap(QSize(side, side));
        if (!QDir().mkpath(dir) || pixmap.size() != QSize(side, side) || !pixmap.save(path)) {
            std::fprintf(stderr, "dorvane_icons: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
