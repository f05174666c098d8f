#include "split/SplitMenuCommands.h"

#include "app/AppContext.h"
#include "app/MainWindow.h"
#include "app/SysMenus.h"
#include "core/Operator.h"
#include "split/SplitFile.h"

#include <QAction>

namespace {

SplitEnvironment environment(AppContext &ctx, Operator &op, BusyIndicator &busy)
{
    MainWindow *first = ctx.first;
    return SplitEnvironment{
        op, ctx.messages, busy, first->currentFolder(), first->currentFolder(), [first] {
            first->refreshFileList();
        }};
}

} // namespace

void installSplitMenuCommands(AppContext &ctx, Operator &op, BusyIndicator &busy)
{
    if (QAction *item = ctx.first->menuItem(QStringLiteral("MnuFile_SepareNUM"))) {
        QObject::connect(item, &QAction::triggered, ctx.first,
                         [&ctx, &op, &busy] { SplitFile(QString(), environment(ctx, op, busy)); });
    }
    if (!ctx.sysMenus)
        return;
    if (QAction *item = ctx.sysMenus->menuItem(QStringLiteral("mnuFileNUMsepare"))) {
        QObject::connect(item, &QAction::triggered, ctx.first, [&ctx, &op, &busy] {
            // Only with exactly one file selected; the file list is read again in any case.
            const QStringList selected = ctx.first->selectedPaths();
            if (selected.size() == 1)
                SplitFile(selected.constFirst(), environment(ctx, op, busy));
            ctx.first->refreshFileList();
        });
    }
}

void installSplitMenuCommands(AppContext &ctx)
{
    installSplitMenuCommands(ctx, *ctx.op, *ctx.busy);
}
