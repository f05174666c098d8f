#include "app/QtOperator.h"
#include "core/ProgramFolder.h"
#include "transfer/MonitorModel.h"
#include "transfer/TransferRunner.h"
#include "transfer/LiveTransferValues.h"

#include <QApplication>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

// The transfer runner: a job on a worker of its own, its end reported on the window thread,
// the stop flag, and the end of the program while the worker waits, in a device call or for an
// answer of the operator.
class TestTransferRunner : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void runsTheJobOnItsWorker();
    void quitEndsAWorkerThatWaits_data();
    void quitEndsAWorkerThatWaits();
    void destructionStopsAndJoins();
};

namespace {

// Far longer than any test may take: a wait that ends did so because of the stop.
constexpr qint32 kLongWaitMs = 600000;

struct Fixture
{
    QTemporaryDir home;
    QtOperator op;
    std::shared_ptr<MonitorModel> monitor = std::make_shared<MonitorModel>();
    std::unique_ptr<TransferRunner> runner = std::make_unique<TransferRunner>(
        op, monitor, std::make_shared<LiveTransferValues>(),
        ProgramFolder(home.path(), QStringLiteral("dorvane")), DeviceFactory());
};

} // namespace

void TestTransferRunner::runsTheJobOnItsWorker()
{
    Fixture f;
    QSignalSpy finished(f.runner.get(), &TransferRunner::finished);
    QThread *ranOn = nullptr;
    bool stopSeen = true;
    // A stop asked for between runs is cleared by the next start.
    f.runner->requestStop();
    QVERIFY(f.runner->start([&](TransferContext &c) {
        ranOn = QThread::currentThread();
        stopSeen = c.stopRequested();
        return TransferResult::Done;
    }));
    QVERIFY(f.runner->running());
    QVERIFY(!f.runner->start([](TransferContext &) { return TransferResult::Failed; }));
    QVERIFY(finished.wait(10000));
    // finished() comes after the join: what the job wrote is safe to read.
    QVERIFY(!f.runner->running());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].value<TransferResult>(), TransferResult::Done);
    QVERIFY(ranOn && ranOn != QThread::currentThread());
    QVERIFY(!stopSeen);
}

void TestTransferRunner::quitEndsAWorkerThatWaits_data()
{
    QTest::addColumn<bool>("asks");
    QTest::newRow("inside a long wait of the port") << false;
    QTest::newRow("with a question on the screen") << true;
}

void TestTransferRunner::quitEndsAWorkerThatWaits()
{
    QFETCH(bool, asks);
    Fixture f;
    std::atomic<bool> waiting{false};
    Operator::Answer answer = Operator::Answer::Yes;
    bool stopSeen = false;
    QVERIFY(f.runner->start([&](TransferContext &c) {
        if (asks) {
            answer = c.op.ask(QStringLiteral("Restart?"), QString(), Operator::Icon::Question,
                              Operator::Answer::Yes);
        }
        waiting = true;
        c.port.DelayMs(kLongWaitMs);
        stopSeen = c.stopRequested();
        return stopSeen ? TransferResult::Stopped : TransferResult::Done;
    }));

    // What the window program does when it ends.
    bool quitDone = false;
    bool ended = false;
    auto quit = [&] {
        f.op.refuseQuestions();
        ended = f.runner->stopAndWait(std::chrono::seconds(5));
        quitDone = true;
    };
    if (asks) {
        // The program ends while the question is shown, from inside the dialog's own loop.
        QEventLoop loop;
        QTimer look;
        look.setInterval(10);
        connect(&look, &QTimer::timeout, &loop, [&] {
            if (!QApplication::activeModalWidget())
                return;
            look.stop();
            quit();
            loop.quit();
        });
        look.start();
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(waiting.load(), 10000);
        quit();
    }
    QVERIFY(quitDone);
    QVERIFY(ended);
    QVERIFY(!f.runner->running());
    QVERIFY(stopSeen);
    QCOMPARE(answer, asks ? Operator::Answer::Cancel : Operator::Answer::Yes);
    QVERIFY(!QApplication::activeModalWidget());
}

void TestTransferRunner::destructionStopsAndJoins()
{
    auto ended = std::make_shared<std::atomic<bool>>(false);
    Fixture f;
    const std::weak_ptr<MonitorModel> monitor = f.monitor;
    QVERIFY(f.runner->start([ended](TransferContext &c) {
        c.monitor.ShowMonitor(QStringLiteral("Serial dialog <--> sending: x"));
        c.port.DelayMs(kLongWaitMs);
        // The monitor is still there, although its owner let go of it.
        c.monitor.HideMonitor();
        ended->store(true);
        return TransferResult::Stopped;
    }));
    QTRY_VERIFY_WITH_TIMEOUT(f.monitor->MonitorVisible(), 10000);
    f.monitor.reset();
    QVERIFY(!monitor.expired());
    f.runner.reset();
    QVERIFY(ended->load());
    QVERIFY(monitor.expired());
}

QTEST_MAIN(TestTransferRunner)
#include "tst_transferrunner.moc"
