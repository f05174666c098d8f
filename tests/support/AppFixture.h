#pragma once

#include "app/MainWindow.h"
#include "app/QtOperator.h"
#include "app/SysMenus.h"
#include "core/PortUse.h"
#include "core/ProgramFolder.h"
#include "core/SettingsStore.h"
#include "shell/AppContext.h"

#include <QStringList>
#include <QTemporaryDir>

// The window program's shared context as its entry wires it, over a temporary program folder of
// its own: the settings, the system menus, who holds the port, the main window and, where asked,
// the Qt operator on it. For tests that link the windows. The window ends first, then the
// operator: what is installed on the window uses the operator until its end. A fixture whose
// own doubles are in use until the window's end calls closeWindow() in its destructor.
// Window thread only.
struct AppFixture
{
    // window false: the test builds the main window later (build()), after writing the settings
    // it is to find. shipped: the folders of shipped files (language files, samples).
    explicit AppFixture(bool window = true, const QStringList &shipped = {})
    {
        ctx.folder = ProgramFolder(home.path(), QStringLiteral("dorvane"), shipped);
        ctx.settings = SettingsStore(ctx.folder);
        ctx.portUse = &portUse;
        if (window)
            build();
    }
    ~AppFixture() { closeWindow(); }
    AppFixture(const AppFixture &) = delete;
    AppFixture &operator=(const AppFixture &) = delete;

    MainWindow &build()
    {
        mainWindow = new MainWindow(ctx.settings, &sysMenus);
        ctx.shell = mainWindow;
        return *mainWindow;
    }
    // The Qt operator on the main window, handed out by the context.
    QtOperator &withOperator()
    {
        op = new QtOperator(mainWindow);
        ctx.op = op;
        ctx.refuseQuestions = [this] { op->refuseQuestions(); };
        return *op;
    }
    void closeWindow()
    {
        delete mainWindow; // its children (installed commands) first
        mainWindow = nullptr;
        ctx.shell = nullptr;
        delete op;
        op = nullptr;
        ctx.op = nullptr;
        ctx.refuseQuestions = nullptr;
    }

    QTemporaryDir home;
    AppContext ctx;
    SysMenus sysMenus;
    PortUse portUse;
    MainWindow *mainWindow = nullptr;
    QtOperator *op = nullptr;
};
