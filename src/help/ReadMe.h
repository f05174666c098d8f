#pragma once

#include "core/ProgramFolder.h"

#include <QUrl>

#include <optional>

// The read-me file "ReadMe.txt" of the program's folder (or of the installed share folder for an
// installed program), as the link that the desktop's text viewer opens; nothing when there is
// none, for a missing read-me is passed over in silence.
std::optional<QUrl> readMeUrl(const ProgramFolder &folder);
