#include "help/HelpCommands.h"

#include "help/AboutText.h"
#include "help/ReadMe.h"
#include "shell/AppContext.h"
#include "shell/Shell.h"

#include <QAction>
#include <QDesktopServices>
#include <QMessageBox>

void showAbout(AppContext &ctx)
{
    // The box takes the main window's icon; its title bar and its text both name the program
    // and its version, and there is no further text.
    const QString title = aboutTitleText();
    QMessageBox::about(ctx.shell->dialogParent(), title, title);
}

void openReadMe(AppContext &ctx)
{
    const std::optional<QUrl> url = readMeUrl(ctx.folder);
    if (url)
        QDesktopServices::openUrl(*url); // what the desktop makes of it is not looked at
}

void installHelpCommands(AppContext &ctx)
{
    QObject *owner = ctx.shell->dialogParent();
    if (QAction *item = ctx.shell->menuItem(QStringLiteral("MnuHelp_About")))
        QObject::connect(item, &QAction::triggered, owner, [&ctx] { showAbout(ctx); });
    if (QAction *item = ctx.shell->menuItem(QStringLiteral("MnuHelp_Readme")))
        QObject::connect(item, &QAction::triggered, owner, [&ctx] { openReadMe(ctx); });
}
