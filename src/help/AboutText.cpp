/*
 * Builds the About title from a version; the overload without arguments uses the build's version
 * macros.
 */
#include "help/AboutText.h"

QString aboutTitleText(int major, int minor)
{
    return QStringLiteral(">Dorvane<  V.%1.%2").arg(major).arg(minor);
}

QString aboutTitleText()
{
    return aboutTitleText(DORVANE_VERSION_MAJOR, DORVANE_VERSION_MINOR);
}
