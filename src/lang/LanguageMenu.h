#pragma once

struct AppContext;

// The language menu of the main window and the application of a language to the windows.
// Window thread only.

// Applies the current language to the captions of First and SysMenus and fills the message
// table; with no language chosen, nothing changes.
void ApplyLanguage(AppContext &ctx);

// Builds the language menu from the language files and checks the current language's item.
void FillLanguageMenu(AppContext &ctx);

// Wires the language items' Click: store the choice, apply it, check that item alone.
void installLanguageCommands(AppContext &ctx);
