#include "ppr/PprCommands.h"

#include "shell/AppContext.h"
#include "shell/Shell.h"

#include "core/Operator.h"
#include "core/PortUse.h"
#include "ppr/JobRun.h"
#include "ppr/PprState.h"
#include "ppr/TextEditor.h"
#include "ppr/ValueForm.h"
#include "transfer/MonitorWindow.h"
#include "transfer/TransferCommands.h"

#include <QAction>
#include <QMenu>
#include <QProcess>

PprCommands::PprCommands(AppContext &ctx, TransferCommands *transfers)
    : QObject(ctx.shell->dialogParent()), m_ctx(ctx), m_transfers(transfers),
      m_state(std::make_shared<PprState>())
{
    Shell *shell = ctx.shell;
    m_active = shell->menuItem(QStringLiteral("mnuPPRactivo"));
    m_keepValues = shell->menuItem(QStringLiteral("mnuPPRautovalue"));

    m_form = new ValueForm(*m_state, *ctx.op, shell->dialogParent());
    m_form->setKeepValues([this] { return m_keepValues && m_keepValues->isChecked(); });

    auto wire = [this, shell](const char *name, auto command) {
        if (QAction *item = shell->menuItem(QString::fromLatin1(name)))
            connect(item, &QAction::triggered, this, command);
    };
    wire("mnuPPRcabezero", [this] { editTemplate(TemplateKind::Header); });
    wire("mnuPPRprincipal", [this] { editTemplate(TemplateKind::Main); });
    wire("mnuPPRcadena", [this] { editTemplate(TemplateKind::Chain); });
    wire("mnuPPRactivo", [this] { toggleActive(); });
    if (QAction *menu = shell->menuItem(QStringLiteral("mnuPPR")); menu && menu->menu())
        connect(menu->menu(), &QMenu::aboutToShow, this, &PprCommands::onMenuAboutToShow);

    if (m_transfers)
        connect(m_transfers, &TransferCommands::jobFinished, this, &PprCommands::onRunEnded);
    if (ctx.portUse)
        connect(ctx.portUse, &PortUse::changed, this, &PprCommands::updateItems);
    updateItems();
}

PprCommands::~PprCommands()
{
    // The form works on the state; it goes first. The run's worker holds its own share.
    delete m_form.data();
}

ValueForm *PprCommands::form() const
{
    return m_form;
}

bool PprCommands::activeMark() const
{
    return m_active && m_active->isChecked();
}

void PprCommands::editTemplate(TemplateKind kind)
{
    Operator &op = *m_ctx.op;
    const std::optional<QString> path = prepareTemplateForEdit(m_ctx.folder, kind, op);
    if (!path)
        return;
    const EditorResolution editor =
        resolveTextEditor(m_ctx.settings, *path, XdgFolders::fromEnvironment());
    if (!editor.call) {
        op.tell(editor.error, QString(), Operator::Icon::Critical);
        return;
    }
    // Started with an argument list, never through a shell, and not waited for.
    if (!QProcess::startDetached(editor.call->program, editor.call->arguments,
                                 m_ctx.folder.home())) {
        op.tell(QStringLiteral("The text editor %1 could not be started to open %2.")
                    .arg(editor.call->program, *path),
                QString(), Operator::Icon::Critical);
    }
}

void PprCommands::toggleActive()
{
    // The item is checkable: its mark has already changed with the click.
    if (activeMark())
        switchOn();
    else
        switchOff();
}

void PprCommands::switchOn()
{
    if (m_keepValues)
        m_keepValues->setChecked(false);
    m_form->stopJobs();
    if (m_running || !m_transfers || (m_ctx.portUse && m_ctx.portUse->transferRunning())) {
        // The item is disabled then; a click that still comes finds the port taken.
        m_active->setChecked(false);
        return;
    }
    m_form->ClearValueForm();
    if (!m_state->start(m_ctx.folder, *m_ctx.op)) {
        m_active->setChecked(false); // the operator has been told why
        return;
    }
    const std::shared_ptr<PprState> state = m_state;
    const bool started =
        m_transfers->startJob([state](TransferContext &c) { return RunJobs(c, state->jobQueue()); },
                              // The stop flag alone does not wake a run that waits for a job.
                              [state] { state->jobQueue().requestStop(); });
    if (!started) {
        m_active->setChecked(false);
        return;
    }
    m_running = true;
    // The send and receive items follow (their owner watches who holds the port).
    if (m_ctx.portUse)
        m_ctx.portUse->setPprActive(true);
    updateItems();
    if (m_form->build(m_ctx.folder))
        m_form->startJobs();
}

void PprCommands::switchOff()
{
    m_active->setChecked(false);
    m_form->stopJobs();
    if (m_running && m_transfers) {
        m_transfers->monitor()->model().HideMonitor();
        m_transfers->stopJob();
    }
    updateItems();
}

void PprCommands::onRunEnded(TransferResult result)
{
    if (!m_running)
        return;
    m_running = false;
    // However the run ended, PPR mode is off.
    m_active->setChecked(false);
    m_form->stopJobs();
    if (m_ctx.portUse)
        m_ctx.portUse->setPprActive(false);
    updateItems();
    m_ctx.shell->dialogParent()->activateWindow();
    Q_EMIT runEnded(result);
}

void PprCommands::onMenuAboutToShow()
{
    if (!m_keepValues)
        return;
    if (!activeMark())
        m_keepValues->setChecked(false);
    m_keepValues->setEnabled(activeMark());
}

void PprCommands::updateItems()
{
    if (!m_active)
        return;
    const bool transfer = m_ctx.portUse && m_ctx.portUse->transferRunning();
    // Usable to switch on while nothing holds the port, and to switch off while the mode is on;
    // not while a switched-off run is still letting the port go.
    m_active->setEnabled(m_running ? activeMark() : !transfer);
}

PprCommands *installPprCommands(AppContext &ctx, TransferCommands *transfers)
{
    return new PprCommands(ctx, transfers);
}
