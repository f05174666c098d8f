#include "core/ProgramFolder.h"
#include "serial/LineSettings.h"
#include "serial/SerialPort.h"
#include "sim/SimulatedControl.h"
#include "support/HoldingLine.h"
#include "support/RecordingMonitor.h"
#include "support/ScopedThread.h"
#include "support/ScriptedOperator.h"
#include "support/TransferBench.h"
#include "transfer/LineGate.h"
#include "transfer/LineHabits.h"
#include "transfer/LiveTransferValues.h"
#include "transfer/ReceiveFile.h"
#include "transfer/ReceptionTempFile.h"
#include "transfer/SendFile.h"
#include "transfer/TransferMonitor.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

Q_DECLARE_METATYPE(LineHabits)

// Send and receive run by the engine against the simulated control in the program: every
// step of the transfers, the CTS gate, Close, the footer and the replacement of the target.
class TestTransfers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void send_data();
    void send();
    void sendFooterOnceAfterThreeFiles();
    void sendWaitsForCts_data();
    void sendWaitsForCts();
    void sendResumesAsSoonAsCtsComesBack_data();
    void sendResumesAsSoonAsCtsComesBack();
    void sendRetriesACharacterWhoseWriteTimedOut();
    void sendStoppedByClose();
    void sendWithLineHabits_data();
    void sendWithLineHabits();
    void sendStartingOnXonStoppedByClose();
    void sendStartsOnAnXonSentAfterTheOpen();
    void sendFilesEndAtTheFirstFileNotDone_data();
    void sendFilesEndAtTheFirstFileNotDone();
    void sendFooterPassesTheGate();
    void sendFooterCutShortIsTold();
    void sendWaitsUntilTheLineTookEverything_data();
    void sendWaitsUntilTheLineTookEverything();
    void sendEndsCleanly_data();
    void sendEndsCleanly();
    void portRefusedSaysWhatToDo_data();
    void portRefusedSaysWhatToDo();
    void receive_data();
    void receive();
    void receiveEndsWhereTheProgramCloses_data();
    void receiveEndsWhereTheProgramCloses();
    void receiveWaitsForTheClosingPercent_data();
    void receiveWaitsForTheClosingPercent();
    void receiveDialogCancelledChangesNothing();
    void receiveWithBytesDroppedKeepsTarget();
    void collectReceptionAnswersForItsOwnDrops();
    void collectReceptionWritesEveryLineAtOnce();
    void receiveStoppedByCloseLeavesTarget();
    void receiveKeepsOldTargetWhenItCannotBeReplaced_data();
    void receiveKeepsOldTargetWhenItCannotBeReplaced();
    void receiveWithoutTemporaryFile_data();
    void receiveWithoutTemporaryFile();
};

namespace {

// Passes everything to the simulated control's device, but lets every third write time out.
class TimingOutDevice : public SimulatedDevice
{
public:
    using SimulatedDevice::SimulatedDevice;
    qint64 write(const QByteArray &data) override
    {
        if (++m_writes % 3 == 0)
            return 0;
        return SimulatedDevice::write(data);
    }

private:
    int m_writes = 0;
};

// The simulated control's device, lost the moment the footer (DC3) is written.
class LostAtFooterDevice : public SimulatedDevice
{
public:
    using SimulatedDevice::SimulatedDevice;
    qint64 write(const QByteArray &data) override
    {
        if (data.contains('\x13'))
            m_lost = true;
        return m_lost ? -1 : SimulatedDevice::write(data);
    }
    bool gone() const override { return m_lost; }
    QString lastErrorText() const override { return QStringLiteral("cable cut"); }

private:
    bool m_lost = false;
};

// The simulated control's device, as one that had to drop incoming bytes nobody read in time
// (a UART's overrun, a device server's full receive buffer) once data has come.
class OverrunningDevice : public SimulatedDevice
{
public:
    using SimulatedDevice::SimulatedDevice;
    QByteArray read(int maxBytes) override
    {
        QByteArray data = SimulatedDevice::read(maxBytes);
        if (!data.isEmpty())
            m_dropped = 7;
        return data;
    }
    qint64 overrunBytes() const override { return m_dropped; }

private:
    qint64 m_dropped = 0;
};

// One transfer's world: a temporary program folder, the control, the driver, the monitor and
// the stop flag (the monitor's Close).
// A device the user may not open, as a tty whose group the user is not in.
class ForbiddenDevice : public SimulatedDevice
{
public:
    using SimulatedDevice::SimulatedDevice;
    DeviceError open() override { return DeviceError::AccessDenied; }
    QString openFailureText() const override { return QStringLiteral("Join group dialout."); }
};

struct Bench : TransferBench<>
{
    enum class Line
    {
        Forbidden,
        Simulated,
        TimingOut,
        LostAtFooter,
        Holding,
        Overrunning
    };

    explicit Bench(SimulatedControlOptions options = {}, Line kind = Line::Simulated)
        : TransferBench(
              [this, kind](const QString &name) -> std::unique_ptr<SerialDevice> {
                  if (name != QLatin1String("COMsim:"))
                      return nullptr;
                  switch (kind) {
                  case Line::TimingOut:
                      return std::make_unique<TimingOutDevice>(control);
                  case Line::LostAtFooter:
                      return std::make_unique<LostAtFooterDevice>(control);
                  case Line::Holding:
                      return std::make_unique<HoldingLine>(held);
                  case Line::Overrunning:
                      return std::make_unique<OverrunningDevice>(control);
                  case Line::Forbidden:
                      return std::make_unique<ForbiddenDevice>(control);
                  case Line::Simulated:
                      break;
                  }
                  return std::make_unique<SimulatedDevice>(control);
              },
              QStringLiteral("sim"), QStringLiteral("115200,8,N,1")),
          control(std::make_shared<SimulatedControl>(options))
    {
    }

    QString file(const QString &name, const QByteArray &content)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return path;
    }
    // The line opened for a reception as the transfers open it, DTR and RTS raised, the
    // monitor shown; false when it does not open.
    bool openForReception(TransferContext &c)
    {
        const std::optional<LineSettings> line =
            CheckLineSettings(op, QStringLiteral("sim"), QStringLiteral("115200,8,N,1"));
        if (!line || !c.port.OpenPort(line->PortName, line->DcbText))
            return false;
        c.port.RaiseLines();
        c.monitor.ShowMonitor(QString());
        return true;
    }
    QByteArray read(const QString &name) const
    {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    std::shared_ptr<SimulatedControl> control;
    // A UART held back by CTS in handshake P: what it was given reaches the control only once
    // the test lets it go, and CTS reads off until then.
    std::shared_ptr<LineState> held = [] {
        auto s = std::make_shared<LineState>();
        s->holding = true;
        s->ctsOffWhileHolding = true;
        return s;
    }();
};

// Waits, briefly and boundedly, for a condition another thread brings about.
bool waitFor(const std::function<bool()> &condition)
{
    for (int i = 0; i < 2000 && !condition(); ++i)
        QTest::qSleep(10);
    return condition();
}

// A send on a worker of its own: stopped through the bench's stop flag (and stop, when given)
// and joined when the test ends, also after a failed check.
struct BackgroundSend
{
    BackgroundSend(Bench &b, const QString &path, bool footer, std::function<void()> stop = {})
        : worker(
              [this, &b, path, footer] {
                  TransferContext c = b.context();
                  result = SendFile(c, path, footer);
                  ended = true;
              },
              [&b, stop] {
                  b.stop.request();
                  if (stop)
                      stop();
              })
    {
    }

    std::atomic<bool> ended{false};
    std::atomic<TransferResult> result{TransferResult::Failed};
    ScopedThread worker; // last: the flags exist before the worker starts
};
} // namespace

void TestTransfers::send_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("ascii");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("charDelay");
    QTest::addColumn<bool>("footer");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QList<QByteArray>>("log");

    const QByteArray dc3(1, '\x13');
    const QByteArray abc("A\r\nBB\r\nCCC\r\n");
    using Lines = QList<QByteArray>;
    const QString cts = QStringLiteral("115200,8,N,1");
    QTest::newRow("three lines, count 12")
        << abc << true << cts << "0" << false << abc << Lines{"A", "BB", "CCC"};
    QTest::newRow("footer after the lines")
        << abc << true << cts << "0" << true << abc + dc3 << Lines{"A", "BB", "CCC"};
    QTest::newRow("last line without end") << QByteArray("A\r\nBB") << true << cts << "0" << false
                                           << QByteArray("A\r\nBB\r\n") << Lines{"A", "BB"};
    QTest::newRow("LF-only file is one line") << QByteArray("A\nB\n") << true << cts << "0" << false
                                              << QByteArray("A\nB\n\r\n") << Lines{"A\nB\n"};
    QTest::newRow("delay not a number")
        << abc << true << cts << "fast" << false << abc << Lines{"A", "BB", "CCC"};
    QTest::newRow("delay of 1 ms")
        << abc << true << cts << "1" << false << abc << Lines{"A", "BB", "CCC"};
    QTest::newRow("empty file sends only the footer")
        << QByteArray() << true << cts << "0" << true << dc3 << Lines{};
    const QByteArray binary("\0\x13\r\n\xff\0", 6);
    QTest::newRow("binary with zero bytes, no footer")
        << binary << false << cts << "0" << true << binary << Lines{};
    QTest::newRow("handshake N, lines whole")
        << abc << true << cts + ",N"
        << "0" << true << abc + dc3 << Lines{"A", "BB", "CCC"};
    QTest::newRow("handshake P") << abc << true << cts + ",P"
                                 << "0" << false << abc << Lines{"A", "BB", "CCC"};
    QTest::newRow("handshake N, binary in blocks")
        << QByteArray(1000, '\0') << false << cts + ",N"
        << "0" << false << QByteArray(1000, '\0') << Lines{};
}

void TestTransfers::send()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, ascii);
    QFETCH(QString, settings);
    QFETCH(QString, charDelay);
    QFETCH(bool, footer);
    QFETCH(QByteArray, line);
    QFETCH(QList<QByteArray>, log);

    Bench b;
    b.snapshot.setAscii(ascii);
    b.snapshot.setSettings(settings);
    b.snapshot.setCharDelay(charDelay);
    const QString path = b.file("P.NUM", file);
    TransferContext c = b.context();
    QCOMPARE(SendFile(c, path, footer), TransferResult::Done);

    QCOMPARE(b.control->received(), line);
    QCOMPARE(b.monitor.tx.load(), qint64(line.size() - (footer && ascii ? 1 : 0)));
    QCOMPARE(b.monitor.log, log);
    QCOMPARE(b.monitor.caption, "Serial dialog <--> sending: " + path);
    QVERIFY(!b.monitor.visible);
    QCOMPARE(b.monitor.cts().last(), QString());
    QVERIFY(!b.port.PortIsOpen());
    QVERIFY(b.op.messages().isEmpty());
}

void TestTransfers::sendFooterOnceAfterThreeFiles()
{
    Bench b;
    TransferContext c = b.context();
    const QStringList files = {b.file("1.NUM", "O1\r\n"), b.file("2.NUM", "O2\r\n"),
                               b.file("3.NUM", "O3\r\n")};
    QCOMPARE(SendFiles(c, files, true), TransferResult::Done);
    QCOMPARE(b.control->received(), QByteArray("O1\r\nO2\r\nO3\r\n\x13"));
    QCOMPARE(b.monitor.shown, 3);
}

void TestTransfers::sendWaitsForCts_data()
{
    QTest::addColumn<qint64>("holdAfter"); // characters sent before CTS drops; 0: off at start
    QTest::newRow("CTS off at the start") << qint64(0);
    QTest::newRow("CTS dropping after a line") << qint64(3);
    QTest::newRow("CTS dropping inside a line") << qint64(5);
}

void TestTransfers::sendResumesAsSoonAsCtsComesBack_data()
{
    // How long after the send first found CTS off it comes back: no multiple of any look's
    // period, and long enough for a sender that looks less and less often to be asleep.
    QTest::addColumn<int>("heldMs");
    QTest::newRow("0.777 s") << 777;
    QTest::newRow("1.403 s") << 1403;
}

// A send held at CTS off sleeps until the line changes, and its first character follows CTS at
// once: within a bound that a loaded machine keeps, far below the second a sender that only
// looks now and then may sleep.
void TestTransfers::sendResumesAsSoonAsCtsComesBack()
{
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    QFETCH(int, heldMs);
    Bench b;
    const QByteArray abc("A\r\nBB\r\nCCC\r\n");
    const QString path = b.file("P.NUM", abc);
    b.control->holdCtsOff(true);
    std::atomic<Clock::rep> firstCharacterAt{0};
    b.monitor.onTx = [&](qint64 n) {
        if (n > 0 && firstCharacterAt.load() == 0)
            firstCharacterAt = Clock::now().time_since_epoch().count();
    };
    BackgroundSend send(b, path, false);
    QVERIFY(waitFor([&] { return b.monitor.koShown >= 1; }));
    std::this_thread::sleep_until(Clock::now() + std::chrono::milliseconds(heldMs));
    const Clock::time_point raisedAt = Clock::now();
    b.control->holdCtsOff(false);
    QVERIFY(waitFor([&] { return send.ended.load(); }));
    QCOMPARE(send.result.load(), TransferResult::Done);
    QCOMPARE(b.control->received(), abc);
    const auto resumedAfter =
        Clock::time_point(Clock::duration(firstCharacterAt.load())) - raisedAt;
    QVERIFY2(resumedAfter < 100ms,
             qPrintable(QStringLiteral("the first character went out %1 ms after CTS came back")
                            .arg(std::chrono::duration<double, std::milli>(resumedAfter).count())));
}

void TestTransfers::sendWaitsForCts()
{
    QFETCH(qint64, holdAfter);
    Bench b;
    const QByteArray abc("A\r\nBB\r\nCCC\r\n");
    const QString path = b.file("P.NUM", abc);
    if (holdAfter == 0)
        b.control->holdCtsOff(true);
    b.monitor.onTx = [&](qint64 n) {
        if (n == holdAfter)
            b.control->holdCtsOff(true);
    };
    BackgroundSend send(b, path, false);
    // Held: the send finds the gate closed again and again, and nothing more goes out.
    QVERIFY(waitFor([&] { return b.monitor.koShown >= 2; }));
    QCOMPARE(b.control->received(), abc.left(holdAfter));
    QCOMPARE(b.monitor.lines().size(), holdAfter == 0 ? 0 : holdAfter <= 3 ? 1 : 2);
    b.control->holdCtsOff(false);
    QVERIFY(waitFor([&] { return send.ended.load(); }));
    QCOMPARE(send.result.load(), TransferResult::Done);
    QCOMPARE(b.control->received(), abc);
    QCOMPARE(b.monitor.lines(), (QList<QByteArray>{"A", "BB", "CCC"}));
    QVERIFY(b.monitor.cts().contains(QStringLiteral("OK")));
}

void TestTransfers::sendRetriesACharacterWhoseWriteTimedOut()
{
    Bench b({}, Bench::Line::TimingOut);
    const QByteArray text("N10 G0 X1\r\nN20 M30\r\n");
    TransferContext c = b.context();
    QCOMPARE(SendFile(c, b.file("P.NUM", text), false), TransferResult::Done);
    QCOMPARE(b.control->received(), text);
}

void TestTransfers::sendStoppedByClose()
{
    Bench b;
    const QString path = b.file("P.NUM", "A\r\nBB\r\nCCC\r\n");
    b.monitor.onTx = [&](qint64 n) {
        if (n == 4)
            b.stop.request(); // the Close button
    };
    TransferContext c = b.context();
    QCOMPARE(SendFile(c, path, true), TransferResult::Stopped);
    // Stopped after the current character; the rest and the footer stay behind.
    QCOMPARE(b.control->received(), QByteArray("A\r\nB"));
    QVERIFY(!b.port.PortIsOpen());
}

void TestTransfers::sendWithLineHabits_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("ascii");
    QTest::addColumn<QString>("handshake"); // the fifth field of the line settings
    QTest::addColumn<LineHabits>("habits");
    QTest::addColumn<QByteArray>("onOpen"); // what the control sends when the line opens
    QTest::addColumn<QByteArray>("line");   // what reaches the control, byte for byte

    const QByteArray linux("%\nO1\nM30\n%\n");
    const QByteArray dc3(1, '\x13');
    const QByteArray crlf("%\r\nO1\r\nM30\r\n%\r\n");
    const auto with = [](const std::function<void(LineHabits &)> &set) {
        LineHabits h;
        set(h);
        return h;
    };
    QTest::newRow("leader") << crlf << true << "" << with([](LineHabits &h) { h.leader = 5; })
                            << QByteArray() << QByteArray(5, '\0') + crlf + dc3;
    QTest::newRow("trailer after the footer")
        << crlf << true << "" << with([](LineHabits &h) { h.trailer = 4; }) << QByteArray()
        << crlf + dc3 + QByteArray(4, '\0');
    QTest::newRow("line end LF") << QByteArray("%\r\nO1\rM30\n%") << true << ""
                                 << with([](LineHabits &h) { h.lineEnd = LineHabits::LineEnd::Lf; })
                                 << QByteArray() << linux + dc3;
    QTest::newRow("line end CR LF from a Linux file")
        << linux << true << "" << with([](LineHabits &h) { h.lineEnd = LineHabits::LineEnd::CrLf; })
        << QByteArray() << crlf + dc3;
    QTest::newRow("line end CR") << linux << true << ""
                                 << with([](LineHabits &h) { h.lineEnd = LineHabits::LineEnd::Cr; })
                                 << QByteArray() << QByteArray("%\rO1\rM30\r%\r") + dc3;
    QTest::newRow("start on XON") << crlf << true << ""
                                  << with([](LineHabits &h) { h.startOnXon = true; })
                                  << QByteArray("junk\x11") << crlf + dc3;
    QTest::newRow("start on its own XON, not on DC1")
        << crlf << true << "" << with([](LineHabits &h) {
               h.startOnXon = true;
               h.xon = 'G';
               h.xoff = 'H';
           })
        << QByteArray("\x11\x13G") << crlf + dc3;
    QTest::newRow("handshake X obeys its own characters, not DC3")
        << crlf << true << ",X" << with([](LineHabits &h) {
               h.xon = '\x05';
               h.xoff = '\x06';
           })
        << dc3 << crlf + dc3;
    QTest::newRow("binary: leader and trailer, the bytes unchanged")
        << QByteArray("\0\r\n\xff", 4) << false << "" << with([](LineHabits &h) {
               h.leader = 2;
               h.trailer = 3;
               h.lineEnd = LineHabits::LineEnd::Lf;
           })
        << QByteArray() << QByteArray("\0\0\0\r\n\xff\0\0\0", 9);
    QTest::newRow("all together") << linux << true << ",X" << with([](LineHabits &h) {
        h.leader = 3;
        h.trailer = 2;
        h.startOnXon = true;
        h.xon = 'G';
        h.xoff = 'H';
        h.lineEnd = LineHabits::LineEnd::CrLf;
        h.endAtPercent = true;
    }) << QByteArray("\x13G") << QByteArray(3, '\0') + crlf + dc3 + QByteArray(2, '\0');
}

// Each line option alone and all together, byte for byte at the control; the counted bytes are
// the file's lines with their ends, never the leader, the trailer or the footer.
void TestTransfers::sendWithLineHabits()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, ascii);
    QFETCH(QString, handshake);
    QFETCH(LineHabits, habits);
    QFETCH(QByteArray, onOpen);
    QFETCH(QByteArray, line);

    SimulatedControlOptions options;
    options.onOpen = onOpen;
    // A send that starts on XON takes only one sent after the port opened.
    if (habits.startOnXon)
        options.onOpenAfter = std::chrono::milliseconds(200);
    Bench b(options);
    b.snapshot.setAscii(ascii);
    b.snapshot.setSettings(QStringLiteral("115200,8,N,1") + handshake);
    LiveTransferValues::Values v = b.snapshot.values();
    v.habits = habits;
    b.snapshot.setValues(v);
    const QString path = b.file("P.NUM", file);
    TransferContext c = b.context();
    QCOMPARE(SendFile(c, path, true), TransferResult::Done);

    QCOMPARE(b.control->received(), line);
    const qint64 extra = habits.leader + habits.trailer + (ascii ? 1 : 0);
    QCOMPARE(b.monitor.tx.load(), line.size() - extra);
    QVERIFY(b.op.messages().isEmpty());
}

// A send that waits for the control's XON sleeps until it comes; Close ends the wait, and
// nothing has gone out.
void TestTransfers::sendStartingOnXonStoppedByClose()
{
    Bench b;
    LiveTransferValues::Values v = b.snapshot.values();
    v.habits.startOnXon = true;
    v.habits.leader = 10;
    b.snapshot.setValues(v);
    const QString path = b.file("P.NUM", "O1\r\nM30\r\n");
    BackgroundSend send(b, path, true);
    QVERIFY(waitFor([&] { return b.monitor.koShown > 0 && b.monitor.visible; }));
    b.stop.request(); // the Close button
    QVERIFY(waitFor([&] { return send.ended.load(); }));
    QCOMPARE(send.result.load(), TransferResult::Stopped);
    QCOMPARE(b.control->received(), QByteArray());
    QVERIFY(!b.port.PortIsOpen());
}

// An XON that waited in the port before the send opened it (sent to an earlier transfer, or
// into a port nobody had open) does not start the send: only one sent after the open does.
void TestTransfers::sendStartsOnAnXonSentAfterTheOpen()
{
    Bench b({}, Bench::Line::Holding);
    b.held->holding = false;
    b.held->ctsOffWhileHolding = false;
    b.held->input = QByteArray("\x11");
    // The control's own XON comes once the send waits for it and has found nothing waiting.
    bool xonSent = false;
    b.held->onRead = [&](LineState &line) {
        if (b.monitor.koShown > 0 && line.input.isEmpty() && !xonSent) {
            xonSent = true;
            line.input = QByteArray("\x11");
        }
    };
    qsizetype sentBeforeXon = 0;
    b.held->afterByte = [&](qsizetype) {
        if (!xonSent)
            ++sentBeforeXon;
    };
    LiveTransferValues::Values v = b.snapshot.values();
    v.habits.startOnXon = true;
    b.snapshot.setValues(v);
    TransferContext c = b.context();
    QCOMPARE(SendFile(c, b.file("P.NUM", "O1\r\n"), false), TransferResult::Done);
    QCOMPARE(sentBeforeXon, 0);
    QVERIFY(xonSent);
    QCOMPARE(b.held->bytes(), QByteArray("O1\r\n"));
}

void TestTransfers::sendFilesEndAtTheFirstFileNotDone_data()
{
    QTest::addColumn<QString>("second");  // name of the second file
    QTest::addColumn<qint64>("stopAtTx"); // Close at this count of the first file; 0: never
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("shown");
    QTest::newRow("Close in the first file stops the list")
        << "2.NUM" << qint64(2) << int(TransferResult::Stopped) << QByteArray("O1") << 1;
    QTest::newRow("a file that fails ends the list")
        << "missing.NUM" << qint64(0) << int(TransferResult::Failed) << QByteArray("O1\r\n") << 1;
}

void TestTransfers::sendFilesEndAtTheFirstFileNotDone()
{
    QFETCH(QString, second);
    QFETCH(qint64, stopAtTx);
    QFETCH(int, result);
    QFETCH(QByteArray, received);
    QFETCH(int, shown);
    Bench b;
    b.file("2.NUM", "O2\r\n");
    const QStringList files = {b.file("1.NUM", "O1\r\n"), b.dir.filePath(second),
                               b.file("3.NUM", "O3\r\n")};
    b.monitor.onTx = [&](qint64 n) {
        if (b.monitor.shown == 1 && n == stopAtTx)
            b.stop.request();
    };
    TransferContext c = b.context();
    QCOMPARE(int(SendFiles(c, files, true)), result);
    QCOMPARE(b.control->received(), received);
    QCOMPARE(b.monitor.shown, shown);
}

void TestTransfers::sendFooterPassesTheGate()
{
    Bench b;
    const QByteArray abc("A\r\nBB\r\nCCC\r\n");
    const QString path = b.file("P.NUM", abc);
    // CTS drops once the last line is out: the footer waits for it like a line.
    b.monitor.onTx = [&](qint64 n) {
        if (n == abc.size())
            b.control->holdCtsOff(true);
    };
    BackgroundSend send(b, path, true);
    QVERIFY(waitFor([&] { return b.monitor.koShown >= 5; }));
    QCOMPARE(b.control->received(), abc);
    b.control->holdCtsOff(false);
    QVERIFY(waitFor([&] { return send.ended.load(); }));
    QCOMPARE(send.result.load(), TransferResult::Done);
    QCOMPARE(b.control->received(), abc + "\x13");
    QCOMPARE(b.monitor.tx.load(), abc.size()); // the footer is not counted
}

void TestTransfers::sendFooterCutShortIsTold()
{
    Bench b({}, Bench::Line::LostAtFooter);
    TransferContext c = b.context();
    QCOMPARE(SendFile(c, b.file("P.NUM", "O1\r\n"), true), TransferResult::Failed);
    QCOMPARE(b.control->received(), QByteArray("O1\r\n"));
    const QStringList messages = b.op.messages();
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages[0], QStringLiteral("Connection to COMsim: lost: cable cut"));
    QVERIFY2(messages[1].startsWith(QStringLiteral("The footer did not go out completely to "
                                                   "COMsim:")),
             qPrintable(messages[1]));
}

void TestTransfers::sendWaitsUntilTheLineTookEverything_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("released: done once the control has it all") << false;
    QTest::newRow("Close: what the line held is discarded") << true;
}

void TestTransfers::sendWaitsUntilTheLineTookEverything()
{
    QFETCH(bool, stop);
    Bench b({}, Bench::Line::Holding);
    b.snapshot.setSettings(QStringLiteral("115200,8,N,1,P"));
    const QByteArray program("O1\r\nG0 X1\r\nM30\r\n");
    const QString path = b.file("P.NUM", program);
    BackgroundSend send(b, path, true, [&] { b.held->release(); });
    // The line keeps the program; the send waits for it, again and again, showing "KO".
    QVERIFY(b.held->waitUntil([&] { return b.held->drainsGivenUp >= 3; }));
    QVERIFY(!send.ended);
    QVERIFY(b.monitor.cts().contains(QStringLiteral("KO")));
    if (stop)
        b.stop.request();
    else
        b.held->release();
    QVERIFY(waitFor([&] { return send.ended.load(); }));
    std::lock_guard lock(b.held->mutex);
    if (stop) {
        QCOMPARE(send.result.load(), TransferResult::Stopped);
        QVERIFY(b.held->discarded);
        QCOMPARE(b.held->wire, QByteArray());
    } else {
        QCOMPARE(send.result.load(), TransferResult::Done);
        QVERIFY(!b.held->discarded);
        QCOMPARE(b.held->wire, program + "\x13");
    }
    QVERIFY(b.op.messages().isEmpty());
}

void TestTransfers::sendEndsCleanly_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("path"); // empty: the open dialog, cancelled
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("result");

    QTest::newRow("line settings wrong") << "96,8,N,1"
                                         << "sim"
                                         << "x"
                                         << "Baudrate Error" << int(TransferResult::Failed);
    QTest::newRow("port does not open")
        << "9600,8,N,1"
        << "nowhere"
        << "x"
        << "COM open Error COMnowhere:" << int(TransferResult::Failed);
    QTest::newRow("dialog cancelled") << "9600,8,N,1"
                                      << "sim"
                                      << ""
                                      << "" << int(TransferResult::Cancelled);
    QTest::newRow("file missing") << "9600,8,N,1"
                                  << "sim"
                                  << "missing.NUM"
                                  << "Cannot open the file " << int(TransferResult::Failed);
}

void TestTransfers::portRefusedSaysWhatToDo_data()
{
    QTest::addColumn<bool>("receive");
    QTest::newRow("send") << false;
    QTest::newRow("receive") << true;
}

void TestTransfers::portRefusedSaysWhatToDo()
{
    QFETCH(bool, receive);
    Bench b({}, Bench::Line::Forbidden);
    TransferContext c = b.context();
    const QString file = b.file("P.NUM", "%\r\nO1\r\n%\r\n");
    const TransferResult result =
        receive ? ReceiveFile(c, b.dir.filePath("In.NUM")) : SendFile(c, file, true);
    QCOMPARE(result, TransferResult::Failed);
    QCOMPARE(b.op.messages(),
             QStringList{QStringLiteral("COM open Error COMsim:\nJoin group dialout.\n\"dorvane "
                                        "ports\" lists the serial devices found and what COM1: "
                                        "to COM8: stand for.")});
}

void TestTransfers::sendEndsCleanly()
{
    QFETCH(QString, settings);
    QFETCH(QString, port);
    QFETCH(QString, path);
    QFETCH(QString, message);
    QFETCH(int, result);
    Bench b;
    b.snapshot.setSettings(settings);
    b.snapshot.setPort(port);
    TransferContext c = b.context();
    const QString file = path.isEmpty() ? QString() : b.dir.filePath(path);
    QCOMPARE(int(SendFile(c, file, true)), result);

    const QStringList messages = b.op.messages();
    if (message.isEmpty()) {
        QVERIFY(messages.isEmpty());
        const QList<ScriptedOperator::Shown> shown = b.op.shown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, QStringLiteral("Open File to send"));
        QCOMPARE(shown[0].dialog.filters, (QStringList{"NUM Files  (*.NUM)", "All Files  (*.*)"}));
        QCOMPARE(shown[0].dialog.folder, b.dir.path());
        QCOMPARE(shown[0].dialog.defaultSuffix, QStringLiteral("NUM"));
    } else {
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].startsWith(message), qPrintable(messages[0]));
    }
    QCOMPARE(b.monitor.shown, 0);
    QVERIFY(!b.monitor.visible);
    QVERIFY(!b.port.PortIsOpen());
    QVERIFY(b.control->received().isEmpty());
}

void TestTransfers::receive_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("ascii");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QList<QByteArray>>("log");
    using Lines = QList<QByteArray>;

    QTest::newRow("three CR LF lines")
        << QByteArray("A\r\nBB\r\nCCC\r\n") << true << QByteArray()
        << QByteArray("A\r\nBB\r\nCCC\r\n") << Lines{"A", "BB", "CCC"};
    QTest::newRow("LF-only lines, NUL leader")
        << QByteArray("\0\0\0\0A\n\0B\n", 10) << true << QByteArray() << QByteArray("A\r\nB\r\n")
        << Lines{"A", "B"};
    QTest::newRow("header, footer, later header, last line without end")
        << QByteArray("junk%\r\nO1\r\nM30\x13zz\r\n%O2\r\n%") << true << QByteArray("%")
        << QByteArray("\r\nO1\r\nM30\r\nO2\r\n%\r\n") << Lines{"", "O1", "M30", "O2", "%"};
    const QByteArray binary("\0\x13\r\n%\xff\0", 7);
    QTest::newRow("binary byte for byte")
        << binary << false << QByteArray("%") << binary << Lines{};
}

void TestTransfers::receive()
{
    QFETCH(QByteArray, sent);
    QFETCH(bool, ascii);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, stored);
    QFETCH(QList<QByteArray>, log);

    SimulatedControlOptions options;
    options.program = sent; // sent when DTR and RTS are raised
    Bench b(options);
    b.snapshot.setAscii(ascii);
    b.snapshot.setHeader(header);
    b.file("T.NUM", "old program");
    TransferContext c = b.context();
    QCOMPARE(ReceiveFile(c, b.dir.filePath("T.NUM")), TransferResult::Done);

    QCOMPARE(b.read("T.NUM"), stored);
    QCOMPARE(b.read("Temp.bin"), stored);
    QCOMPARE(b.monitor.rx.load(), sent.size());
    QCOMPARE(b.monitor.log, log);
    QCOMPARE(b.monitor.caption, "Serial dialog <--> receiving: " + b.dir.filePath("T.NUM"));
    QVERIFY(!b.monitor.visible);
    QVERIFY(!b.port.PortIsOpen());
    QVERIFY(b.op.messages().isEmpty());
}

void TestTransfers::receiveEndsWhereTheProgramCloses_data()
{
    QTest::addColumn<QByteArray>("program");
    QTest::addColumn<bool>("ascii");
    QTest::addColumn<QByteArray>("stored");

    const QByteArray crlf("%\r\nO1\r\nM30\r\n%\r\n");
    QTest::newRow("second % line") << crlf << true << crlf;
    QTest::newRow("closing % without a line end")
        << QByteArray("%\r\nO1\r\nM30\r\n%") << true << crlf;
    QTest::newRow("binary: CR alone ends the % lines")
        << QByteArray("%\rO1\rM30\r%\r") << false << QByteArray("%\rO1\rM30\r%\r");
    QTest::newRow("the control's other bytes after the closing %")
        << QByteArray("%\nO1\nM30\n%\x13\x7f\x13") << true << crlf;
    QTest::newRow("binary: closing % without a line end")
        << QByteArray("%\r\nO1\r\nM30\r\n%") << false << QByteArray("%\r\nO1\r\nM30\r\n%");
    QTest::newRow("% lines with LF alone, a NUL leader")
        << QByteArray("\0\0%\nO1\n%\n", 9) << true << QByteArray("%\r\nO1\r\n%\r\n");
    QTest::newRow("footer") << QByteArray("O1\r\nM30\x13\r\n") << true
                            << QByteArray("O1\r\nM30\r\n");
    QTest::newRow("binary: second % line") << crlf << false << crlf;
}

// With the line option, a reception ends right after the line that closes the program: the
// control keeps the line busy (a long trailer of NULs follows), yet the reception returns, with
// the program stored, long before the trailer has come.
void TestTransfers::receiveEndsWhereTheProgramCloses()
{
    QFETCH(QByteArray, program);
    QFETCH(bool, ascii);
    QFETCH(QByteArray, stored);

    const QByteArray trailer(20000, '\0');
    SimulatedControlOptions options;
    options.program = program + trailer;
    Bench b(options);
    b.snapshot.setAscii(ascii);
    LiveTransferValues::Values v = b.snapshot.values();
    v.habits.endAtPercent = true;
    b.snapshot.setValues(v);
    b.file("T.NUM", "old program");
    TransferContext c = b.context();
    QCOMPARE(ReceiveFile(c, b.dir.filePath("T.NUM")), TransferResult::Done);

    const qint64 came = b.monitor.rx.load();
    QVERIFY2(came >= program.size() && came < program.size() + trailer.size(),
             QByteArray::number(came).constData());
    // Exactly the program is stored: nothing of what followed its closing "%".
    QCOMPARE(b.read("T.NUM"), stored);
    QVERIFY(b.op.messages().isEmpty());
}

void TestTransfers::receiveWaitsForTheClosingPercent_data()
{
    QTest::addColumn<bool>("rest"); // the rest of the program comes after the pause; else Close
    QTest::newRow("the rest comes after the pause") << true;
    QTest::newRow("Close during the pause") << false;
}

// Once the program has opened with its "%", a pause longer than the quiet time (a control stopped
// at an M00) does not end the reception as done: it waits for the closing "%", or for Close,
// which leaves the target untouched and the data in the temporary file.
void TestTransfers::receiveWaitsForTheClosingPercent()
{
    QFETCH(bool, rest);
    const QByteArray head("%\r\nO1\r\nM00\r\n");
    const QByteArray tail("M30\r\n%\r\n");
    SimulatedControlOptions options;
    options.program = head;
    Bench b(options);
    LiveTransferValues::Values v = b.snapshot.values();
    v.habits.endAtPercent = true;
    b.snapshot.setValues(v);
    b.file("T.NUM", "old program");
    std::atomic<bool> ended{false};
    std::atomic<TransferResult> result{TransferResult::Failed};
    ScopedThread worker(
        [&] {
            TransferContext c = b.context();
            result = ReceiveFile(c, b.dir.filePath("T.NUM"));
            ended = true;
        },
        [&] { b.stop.request(); });
    QVERIFY(waitFor([&] { return b.monitor.rx.load() == head.size(); }));
    // Longer than the quiet time: the reception goes on.
    QTest::qSleep(kQuietMs + 500);
    QVERIFY(!ended.load());
    if (rest)
        b.control->send(tail);
    else
        b.stop.request(); // the Close button
    QVERIFY(waitFor([&] { return ended.load(); }));
    if (rest) {
        QCOMPARE(result.load(), TransferResult::Done);
        QCOMPARE(b.read("T.NUM"), head + tail);
    } else {
        QCOMPARE(result.load(), TransferResult::Stopped);
        QCOMPARE(b.read("T.NUM"), QByteArray("old program"));
        QCOMPARE(b.read("Temp.bin"), head);
    }
    QVERIFY(b.op.messages().isEmpty());
}

void TestTransfers::receiveWithBytesDroppedKeepsTarget()
{
    SimulatedControlOptions options;
    options.program = "O1\r\nM30\r\n";
    Bench b(options, Bench::Line::Overrunning);
    b.file("T.NUM", "old program");
    TransferContext c = b.context();
    QCOMPARE(ReceiveFile(c, b.dir.filePath("T.NUM")), TransferResult::Failed);

    QCOMPARE(b.read("T.NUM"), QByteArray("old program"));
    QCOMPARE(b.read("Temp.bin"), QByteArray("O1\r\nM30\r\n"));
    const QStringList messages = b.op.messages();
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].startsWith(QStringLiteral("7 received bytes were lost")),
             qPrintable(messages[0]));
    QVERIFY(messages[0].contains(b.dir.filePath("Temp.bin")));
    QVERIFY(!b.monitor.visible);
    QVERIFY(!b.port.PortIsOpen());
}

// On a port that stays open from one reception to the next (the server's), a reception answers
// only for the bytes dropped since the last one ended, and tells where a footer ended a program.
void TestTransfers::collectReceptionAnswersForItsOwnDrops()
{
    SimulatedControlOptions options;
    options.program = "O1\r\nM30\r\n\x13\r\nO2\r\n";
    Bench b(options, Bench::Line::Overrunning);
    TransferContext c = b.context();
    QVERIFY(b.openForReception(c));

    ReceptionTempFile first(b.dir.filePath("first.bin"));
    QCOMPARE(first.claim(), QString());
    const Reception one = CollectReception(c, first, true);
    QCOMPARE(one.dropped, qint64(7));
    // The footer's line is stored empty; the program ends after it.
    QCOMPARE(b.read("first.bin"), QByteArray("O1\r\nM30\r\n\r\nO2\r\n"));
    QCOMPARE(one.programEnds, QList<qint64>{11});

    b.control->send("O3\r\nM30\r\n");
    ReceptionTempFile second(b.dir.filePath("second.bin"));
    QCOMPARE(second.claim(), QString());
    const Reception two = CollectReception(c, second, true, 0, one.droppedTotal);
    QCOMPARE(two.dropped, qint64(0));
    QCOMPARE(b.read("second.bin"), QByteArray("O3\r\nM30\r\n"));
    QCOMPARE(two.programEnds, QList<qint64>{});
    c.port.ClosePort();
}

// A process that is killed keeps nothing in its memory: every line a read completes is in the
// reception file before the port is read again, also while the line never pauses and long
// before a write block fills.
void TestTransfers::collectReceptionWritesEveryLineAtOnce()
{
    Bench b({}, Bench::Line::Holding);
    b.held->holding = false;
    b.held->ctsOffWhileHolding = false;
    const QList<QByteArray> pieces{"%\nO0301\nN10 G0", " X1\nN20 G1 X2\n", "N30 G1 ",
                                   "X3\nN40", " M30\n%\n"};
    const QString path = b.dir.filePath("Receiving.bin");
    qsizetype next = 0;
    QByteArray sent;
    QStringList faults;
    // A piece on every other read: the read after a piece finds nothing more waiting, as on a
    // line that is busy but slower than the reads; after the last piece the reception stops.
    bool gave = false;
    b.held->onRead = [&](LineState &line) {
        if (std::exchange(gave, false))
            return;
        if (next == pieces.size()) {
            b.stop.request();
            return;
        }
        gave = true;
        // What has come so far, up to its last line end, in the stored form.
        QByteArray lines = sent.left(sent.lastIndexOf('\n') + 1);
        lines.replace("\n", "\r\n");
        QFile f(path);
        const QByteArray inFile = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        if (inFile != lines)
            faults << QStringLiteral("before piece %1 the file held \"%2\"")
                          .arg(next)
                          .arg(QString::fromLatin1(inFile));
        line.input = pieces[next++];
        sent += line.input;
    };
    TransferContext c = b.context();
    QVERIFY(b.openForReception(c));
    ReceptionTempFile temp(path);
    QCOMPARE(temp.claim(), QString());
    const Reception got = CollectReception(c, temp, true);
    c.port.ClosePort();
    QCOMPARE(faults, QStringList());
    QVERIFY(got.dataCame);
    QCOMPARE(b.read("Receiving.bin"),
             QByteArray("%\r\nO0301\r\nN10 G0 X1\r\nN20 G1 X2\r\nN30 G1 X3\r\nN40 M30\r\n%\r\n"));
}

void TestTransfers::receiveDialogCancelledChangesNothing()
{
    Bench b;
    b.file("Temp.bin", "last reception");
    TransferContext c = b.context();
    QCOMPARE(ReceiveFile(c, QStringLiteral("  ")), TransferResult::Cancelled);
    const QList<ScriptedOperator::Shown> shown = b.op.shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, ScriptedOperator::Kind::SaveFile);
    QCOMPARE(shown[0].text, QStringLiteral("Open File to store received bytes"));
    QCOMPARE(shown[0].dialog.filters, (QStringList{"NUM Files  (*.NUM)", "All Files  (*.*)"}));
    QCOMPARE(shown[0].dialog.defaultSuffix, QStringLiteral("NUM"));
    QVERIFY(!shown[0].dialog.confirmReplace);
    QCOMPARE(b.read("Temp.bin"), QByteArray("last reception"));
    QCOMPARE(b.monitor.shown, 0);
    QVERIFY(!b.port.PortIsOpen());
}

void TestTransfers::receiveStoppedByCloseLeavesTarget()
{
    SimulatedControlOptions options;
    options.program = "O1\r\nM30\r\n";
    Bench b(options);
    b.file("T.NUM", "old program");
    b.file("Temp.bin", "last reception");
    b.monitor.onRx = [&](qint64 n) {
        if (n == options.program.size())
            b.stop.request(); // Close, before the quiet period ends
    };
    TransferContext c = b.context();
    QCOMPARE(ReceiveFile(c, b.dir.filePath("T.NUM")), TransferResult::Stopped);
    QCOMPARE(b.read("T.NUM"), QByteArray("old program"));
    QCOMPARE(b.read("Temp.bin"), QByteArray("O1\r\nM30\r\n"));
    QVERIFY(b.op.messages().isEmpty());
}

void TestTransfers::receiveKeepsOldTargetWhenItCannotBeReplaced_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("target is a folder") << "Folder.NUM";
    QTest::newRow("target's folder missing") << "nofolder/T.NUM";
}

void TestTransfers::receiveKeepsOldTargetWhenItCannotBeReplaced()
{
    QFETCH(QString, target);
    SimulatedControlOptions options;
    options.program = "O1\r\n";
    Bench b(options);
    QVERIFY(QDir(b.dir.path()).mkdir(QStringLiteral("Folder.NUM")));
    b.file("Folder.NUM/keep", "kept");
    TransferContext c = b.context();
    const QString path = b.dir.filePath(target);
    QCOMPARE(ReceiveFile(c, path), TransferResult::Failed);

    const QStringList messages = b.op.messages();
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].contains(path) && messages[0].contains(b.folder.path("Temp.bin")),
             qPrintable(messages[0]));
    QCOMPARE(b.read("Temp.bin"), QByteArray("O1\r\n"));
    QCOMPARE(b.read("Folder.NUM/keep"), QByteArray("kept"));
    QVERIFY(!b.monitor.visible);
}

void TestTransfers::receiveWithoutTemporaryFile_data()
{
    QTest::addColumn<bool>("folderGone"); // else "Temp.bin" is a folder that cannot be removed
    QTest::newRow("program's folder gone") << true;
    QTest::newRow("temporary file cannot be removed") << false;
}

void TestTransfers::receiveWithoutTemporaryFile()
{
    QFETCH(bool, folderGone);
    Bench b;
    const ProgramFolder folder(folderGone ? b.dir.filePath("gone") : b.dir.path(),
                               QStringLiteral("dorvane"));
    if (!folderGone) {
        QVERIFY(QDir(b.dir.path()).mkdir(QStringLiteral("Temp.bin")));
        b.file("Temp.bin/inside", "x");
    }
    TransferContext c{b.op, b.port, b.monitor, b.snapshot, folder, &b.stop};
    b.file("T.NUM", "old program");
    QCOMPARE(ReceiveFile(c, b.dir.filePath("T.NUM")), TransferResult::Failed);
    const QStringList messages = b.op.messages();
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].contains(folder.path("Temp.bin")), qPrintable(messages[0]));
    QCOMPARE(b.read("T.NUM"), QByteArray("old program"));
    QVERIFY(!b.port.PortIsOpen());
    QVERIFY(!b.control->dtr());
    QVERIFY(!b.monitor.visible);
}

QTEST_GUILESS_MAIN(TestTransfers)
#include "tst_transfers.moc"
