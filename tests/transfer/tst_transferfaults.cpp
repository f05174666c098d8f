#include "support/AppFixture.h"
#include "support/DialogCloser.h"
#include "support/SimProcess.h"
#include "support/TestFiles.h"
#include "transfer/MonitorWindow.h"
#include "transfer/TransferCommands.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// A device server that vanishes in the middle of a transfer started from the window: the
// operator is told, the port is released, the monitor is hidden, the menus come back, and the
// program neither hangs nor loses the file it had.
class TestTransferFaults : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void deviceServerVanishes_data();
    void deviceServerVanishes();
};

namespace {

QByteArray longProgram()
{
    QByteArray program("%\r\nO4000\r\n");
    for (int i = 0; i < 4000; ++i)
        program += "N" + QByteArray::number(i) + " G1 X" + QByteArray::number(i % 97) + "\r\n";
    return program + "M30\r\n%\r\n";
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

void TestTransferFaults::deviceServerVanishes_data()
{
    QTest::addColumn<bool>("send");
    QTest::newRow("send") << true;
    QTest::newRow("receive") << false;
}

void TestTransferFaults::deviceServerVanishes()
{
    QFETCH(bool, send);
    AppFixture app(false);
    const QTemporaryDir &home = app.home;
    const QString program = home.filePath("P.NUM");
    put(program, longProgram());
    const QString target = home.filePath("T.NUM");
    put(target, "old target\r\n");

    // A line paced at 9600 baud: the transfer takes several seconds, time to pull the plug.
    QStringList options{"--baud", "9600"};
    if (!send)
        options << "--send-file" << program;
    SimProcess sim(home.path(), options);
    QVERIFY2(sim.isUp(), sim.failure());

    app.build();
    app.withOperator();
    MainWindow *mainWindow = app.mainWindow;
    SysMenus &sysMenus = app.sysMenus;
    PortUse &portUse = app.portUse;
    auto *commands = new TransferCommands(app.ctx);
    mainWindow->port()->setEditText(sim.url());
    mainWindow->settings()->setText(QStringLiteral("9600,8,N,1"));
    mainWindow->setCurrentFolder(home.path());
    mainWindow->refreshFileList();
    const QString name = send ? QStringLiteral("P.NUM") : QStringLiteral("T.NUM");
    const QList<QListWidgetItem *> items = mainWindow->file1()->findItems(name, Qt::MatchExactly);
    QCOMPARE(items.size(), 1);
    mainWindow->file1()->setCurrentItem(items.first());
    items.first()->setSelected(true);

    DialogCloser closer;
    QSignalSpy finished(commands, &TransferCommands::finished);
    sysMenus.menuItem(send ? QStringLiteral("mnuFileSend") : QStringLiteral("mnuFileReceive"))
        ->trigger();
    QVERIFY(portUse.transferRunning());
    MonitorModel &monitor = commands->monitor()->model();
    QTRY_VERIFY_WITH_TIMEOUT((send ? monitor.snapshot().txCount : monitor.snapshot().rxCount) > 200,
                             20000);
    QVERIFY(finished.isEmpty());

    sim.kill();
    QVERIFY(finished.wait(15000));

    // Told, with the port's name, that the connection is gone; nothing else.
    const QString portName = QStringLiteral("COM") + sim.url() + QLatin1Char(':');
    QVERIFY2(closer.seen().size() == 1 &&
                 closer.seen().first().startsWith(QStringLiteral("Connection to ") + portName +
                                                  QStringLiteral(" lost")),
             qPrintable(closer.seen().join(" | ")));
    QVERIFY(!commands->runner().running());
    QVERIFY(!commands->monitor()->isVisible());
    QVERIFY(!portUse.transferRunning());
    for (const char *item : {"MnuFile_Manda", "MnuFile_Ricevi"})
        QVERIFY(mainWindow->menuItem(QString::fromLatin1(item))->isEnabled());
    for (const char *item : {"mnuFileSend", "mnuFileReceive"})
        QVERIFY(sysMenus.menuItem(QString::fromLatin1(item))->isEnabled());
    // A reception cut short never replaces the target.
    QCOMPARE(readFile(target), QByteArray("old target\r\n"));

    // The port is free again: the next transfer to a server that is there runs to its end.
    SimProcess again(home.path(), {});
    QVERIFY2(again.isUp(), again.failure());
    mainWindow->port()->setEditText(again.url());
    mainWindow->settings()->setText(QStringLiteral("115200,8,N,1"));
    const QByteArray small("%\r\nO1\r\nM30\r\n%\r\n");
    put(program, small);
    mainWindow->file1()->clearSelection();
    mainWindow->file1()->findItems(QStringLiteral("P.NUM"), Qt::MatchExactly).first()->setSelected(true);
    sysMenus.menuItem(QStringLiteral("mnuFileSend"))->trigger();
    QVERIFY(finished.wait(15000));
    QCOMPARE(closer.seen().size(), 1);
}

QTEST_MAIN(TestTransferFaults)
#include "tst_transferfaults.moc"
