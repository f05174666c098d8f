#pragma once

struct AppContext;

// The Help menu's items: MnuHelp_About (the About box) and MnuHelp_Readme (the read-me file,
// opened with the desktop's program for it). Window thread only.
void installHelpCommands(AppContext &ctx);

// The About box: the title text with the program's icon, owned by the main window.
void showAbout(AppContext &ctx);

// Opens "ReadMe.txt" of the program's folder; says nothing when there is none.
void openReadMe(AppContext &ctx);
