#include "app/GuiMain.h"

#include "app/AppContext.h"
#include "app/MainWindow.h"
#include "app/ProgramFolder.h"
#include "app/QtOperator.h"
#include "app/SysMenus.h"
#include "help/HelpCommands.h"
#include "serial/TransferCommands.h"
#include "split/SplitCommands.h"

#include <QApplication>

int runGui(QApplication &app, const ProgramFolder &folder)
{
    AppContext ctx;
    ctx.folder = folder;
    ctx.settings = SettingsStore(folder);
    SysMenus sysMenus;
    MainWindow first(ctx.settings, &sysMenus);
    QtOperator op(&first);
    ctx.op = &op;
    ctx.first = &first;
    ctx.sysMenus = &sysMenus;

    // Each subsystem wires its menu commands here.
    installSplitCommands(ctx);
    installHelpCommands(ctx);
    installTransferCommands(ctx);

    first.applyDesignSize();
    first.show();
    return app.exec();
}
