#include "app/GuiMain.h"

#include "app/Artwork.h"
#include "app/MainWindow.h"
#include "app/QtOperator.h"
#include "app/Splash.h"
#include "app/Startup.h"
#include "app/SysMenus.h"
#include "core/PortUse.h"
#include "core/ProgramFolder.h"
#include "files/FileCommands.h"
#include "help/HelpCommands.h"
#include "help/WorkingWindow.h"
#include "lang/LanguageMenu.h"
#include "ppr/PprCommands.h"
#include "shell/AppContext.h"
#include "split/SplitMenuCommands.h"
#include "transfer/TransferCommands.h"

#include <QApplication>

int runGui(QApplication &app, const ProgramFolder &folder)
{
    QApplication::setWindowIcon(Artwork::programIcon());
    // The program ends with the main window, not with the last visible window.
    app.setQuitOnLastWindowClosed(false);

    AppContext ctx;
    ctx.folder = folder;
    ctx.settings = SettingsStore(folder);
    // Made before the windows so that it outlives them: the transfer commands, which end with
    // the main window, join a worker that may still be talking to it, and the main window
    // stores settings until its end.
    QtOperator op;
    PortUse portUse; // outlives the windows whose commands set it
    SysMenus sysMenus;
    MainWindow mainWindow(ctx.settings, &sysMenus);
    op.setOwner(&mainWindow);
    mainWindow.setOperator(&op);
    // A text that cannot be stored (a folder name holding a line break) is told once per key.
    ctx.settings.reportRefusalsTo(&op);
    Working working; // the busy window, a window of its own
    ctx.op = &op;
    ctx.refuseQuestions = [&op] { op.refuseQuestions(); };
    ctx.busy = &working;
    ctx.shell = &mainWindow;
    ctx.portUse = &portUse;

    // Each subsystem wires its menu commands here.
    installLanguageCommands(ctx);
    installSplitMenuCommands(ctx);
    installHelpCommands(ctx);
    TransferCommands *transfers = installTransferCommands(ctx);
    installPprCommands(ctx, transfers);
    installFileCommands(ctx);

    Splash splash;
    Startup(ctx, mainWindow, splash).run();
    return app.exec();
}
