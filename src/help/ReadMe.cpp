/*
 * Turns the shipped ReadMe.txt that the program folder finds into a local file link.
 */
#include "help/ReadMe.h"

std::optional<QUrl> readMeUrl(const ProgramFolder &folder)
{
    const QString path = folder.findShipped(QStringLiteral("ReadMe.txt"));
    if (path.isEmpty())
        return std::nullopt;
    return QUrl::fromLocalFile(path);
}
