#include "transfer/TransferCommands.h"

#include "app/AppContext.h"
#include "app/MainWindow.h"
#include "app/QtOperator.h"
#include "app/SysMenus.h"
#include "transfer/MonitorWindow.h"
#include "serial/PortNames.h"
#include "transfer/DeviceFactory.h"
#include "transfer/ReceiveFile.h"
#include "transfer/SendFile.h"
#include "serial/SerialPort.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QThread>

namespace {
// How long the end of the program waits for a stopped transfer to let go of the port.
constexpr int kStopWaitMs = 5000;
} // namespace

TransferCommands::TransferCommands(AppContext &ctx) : QObject(ctx.first), m_ctx(ctx)
{
    m_monitor = new MonitorWindow(ctx.first);
    m_items = {ctx.first->menuItem(QStringLiteral("MnuFile_Manda")),
               ctx.first->menuItem(QStringLiteral("MnuFile_Ricevi"))};
    if (ctx.sysMenus) {
        m_items << ctx.sysMenus->menuItem(QStringLiteral("mnuFileSend"))
                << ctx.sysMenus->menuItem(QStringLiteral("mnuFileReceive"));
    }
    m_items.removeAll(nullptr);

    // The values a transfer reads while it runs follow the boxes on every change.
    MainWindow *first = ctx.first;
    connect(first->charDelay(), &QLineEdit::textChanged, this,
            [this](const QString &text) { m_snapshot.setCharDelay(text); });
    connect(first->header(), &QLineEdit::textChanged, this,
            [this](const QString &text) { m_snapshot.setHeader(text.toLocal8Bit()); });
    connect(first->footer(), &QLineEdit::textChanged, this,
            [this](const QString &text) { m_snapshot.setFooter(text.toLocal8Bit()); });
    takeStartValues();

    auto wire = [this](QAction *item, void (TransferCommands::*command)()) {
        if (item)
            connect(item, &QAction::triggered, this, command);
    };
    wire(first->menuItem(QStringLiteral("MnuFile_Manda")), &TransferCommands::sendFromFileMenu);
    wire(first->menuItem(QStringLiteral("MnuFile_Ricevi")), &TransferCommands::receiveFromFileMenu);
    if (ctx.sysMenus) {
        wire(ctx.sysMenus->menuItem(QStringLiteral("mnuFileSend")),
             &TransferCommands::sendSelected);
        wire(ctx.sysMenus->menuItem(QStringLiteral("mnuFileReceive")),
             &TransferCommands::receiveAtCursor);
    }

    connect(qApp, &QCoreApplication::aboutToQuit, this, &TransferCommands::stopAndWait);
}

TransferCommands::~TransferCommands()
{
    if (!m_thread.joinable())
        return;
    m_monitor->model().close();
    // The worker may be waiting for the window thread, which no longer answers: let it end
    // with the program rather than block the end.
    if (m_workerDone.load())
        m_thread.join();
    else
        m_thread.detach();
}

void TransferCommands::takeStartValues()
{
    MainWindow *first = m_ctx.first;
    TransferSnapshot::Values v;
    v.port = first->port()->currentText();
    v.settings = first->settings()->text();
    v.ascii = first->asciiMode();
    v.charDelay = first->charDelay()->text();
    v.header = first->header()->text().toLocal8Bit();
    v.footer = first->footer()->text().toLocal8Bit();
    v.folder = first->currentFolder();
    m_snapshot.setValues(v);
}

void TransferCommands::setItemsEnabled(bool enabled)
{
    for (QAction *item : std::as_const(m_items))
        item->setEnabled(enabled);
}

void TransferCommands::start(Job job, bool refreshFiles)
{
    if (m_thread.joinable())
        return;
    setItemsEnabled(false);
    takeStartValues();
    m_workerDone.store(false);
    Operator &op = *m_ctx.op;
    TransferMonitor &monitor = m_monitor->model();
    const ProgramFolder folder = m_ctx.folder;
    m_thread = std::thread([this, job = std::move(job), &op, &monitor, folder, refreshFiles] {
        {
            SerialPort port(op, DefaultDeviceFactory(folder));
            TransferContext c{op, port, monitor, m_snapshot, folder};
            job(c);
        }
        m_workerDone.store(true);
        QMetaObject::invokeMethod(
            this, [this, refreshFiles] { onWorkerDone(refreshFiles); }, Qt::QueuedConnection);
    });
}

void TransferCommands::onWorkerDone(bool refreshFiles)
{
    if (m_thread.joinable())
        m_thread.join();
    m_monitor->refresh();
    setItemsEnabled(true);
    if (refreshFiles)
        m_ctx.first->refreshFileList();
    Q_EMIT finished();
}

void TransferCommands::stopAndWait()
{
    if (!m_thread.joinable())
        return;
    m_monitor->model().close();
    QElapsedTimer waited;
    waited.start();
    // Events are handled meanwhile, so that a worker waiting for an answer is not stuck.
    while (!m_workerDone.load() && waited.elapsed() < kStopWaitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (m_workerDone.load()) {
        m_thread.join();
        setItemsEnabled(true);
    }
}

void TransferCommands::sendFromFileMenu()
{
    start([](TransferContext &c) { SendFile(c, QString(), false); }, false);
}

void TransferCommands::receiveFromFileMenu()
{
    start([](TransferContext &c) { ReceiveFile(c, QString()); }, true);
}

void TransferCommands::sendSelected()
{
    const QStringList paths = m_ctx.first->selectedPaths();
    if (paths.isEmpty())
        return;
    start(
        [paths](TransferContext &c) {
            for (qsizetype i = 0; i < paths.size(); ++i)
                SendFile(c, paths[i], i + 1 == paths.size());
        },
        false);
}

void TransferCommands::receiveAtCursor()
{
    const QListWidgetItem *item = m_ctx.first->file1()->currentItem();
    if (!item)
        return;
    const QString path = m_ctx.first->currentFolder() + QLatin1Char('/') + item->text();
    start([path](TransferContext &c) { ReceiveFile(c, path); }, true);
}

TransferCommands *installTransferCommands(AppContext &ctx)
{
    return new TransferCommands(ctx);
}
