#pragma once

struct AppContext;
class BusyIndicator;
class Operator;

// The splitter's menu items: MnuFile_SepareNUM of the File menu (asks for the file) and
// mnuFileNUMsepare of the file list's context menu (the one selected file). Both split into
// the folder the file list shows, with the context's operator and busy indicator, which must
// outlive the main window. Window thread only.
void installSplitMenuCommands(AppContext &ctx);

// The same with the operator and the busy window given, for tests; both must outlive the main
// window.
void installSplitMenuCommands(AppContext &ctx, Operator &op, BusyIndicator &busy);
