#pragma once

#include "core/MessageTable.h"
#include "core/ProgramFolder.h"
#include "core/SettingsStore.h"

#include <QString>

#include <functional>

class BusyIndicator;
class Operator;
class PortUse;
class Shell;

// What the window program's subsystems share: the program's folder and settings, the message
// table, the operator, the busy indicator and the long-lived windows. Made once by the window
// program's entry and handed by reference to every installXxxCommands(AppContext &).
// Window thread only.
struct AppContext
{
    ProgramFolder folder;
    SettingsStore settings;
    MessageTable messages;
    Operator *op = nullptr;
    // The program is ending: the question shown is closed, and every question waiting or still
    // to come is answered at once with Cancel, so that no worker waits for a window that will
    // not answer. For good; window thread.
    std::function<void()> refuseQuestions;
    // What a long modal operation shows while it works: the Working window.
    BusyIndicator *busy = nullptr;
    // The main window, as the subsystems' window code sees it.
    Shell *shell = nullptr;
    // Whether a transfer or PPR mode holds the serial port.
    PortUse *portUse = nullptr;
    // The extension a new file name without a dot receives ("DefaultExtension").
    QString defaultExtension = QStringLiteral("TXT");
};
