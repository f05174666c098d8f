#include "transfer/TransferCommands.h"

#include "core/Operator.h"
#include "core/PortUse.h"
#include "serial/PortNames.h"
#include "serial/SerialPort.h"
#include "shell/AppContext.h"
#include "shell/Shell.h"
#include "transfer/DeviceFactory.h"
#include "transfer/LineOptionsWindow.h"
#include "transfer/MonitorWindow.h"
#include "transfer/ReceiveFile.h"
#include "transfer/SendFile.h"
#include "transfer/TransferEnd.h"

#include <QAction>
#include <QCoreApplication>

TransferCommands::TransferCommands(AppContext &ctx)
    : QObject(ctx.shell->dialogParent()), m_ctx(ctx),
      m_snapshot(std::make_shared<LiveTransferValues>())
{
    Shell &shell = *ctx.shell;
    m_monitor = new MonitorWindow(shell.dialogParent());
    m_runner = std::make_unique<TransferRunner>(*ctx.op, m_monitor->sharedModel(), m_snapshot,
                                                ctx.folder, defaultDeviceFactory(ctx.folder));
    connect(m_runner.get(), &TransferRunner::finished, this, &TransferCommands::onFinished);
    // The monitor's Close stops the whole run: nothing but the next start clears the flag.
    m_monitor->model().setStopRequest(m_runner->stopRequest());

    m_items = {shell.menuItem(QStringLiteral("MnuFile_Manda")),
               shell.menuItem(QStringLiteral("MnuFile_Ricevi")),
               shell.contextItem(QStringLiteral("mnuFileSend")),
               shell.contextItem(QStringLiteral("mnuFileReceive"))};
    m_items.removeAll(nullptr);
    // The one owner of these four items: usable exactly while nothing holds the port (a send or
    // a receive of its own, or PPR mode's run).
    Q_ASSERT(ctx.portUse);
    connect(ctx.portUse, &PortUse::changed, this, &TransferCommands::showPortUse);
    showPortUse();

    // The values a transfer reads while it runs follow the boxes on every change; the port and
    // the settings only while PPR mode's run is on (it opens the port at its first job, with the
    // boxes as they are then).
    takeStartValues();
    connect(&shell.events(), &ShellEvents::linePanelChanged, this, [this] {
        const LinePanel panel = m_ctx.shell->linePanel();
        m_snapshot->setCharDelay(panel.charDelay);
        m_snapshot->setHeader(panel.header.toLocal8Bit());
        m_snapshot->setFooter(panel.footer.toLocal8Bit());
        if (m_jobRunning) {
            m_snapshot->setPort(panel.port);
            m_snapshot->setSettings(panel.settings);
        }
    });

    auto wire = [this](QAction *item, void (TransferCommands::*command)()) {
        if (item)
            connect(item, &QAction::triggered, this, command);
    };
    wire(shell.menuItem(QStringLiteral("MnuFile_Manda")), &TransferCommands::sendFromFileMenu);
    wire(shell.menuItem(QStringLiteral("MnuFile_Ricevi")), &TransferCommands::receiveFromFileMenu);
    // The line options: the next transfer reads what the dialog stored.
    auto *lineOptions = new LineOptionsWindow(ctx.settings, *ctx.op, shell.dialogParent());
    if (QAction *item = shell.menuItem(QStringLiteral("MnuFile_LineOptions")))
        connect(item, &QAction::triggered, lineOptions, &LineOptionsWindow::showOptions);
    wire(shell.contextItem(QStringLiteral("mnuFileSend")), &TransferCommands::sendSelected);
    wire(shell.contextItem(QStringLiteral("mnuFileReceive")), &TransferCommands::receiveAtCursor);

    connect(qApp, &QCoreApplication::aboutToQuit, this, &TransferCommands::quit);
}

TransferCommands::~TransferCommands()
{
    m_monitor->model().setStopRequest({});
    if (m_onStop)
        m_onStop();
    // Nobody answers the worker's questions any more: it must not wait for them.
    if (m_runner->running())
        m_ctx.refuseQuestions();
    m_runner.reset(); // stops and joins the worker
}

void TransferCommands::takeStartValues()
{
    const LinePanel panel = m_ctx.shell->linePanel();
    LiveTransferValues::Values v;
    v.port = panel.port;
    v.settings = panel.settings;
    v.ascii = panel.ascii;
    v.charDelay = panel.charDelay;
    v.header = panel.header.toLocal8Bit();
    v.footer = panel.footer.toLocal8Bit();
    v.folder = m_ctx.shell->currentFolder();
    setLineHabits(v, readLineHabits(m_ctx.settings));
    m_snapshot->setValues(v);
}

void TransferCommands::showPortUse()
{
    for (QAction *item : std::as_const(m_items))
        item->setEnabled(m_ctx.portUse->idle());
}

void TransferCommands::setItemsEnabled(bool enabled)
{
    m_ctx.portUse->setTransferRunning(!enabled);
    // Also when the use did not change: an item enabled by hand gets the rule back.
    showPortUse();
}

void TransferCommands::start(TransferJob job, bool refreshFiles)
{
    if (m_runner->running())
        return;
    takeStartValues();
    m_refreshFiles = refreshFiles;
    m_showingsAtStart = m_monitor->model().showings();
    m_monitor->model().startRun();
    if (m_runner->start(std::move(job)))
        setItemsEnabled(false);
}

void TransferCommands::showEnd(TransferResult result)
{
    const MonitorModel::RunFigures figures = m_monitor->model().runFigures();
    // A transfer that never reached the line was told by its own message (a refused setting, a
    // port that does not open), or changed nothing (a cancelled dialog).
    if (!figures.shown) {
        if (result == TransferResult::Failed)
            m_ctx.shell->setTransferEnd(QStringLiteral("0 bytes: failed before the line was open"));
        return;
    }
    const QString caption = m_monitor->model().snapshot().caption;
    TransferEnd end;
    end.result = result;
    end.receiving = caption.startsWith(QStringLiteral("Serial dialog <--> receiving: "));
    end.bytes = figures.bytes;
    end.ms = figures.ms;
    end.file = caption.section(QStringLiteral(": "), 1);
    end.receptionData = m_ctx.folder.path(QStringLiteral("Temp.bin"));
    end.stoppedBy = QStringLiteral("Close");
    end.notes = figures.notes;
    m_ctx.shell->setTransferEnd(end.text());
}

void TransferCommands::onFinished(TransferResult result)
{
    m_monitor->refresh();
    if (m_jobRunning) {
        showEnd(result);
        m_jobRunning = false;
        m_onStop = {};
        m_monitor->model().setStopRequest(m_runner->stopRequest());
        Q_EMIT jobFinished(result);
        return;
    }
    setItemsEnabled(true);
    showEnd(result);
    // Re-read only after a reception that ran (it showed the monitor): a cancelled dialog or
    // a failed check changed no file.
    if (m_refreshFiles && m_monitor->model().showings() != m_showingsAtStart)
        m_ctx.shell->refreshFileList();
    Q_EMIT finished();
}

void TransferCommands::quit()
{
    if (!m_runner->running())
        return;
    m_ctx.refuseQuestions();
    if (m_onStop)
        m_onStop();
    m_runner->stopAndWait(kStopWait);
}

bool TransferCommands::startJob(TransferJob job, std::function<void()> onStop)
{
    if (m_runner->running())
        return false;
    takeStartValues();
    m_monitor->model().startRun();
    if (!m_runner->start(std::move(job)))
        return false;
    m_jobRunning = true;
    m_onStop = std::move(onStop);
    // The monitor's Close stops the job the same way.
    m_monitor->model().setStopRequest([this] { stopJob(); });
    return true;
}

void TransferCommands::stopJob()
{
    if (!m_jobRunning)
        return;
    if (m_onStop)
        m_onStop();
    m_runner->requestStop();
}

void TransferCommands::sendFromFileMenu()
{
    start([](TransferContext &c) { return SendFile(c, QString(), false); }, false);
}

void TransferCommands::receiveFromFileMenu()
{
    start([](TransferContext &c) { return ReceiveFile(c, QString()); }, true);
}

void TransferCommands::sendSelected()
{
    const QStringList paths = m_ctx.shell->selectedPaths();
    if (paths.isEmpty())
        return;
    start([paths](TransferContext &c) { return SendFiles(c, paths, true); }, false);
}

void TransferCommands::receiveAtCursor()
{
    const QString path = m_ctx.shell->cursorPath();
    if (path.isEmpty())
        return;
    start([path](TransferContext &c) { return ReceiveFile(c, path); }, true);
}

TransferCommands *installTransferCommands(AppContext &ctx)
{
    return new TransferCommands(ctx);
}
