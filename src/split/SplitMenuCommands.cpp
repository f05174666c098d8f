/*
 * Wires the two split menu items to SplitFile. Each trigger builds a fresh environment from the
 * shell, so the output and dialog folders are the folder the shell shows at that moment. The
 * operator and busy indicator are captured by reference at install time and used on every later
 * trigger.
 */
#include "split/SplitMenuCommands.h"

#include "core/Operator.h"
#include "shell/AppContext.h"
#include "shell/Shell.h"
#include "split/SplitFile.h"

#include <QAction>
#include <QWidget>

namespace {

SplitEnvironment environment(AppContext &ctx, Operator &op, BusyIndicator &busy)
{
    Shell *shell = ctx.shell;
    // Aggregate order is op, messages, busy, outputFolder, dialogFolder, refreshFileList; every
    // later field keeps its default.
    return SplitEnvironment{
        op, ctx.messages, busy, shell->currentFolder(), shell->currentFolder(), [shell] {
            shell->refreshFileList();
        }};
}

} // namespace

void installSplitMenuCommands(AppContext &ctx, Operator &op, BusyIndicator &busy)
{
    QObject *owner = ctx.shell->dialogParent();
    // A menu item the shell does not have is skipped without a message.
    if (QAction *item = ctx.shell->menuItem(QStringLiteral("MnuFile_SepareNUM"))) {
        QObject::connect(item, &QAction::triggered, owner,
                         [&ctx, &op, &busy] { SplitFile(QString(), environment(ctx, op, busy)); });
    }
    if (QAction *item = ctx.shell->contextItem(QStringLiteral("mnuFileNUMsepare"))) {
        QObject::connect(item, &QAction::triggered, owner, [&ctx, &op, &busy] {
            // Only with exactly one file selected; the file list is read again in any case.
            const QStringList selected = ctx.shell->selectedPaths();
            if (selected.size() == 1)
                SplitFile(selected.constFirst(), environment(ctx, op, busy));
            ctx.shell->refreshFileList();
        });
    }
}

// Dereferences the context's operator and busy indicator, so both must be set before this call.
void installSplitMenuCommands(AppContext &ctx)
{
    installSplitMenuCommands(ctx, *ctx.op, *ctx.busy);
}
