#pragma once

class QApplication;
class ProgramFolder;

// Runs the window program: start-up, then the event loop until the main window is closed.
int runGui(QApplication &app, const ProgramFolder &folder);
