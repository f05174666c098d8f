#pragma once

#include <QString>

// The About box's title text: ">Dorvane<  V." followed by the version, "major.minor", both
// numbers in decimal without leading zeros.
QString aboutTitleText(int major, int minor);

// The title text of this build.
QString aboutTitleText();
