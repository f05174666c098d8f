#pragma once

#include "core/ProgramFolder.h"
#include "core/SettingsStore.h"
#include "core/MessageTable.h"

#include <QString>

class BusyIndicator;
class MainWindow;
class PortUse;
class QtOperator;
class SysMenus;

// What the window program's subsystems share: the program's folder and settings, the message
// table, the operator, the busy indicator and the long-lived windows. Made once by the window
// program's entry and handed by reference to every installXxxCommands(AppContext &).
// Window thread only.
struct AppContext
{
    ProgramFolder folder;
    SettingsStore settings;
    MessageTable messages;
    QtOperator *op = nullptr;
    // What a long modal operation shows while it works: the Working window.
    BusyIndicator *busy = nullptr;
    MainWindow *first = nullptr;
    SysMenus *sysMenus = nullptr;
    // Whether a transfer or PPR mode holds the serial port.
    PortUse *portUse = nullptr;
    // The extension a new file name without a dot receives ("DefaultExtension").
    QString defaultExtension = QStringLiteral("TXT");
};
