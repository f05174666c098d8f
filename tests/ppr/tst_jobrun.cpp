#include "core/ProgramFolder.h"
#include "ppr/JobQueue.h"
#include "ppr/JobRun.h"
#include "ppr/PprState.h"
#include "serial/SerialPort.h"
#include "support/HoldingLine.h"
#include "support/RecordingMonitor.h"
#include "support/ScopedThread.h"
#include "support/ScriptedOperator.h"
#include "support/TestFiles.h"
#include "support/TransferBench.h"
#include "transfer/LiveTransferValues.h"
#include "transfer/Transfer.h"
#include "transfer/TransferMonitor.h"

#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

using Lines = QList<QByteArray>;
using Answer = Operator::Answer;

namespace {

// The scripted operator, which also keeps the default button of every question and may act on
// the line while a question is shown (the cable plugged in again).
class AnsweringOperator : public ScriptedOperator
{
public:
    Answer ask(const QString &text, const QString &title, Icon icon, Answer defaultAnswer) override
    {
        defaults << defaultAnswer;
        if (onAsk)
            onAsk(defaults.size());
        return ScriptedOperator::ask(text, title, icon, defaultAnswer);
    }
    QList<Answer> defaults;
    std::function<void(qsizetype)> onAsk;
};

// One run's world: a program folder with the templates of the worked example, the line, the
// driver, the monitor, the queue and the stop flag.
struct Bench : TransferBench<RecordingMonitor, AnsweringOperator>
{
    Bench()
        : TransferBench(
              [this](const QString &name) -> std::unique_ptr<SerialDevice> {
                  if (name != QLatin1String("COMsim:"))
                      return nullptr;
                  return std::make_unique<HoldingLine>(line);
              },
              QStringLiteral("sim"), QStringLiteral("9600,8,N,1"))
    {
    }

    // The two jobs of the worked example, queued through the value form's submit step.
    void queueExampleJobs()
    {
        put(folder.path("PPRheader.cnc"), "%\r\n(HEAD)\r\n");
        put(folder.path("PPRmain.cnc"), "?//PICTURE:part.bmp,5,5,60,45?//\r\n"
                                        "#1=?//Length,70,10,100,20?// (LENGTH)\r\n"
                                        "G0 X0\r\n");
        put(folder.path("PPRchain.cnc"), "M99\r\n");
        QVERIFY(state.start(folder, op));
        QCOMPARE(state.submitJob({"120"}), 1);
        QCOMPARE(state.submitJob({"90"}), 2);
    }

    // Four jobs of two values each, every line of a job telling which job it is; a header of
    // two lines (`HeaderCount` 3) before the first job only.
    void queueFourJobs()
    {
        put(folder.path("PPRheader.cnc"), "%\r\n(HEAD)\r\n");
        put(folder.path("PPRmain.cnc"), "#1=?//Length,70,10,100,20?// (LENGTH)\r\n"
                                        "G0 X#1\r\n"
                                        "#2=?//Width,70,30,50,10?// (WIDTH)\r\n"
                                        "G1 Y#2 F200\r\n");
        put(folder.path("PPRchain.cnc"), "M99\r\n");
        QVERIFY(state.start(folder, op));
        QCOMPARE(state.submitJob({"120", "40"}), 1);
        QCOMPARE(state.submitJob({"90", "35"}), 2);
        QCOMPARE(state.submitJob({"75", "30"}), 3);
        QCOMPARE(state.submitJob({"60", "25"}), 4);
    }

    // The switch-off once the wire holds n bytes (the last one completes its line first).
    void stopAfter(qsizetype n)
    {
        line->afterByte = [this, n](qsizetype count) {
            if (count == n)
                queue().requestStop();
        };
    }

    TransferResult run()
    {
        TransferContext c = context();
        return RunJobs(c, queue());
    }

    // The run on a worker, given a while to end by itself; then stopped (the flag and the
    // switch-off), so that a run that does not end fails its checks instead of hanging.
    TransferResult runBounded()
    {
        std::mutex mutex;
        std::condition_variable endedChanged;
        bool ended = false;
        TransferResult result = TransferResult::Failed;
        ScopedThread worker(
            [&] {
                result = run();
                std::lock_guard lock(mutex);
                ended = true;
                endedChanged.notify_all();
            },
            [&] {
                stop.request();
                queue().requestStop();
            });
        {
            std::unique_lock lock(mutex);
            endedChanged.wait_for(lock, std::chrono::seconds(20), [&] { return ended; });
        }
        worker.join();
        return result;
    }

    JobQueue &queue() { return state.jobQueue(); }

    std::shared_ptr<LineState> line = std::make_shared<LineState>();
    PprState state;
};

const QByteArray kJob1Wire("%\r\n(HEAD)\r\n\r\n#1=120 (LENGTH)\r\nG0 X0\r\nM99\r\n\r\n");
const QByteArray kJob2Wire("\r\n#1=90 (LENGTH)\r\nG0 X0\r\nM99\r\n");

// ---- The cable pulled at points chosen by a seed ----

// Where a pull falls: after which byte of the wire the control's lines go off.
enum class PullPoint
{
    MidLine,       // inside a line, also between its CR and its LF
    BetweenLines,  // after a line's LF, another line of the job next
    BetweenJobs,   // after the last line of a job, the next job's marker next
    InClosingLine, // between the CR and the LF of the empty line that ends the first job
};
constexpr int kPullPointKinds = 4;
const char *const kPullPointNames[kPullPointKinds] = {"mid-line", "between lines", "between jobs",
                                                      "in the first job's closing line"};

// How the lines come back once the question has been answered.
enum class LinesBack
{
    WhileAsked, // all of them, while the question is shown
    CtsFirst,   // CTS while the question is shown, DSR and DCD a few looks later
    CtsLast,    // DSR and DCD while the question is shown, CTS once the run saw it off
    AfterLooks, // all of them, a few looks at the dropped line after the question
};

struct Pull
{
    qsizetype at = 0; // the wire's byte after which the lines go off
    PullPoint point = PullPoint::MidLine;
    Answer answer = Answer::Yes;
    bool dsrOff = true;
    bool dcdOff = true;
    bool ctsFirst = false; // CTS goes off first, DSR or DCD once the run has seen CTS off
    LinesBack back = LinesBack::WhileAsked;
    int looks = 1; // CtsFirst, AfterLooks: looks at the dropped line before it is back
};

// What the control must receive when the cable is pulled at pulls (in wire order), by the job
// run's restart rule: the interrupted line is never completed, it goes again from its first
// character; Yes puts the job's marker and every line of the job sent so far back before it,
// No the marker and the sent lines that follow the header lines already sent: only the first
// job carries the header (headerCount - 1 lines), and a header line left out once is not in the
// job any more. Each byte also says what kind of point a pull just after it is.
struct ExpectedWire
{
    QByteArray wire;
    QList<PullPoint> pointAfter;
};

ExpectedWire expectedWire(const Lines &queued, qsizetype headerCount, const QList<Pull> &pulls)
{
    ExpectedWire out;
    Lines queue = queued;
    Lines sent; // the job being sent: its marker, then its lines sent completely
    QByteArray firstMarker;
    qsizetype headerLeft = headerCount - 1; // header lines the first job still begins with
    qsizetype next = 0;
    while (!queue.isEmpty()) {
        const QByteArray entry = queue.takeFirst();
        if (isJobMarker(entry)) {
            sent = {entry};
            if (firstMarker.isEmpty())
                firstMarker = entry;
            continue;
        }
        const bool lastOfJob = queue.isEmpty() || isJobMarker(queue.first());
        const bool closing = entry.isEmpty() && lastOfJob && sent.first() == firstMarker;
        const QByteArray line = entry + "\r\n";
        bool cut = false;
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (next < pulls.size() && out.wire.size() == pulls.at(next).at) {
                Lines again = sent;
                if (pulls.at(next).answer == Answer::No && sent.first() == firstMarker) {
                    const qsizetype skipped = qMin(headerLeft, sent.size() - 1);
                    again = Lines{sent.first()} + sent.mid(1 + skipped);
                    headerLeft -= skipped;
                }
                queue = again + Lines{entry} + queue;
                ++next;
                cut = true;
                break;
            }
            out.wire += line.at(i);
            if (i < line.size() - 1)
                out.pointAfter << (closing ? PullPoint::InClosingLine : PullPoint::MidLine);
            else
                out.pointAfter << (lastOfJob ? PullPoint::BetweenJobs : PullPoint::BetweenLines);
        }
        if (!cut)
            sent << entry;
    }
    return out;
}

// Chooses count pulls for one run, one after the other: the kind of point (firstKind for the
// first pull, so that every kind comes up; drawn for the others), then a point of that kind after
// the last pull, never after the wire's last byte (the run has ended then). A kind without a
// point left falls back to the next kind that has one.
QList<Pull> choosePulls(const Lines &queued, qsizetype headerCount, QRandomGenerator &random,
                        int count, int firstKind)
{
    QList<Pull> pulls;
    while (pulls.size() < count) {
        const ExpectedWire e = expectedWire(queued, headerCount, pulls);
        const qsizetype from = pulls.isEmpty() ? 1 : pulls.last().at + 1;
        QList<qsizetype> points[kPullPointKinds];
        for (qsizetype at = from; at < e.wire.size(); ++at)
            points[int(e.pointAfter.at(at - 1))] << at;
        int kind = pulls.isEmpty() ? firstKind : random.bounded(kPullPointKinds);
        for (int tried = 0; points[kind].isEmpty() && tried < kPullPointKinds; ++tried)
            kind = (kind + 1) % kPullPointKinds;
        if (points[kind].isEmpty())
            break;
        Pull pull;
        pull.at = points[kind].at(random.bounded(int(points[kind].size())));
        pull.point = PullPoint(kind);
        pull.answer = random.bounded(2) == 0 ? Answer::Yes : Answer::No;
        const int which = random.bounded(3); // DSR, DCD or both
        pull.dsrOff = which != 1;
        pull.dcdOff = which != 0;
        pull.ctsFirst = random.bounded(3) == 0;
        pull.back = LinesBack(random.bounded(4));
        pull.looks = 1 + random.bounded(2);
        pulls << pull;
    }
    return pulls;
}

QString describe(int run, const QList<Pull> &pulls)
{
    const char *const backNames[] = {"all back while asked", "CTS back first", "CTS back last",
                                     "all back after looks"};
    QStringList parts;
    for (const Pull &p : pulls) {
        parts << QStringLiteral("after byte %1 (%2): %3%4%5 off, %6, %7 (%8 looks)")
                     .arg(p.at)
                     .arg(QLatin1String(kPullPointNames[int(p.point)]),
                          p.ctsFirst ? QStringLiteral("CTS first, then") : QStringLiteral("CTS"),
                          p.dsrOff ? QStringLiteral(" DSR") : QString(),
                          p.dcdOff ? QStringLiteral(" DCD") : QString(),
                          p.answer == Answer::Yes ? QStringLiteral("yes") : QStringLiteral("no"),
                          QLatin1String(backNames[int(p.back)]))
                     .arg(p.looks);
    }
    return QStringLiteral("run %1: %2").arg(run).arg(parts.join(QStringLiteral("; ")));
}

// The lines the control took whole: the wire cut after each pull, the start of a line that a
// pull cut short thrown away.
Lines linesTaken(const QByteArray &wire, const QList<Pull> &pulls)
{
    QList<qsizetype> cuts;
    for (const Pull &p : pulls)
        cuts << p.at;
    cuts << wire.size();
    Lines lines;
    qsizetype start = 0;
    for (qsizetype cut : cuts) {
        const QByteArray piece = wire.mid(start, cut - start);
        for (qsizetype from = 0;;) {
            const qsizetype end = piece.indexOf("\r\n", from);
            if (end < 0)
                break;
            lines << piece.mid(from, end - from);
            from = end + 2;
        }
        start = cut;
    }
    return lines;
}

// Whether want appears in have, in its order (other lines may come between).
bool inOrder(const Lines &want, const Lines &have)
{
    qsizetype i = 0;
    for (const QByteArray &line : have) {
        if (i < want.size() && line == want.at(i))
            ++i;
    }
    return i == want.size();
}

// The wire with each CR LF shown as a bar, for a failure's message.
QString withBars(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes).replace(QLatin1String("\r\n"), QLatin1String("|"));
}

} // namespace

class TestJobRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void workedExampleOnTheWire();
    void markerSetsCaptionAndCountsTwelveBytes();
    void runWaitsForJobsAndStopsFromEmptyQueue();
    void drainedQueueEndsTheRun_data();
    void drainedQueueEndsTheRun();
    void ctsOffWithLinesOnWaits();
    void restartAfterDrop_data();
    void restartAfterDrop();
    void heldRestOfADroppedLineIsThrownAway();
    void cablePulledAtSeededPoints_data();
    void cablePulledAtSeededPoints();
    void waitForTheLineEndsAtStop_data();
    void waitForTheLineEndsAtStop();
    void endWaitsForTheLastBytes_data();
    void endWaitsForTheLastBytes();
    void cancelEndsTheRun_data();
    void cancelEndsTheRun();
    void stopDuringLine_data();
    void stopDuringLine();
    void portNotOpened_data();
    void portNotOpened();
    void charDelayKeepsLastValid_data();
    void charDelayKeepsLastValid();
};

void TestJobRun::workedExampleOnTheWire()
{
    Bench b;
    b.queueExampleJobs();
    b.stopAfter(kJob1Wire.size() + kJob2Wire.size());

    QCOMPARE(b.run(), TransferResult::Stopped);

    QCOMPARE(b.line->bytes(), kJob1Wire + kJob2Wire);
    QCOMPARE(b.line->opens, 1);
    QVERIFY(!b.line->open);
    QVERIFY(!b.monitor.visible);
    QCOMPARE(b.monitor.tx.load(), kJob1Wire.size() + kJob2Wire.size());
    QCOMPARE(b.monitor.log, (Lines{"%", "(HEAD)", "", "#1=120 (LENGTH)", "G0 X0", "M99", "", "",
                                   "#1=90 (LENGTH)", "G0 X0", "M99"}));
    QCOMPARE(b.monitor.captions, (QStringList{"Serial dialog <--> sending: PPR mode",
                                              "Serial dialog <--> sending: PPR Job nr. 1",
                                              "Serial dialog <--> sending: PPR Job nr. 2"}));
    QVERIFY(b.queue().isEmpty());
    QVERIFY(b.op.shown().isEmpty());
}

void TestJobRun::markerSetsCaptionAndCountsTwelveBytes()
{
    Bench b;
    b.queue().appendJob({JobMarker(3), "ABCDE", "XYZ"});
    b.stopAfter(12);

    QCOMPARE(b.run(), TransferResult::Stopped);

    QCOMPARE(b.line->bytes(), QByteArray("ABCDE\r\nXYZ\r\n"));
    QCOMPARE(b.monitor.captions.last(),
             QStringLiteral("Serial dialog <--> sending: PPR Job nr. 3"));
    QCOMPARE(b.monitor.tx.load(), 12);
}

void TestJobRun::runWaitsForJobsAndStopsFromEmptyQueue()
{
    Bench b;
    TransferResult result = TransferResult::Done;
    {
        ScopedThread worker([&] { result = b.run(); }, [&] { b.queue().requestStop(); });
        b.queue().appendJob({JobMarker(1), "N1"});
        QVERIFY(b.line->waitForBytes(4));
        // The run now waits on the empty queue; a second job wakes it.
        b.queue().appendJob({JobMarker(2), "N2"});
        QVERIFY(b.line->waitForBytes(8));
        worker.join();
    }
    QCOMPARE(result, TransferResult::Stopped);
    QCOMPARE(b.line->bytes(), QByteArray("N1\r\nN2\r\n"));
    QCOMPARE(b.line->opens, 1);
    QVERIFY(!b.line->open);
}

void TestJobRun::drainedQueueEndsTheRun_data()
{
    QTest::addColumn<bool>("queued");
    QTest::addColumn<bool>("closedWhileWaiting");
    QTest::newRow("closed with the jobs queued") << true << false;
    QTest::newRow("closed while the run waits on the empty queue") << true << true;
    QTest::newRow("closed with nothing queued: the port is never opened") << false << false;
}

void TestJobRun::drainedQueueEndsTheRun()
{
    QFETCH(bool, queued);
    QFETCH(bool, closedWhileWaiting);
    Bench b;
    if (queued)
        b.queueExampleJobs();
    TransferResult result = TransferResult::Failed;
    if (closedWhileWaiting) {
        ScopedThread closer([&] {
            if (b.line->waitForBytes(kJob1Wire.size() + kJob2Wire.size()))
                b.queue().closeWhenDrained();
        });
        result = b.runBounded();
    } else {
        b.queue().closeWhenDrained();
        result = b.runBounded();
    }

    QCOMPARE(result, TransferResult::Done);
    QCOMPARE(b.line->bytes(), queued ? kJob1Wire + kJob2Wire : QByteArray());
    QCOMPARE(b.line->opens, queued ? 1 : 0);
    QVERIFY(!b.line->open);
    QVERIFY(!b.monitor.visible);
    QVERIFY(b.queue().isEmpty());
    QVERIFY(b.op.shown().isEmpty());
}

void TestJobRun::ctsOffWithLinesOnWaits()
{
    Bench b;
    b.queue().appendJob({JobMarker(1), "ABCDEF"});
    b.line->afterByte = [&](qsizetype count) {
        if (count == 3)
            b.line->setLines(false, true, true);
        if (count == 8)
            b.queue().requestStop();
    };
    // CTS comes back after the run found it off a few times.
    b.monitor.onKo = [&](int ko) {
        if (ko == 3)
            b.line->setLines(true, true, true);
    };

    QCOMPARE(b.run(), TransferResult::Stopped);

    QCOMPARE(b.line->bytes(), QByteArray("ABCDEF\r\n"));
    QCOMPARE(b.monitor.koShown.load(), 3);
    QVERIFY(b.op.shown().isEmpty());
}

void TestJobRun::restartAfterDrop_data()
{
    QTest::addColumn<qsizetype>("dropAt");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QByteArray>("wire");

    // The cable is pulled after the third character of "#1=120 (LENGTH)" (first job, three
    // lines sent) or after the second of "G0 X0" in the second job (two lines sent).
    const QByteArray job1Head("%\r\n(HEAD)\r\n\r\n#1=");
    const QByteArray job2Head("\r\n#1=90 (LENGTH)\r\nG0");
    QTest::newRow("first job, yes: the whole job again, header too")
        << job1Head.size() << Answer::Yes << job1Head + kJob1Wire + kJob2Wire;
    QTest::newRow("first job, no: the header is not sent again")
        << job1Head.size() << Answer::No
        << job1Head + QByteArray("\r\n#1=120 (LENGTH)\r\nG0 X0\r\nM99\r\n\r\n") + kJob2Wire;
    QTest::newRow("second job, yes: the whole job again")
        << kJob1Wire.size() + job2Head.size() << Answer::Yes << kJob1Wire + job2Head + kJob2Wire;
    QTest::newRow("second job, no: no header in it, the whole job again")
        << kJob1Wire.size() + job2Head.size() << Answer::No << kJob1Wire + job2Head + kJob2Wire;
}

void TestJobRun::restartAfterDrop()
{
    QFETCH(qsizetype, dropAt);
    QFETCH(Answer, answer);
    QFETCH(QByteArray, wire);

    Bench b;
    b.queueExampleJobs();
    b.queue().closeWhenDrained();
    b.line->afterByte = [&](qsizetype count) {
        if (count == dropAt)
            b.line->setLines(false, false, true);
    };
    b.op.pushAnswer(answer);
    // CTS is back first, while DSR stays off; DSR comes back only after the run has looked at
    // the dropped line a few more times.
    constexpr int kLooksWhileDown = 4;
    b.op.onAsk = [&](qsizetype) { b.line->setLines(true, false, true); };
    b.line->onDownLook = [&](int looks) {
        if (looks == kLooksWhileDown)
            b.line->setLines(true, true, true);
    };

    QCOMPARE(b.runBounded(), TransferResult::Done);

    QCOMPARE(b.line->bytes(), wire);
    // Nothing went out into the dropped line, and the run waited for it.
    QCOMPARE(b.line->writesWhileDown, 0);
    QCOMPARE(b.line->looksWhileDown, kLooksWhileDown);
    const QList<ScriptedOperator::Shown> shown = b.op.shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, ScriptedOperator::Kind::Ask);
    QCOMPARE(shown[0].title, QStringLiteral("Terminale scollegato"));
    QCOMPARE(shown[0].icon, Operator::Icon::Critical);
    QCOMPARE(shown[0].text,
             QStringLiteral("DCD o DSR sono caduti, o l'altro terminale si e scollegato!\n\n"
                            "[SI] per ripartire con questo lavoro inviando l'intestazione, se "
                            "il lavoro la contiene\n"
                            "[NO] per ripartire dal lavoro successivo all'intestazione, senza "
                            "inviare di nuovo l'intestazione gia inviata\n"
                            "[ANNULLA] per terminare la modalita PPR"));
    QCOMPARE(b.op.defaults, (QList<Answer>{Answer::Cancel}));
    QCOMPARE(b.line->opens, 1);
    QVERIFY(!b.line->open);
    QVERIFY(b.queue().isEmpty());
}

void TestJobRun::heldRestOfADroppedLineIsThrownAway()
{
    // Handshake P: the line itself holds what is written while CTS is off. The cable is pulled
    // with the rest of "#1=120 (LENGTH)" held in the line; after Yes it must not go out when
    // the line comes back, or the control would get part of that line twice.
    Bench b;
    b.snapshot.setSettings(QStringLiteral("9600,8,N,1,P"));
    b.queueExampleJobs();
    b.queue().closeWhenDrained();
    const QByteArray job1Head("%\r\n(HEAD)\r\n\r\n#1=");
    b.line->afterByte = [&](qsizetype count) {
        if (count == job1Head.size()) {
            b.line->hold();
            b.line->setLines(false, false, true);
        }
    };
    b.op.pushAnswer(Answer::Yes);
    b.op.onAsk = [&](qsizetype) {
        b.line->setLines(true, true, true);
        b.line->release();
    };

    QCOMPARE(b.runBounded(), TransferResult::Done);
    QCOMPARE(b.line->bytes(), job1Head + kJob1Wire + kJob2Wire);
    QVERIFY(b.line->discarded);
}

void TestJobRun::cablePulledAtSeededPoints_data()
{
    QTest::addColumn<QString>("handshake");
    QTest::addColumn<quint32>("seed");
    // 2 x 5 runs x 5 pulls: the cable is pulled at 50 points in all.
    QTest::newRow("no handshake letter: the run's own look at CTS") << QString() << 20261215u;
    QTest::newRow("handshake P: the line holds what is written")
        << QStringLiteral("P") << 20261216u;
}

void TestJobRun::cablePulledAtSeededPoints()
{
    // Four jobs go to the control; in each run the cable is pulled at points a fixed seed
    // chooses (inside a line, between lines, between jobs, in the empty line that ends the
    // first job), the question is answered Yes or No, and the lines come back in one of several
    // orders. The control must receive exactly what the restart rule sends: every line of
    // every job whole, none twice but what the rule sends again, nothing while the line is
    // down, and one question per pull.
    QFETCH(QString, handshake);
    QFETCH(quint32, seed);
    constexpr int kRuns = 5;
    constexpr int kPullsPerRun = 5;
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    int kinds[kPullPointKinds] = {};
    int answers[2] = {};
    const bool lineHolds = handshake == QLatin1String("P");

    for (int run = 0; run < kRuns; ++run) {
        Bench b;
        if (lineHolds)
            b.snapshot.setSettings(QStringLiteral("9600,8,N,1,P"));
        b.queueFourJobs();
        if (QTest::currentTestFailed())
            return;
        b.queue().closeWhenDrained();
        const Lines queued = b.queue().entries();
        const qsizetype headerCount = b.state.HeaderCount();
        const QList<Pull> pulls =
            choosePulls(queued, headerCount, random, kPullsPerRun, run % kPullPointKinds);
        const QByteArray plan = describe(run, pulls).toUtf8();
        QVERIFY2(pulls.size() == kPullsPerRun, plan.constData());
        for (const Pull &p : pulls) {
            ++kinds[int(p.point)];
            ++answers[p.answer == Answer::Yes ? 0 : 1];
            b.op.pushAnswer(p.answer);
        }

        // Everything below runs on the run's thread, one callback at a time.
        qsizetype next = 0;
        const Pull *current = nullptr;
        bool ctsSeenOffPending = false; // ctsFirst: DSR or DCD go when the run sees CTS off
        bool ctsBackPending = false;    // CtsLast: CTS comes when the run sees it off
        bool backPending = false;       // CtsFirst, AfterLooks: back after some looks
        int looksAtAsk = 0;
        auto linesDown = [&] { b.line->setLines(false, !current->dsrOff, !current->dcdOff); };
        auto linesBack = [&] {
            b.line->setLines(true, true, true);
            if (lineHolds)
                b.line->release();
        };
        b.line->afterByte = [&](qsizetype count) {
            if (next >= pulls.size() || count != pulls.at(next).at)
                return;
            current = &pulls.at(next++);
            if (lineHolds)
                b.line->hold();
            if (current->ctsFirst) {
                b.line->setLines(false, true, true);
                ctsSeenOffPending = true;
            } else {
                linesDown();
            }
        };
        b.monitor.onKo = [&](int) {
            if (ctsSeenOffPending) {
                ctsSeenOffPending = false;
                linesDown();
            } else if (ctsBackPending) {
                ctsBackPending = false;
                linesBack();
            }
        };
        b.op.onAsk = [&](qsizetype) {
            if (!current)
                return;
            {
                std::lock_guard lock(b.line->mutex);
                looksAtAsk = b.line->looksWhileDown;
            }
            switch (current->back) {
            case LinesBack::WhileAsked:
                linesBack();
                break;
            case LinesBack::CtsFirst:
                b.line->setLines(true, !current->dsrOff, !current->dcdOff);
                backPending = true;
                break;
            case LinesBack::CtsLast:
                b.line->setLines(false, true, true);
                ctsBackPending = true;
                break;
            case LinesBack::AfterLooks:
                backPending = true;
                break;
            }
        };
        b.line->onDownLook = [&](int looks) {
            if (backPending && looks - looksAtAsk >= current->looks) {
                backPending = false;
                linesBack();
            }
        };

        const TransferResult result = b.runBounded();

        QVERIFY2(result == TransferResult::Done, plan.constData());
        const ExpectedWire expected = expectedWire(queued, headerCount, pulls);
        const QByteArray wire = b.line->bytes();
        QVERIFY2(wire == expected.wire,
                 qPrintable(QString::fromUtf8(plan) + QStringLiteral("\nexpected: ") +
                            withBars(expected.wire) + QStringLiteral("\nreceived: ") +
                            withBars(wire)));
        // Independent of the rule's details: every line of every job arrived whole, in order.
        Lines jobLines;
        for (const QByteArray &entry : queued) {
            if (!isJobMarker(entry))
                jobLines << entry;
        }
        QVERIFY2(inOrder(jobLines, linesTaken(wire, pulls)), plan.constData());
        // Nothing reached the control while the line was down; without a handshake letter
        // nothing was even written then.
        QVERIFY2(b.line->wireWhileDown == 0, plan.constData());
        if (!lineHolds)
            QVERIFY2(b.line->writesWhileDown == 0, plan.constData());
        const QList<ScriptedOperator::Shown> asked = b.op.shown();
        QVERIFY2(asked.size() == pulls.size(), plan.constData());
        for (const ScriptedOperator::Shown &question : asked)
            QCOMPARE(question.title, QStringLiteral("Terminale scollegato"));
        QCOMPARE(b.line->opens, 1);
        QVERIFY(!b.line->open);
        QVERIFY(b.queue().isEmpty());
    }
    for (int kind = 0; kind < kPullPointKinds; ++kind)
        QVERIFY2(kinds[kind] > 0, kPullPointNames[kind]);
    QVERIFY(answers[0] > 0 && answers[1] > 0);
}

void TestJobRun::waitForTheLineEndsAtStop_data()
{
    QTest::addColumn<bool>("flag");
    QTest::newRow("stop flag") << true;
    QTest::newRow("PPR mode switched off") << false;
}

void TestJobRun::waitForTheLineEndsAtStop()
{
    QFETCH(bool, flag);
    Bench b;
    b.queueExampleJobs();
    b.line->afterByte = [&](qsizetype count) {
        if (count == 5)
            b.line->setLines(false, false, true);
    };
    b.op.pushAnswer(Answer::Yes);
    // CTS comes back, DSR never does.
    b.op.onAsk = [&](qsizetype) { b.line->setLines(true, false, true); };
    b.line->onDownLook = [&](int looks) {
        if (looks != 3)
            return;
        if (flag)
            b.stop.request();
        else
            b.queue().requestStop();
    };

    QCOMPARE(b.run(), TransferResult::Stopped);

    QCOMPARE(b.line->bytes(), QByteArray("%\r\n(H"));
    QCOMPARE(b.line->writesWhileDown, 0);
    QCOMPARE(b.op.shown().size(), 1);
    QVERIFY(!b.line->open);
    QVERIFY(!b.monitor.visible);
}

void TestJobRun::endWaitsForTheLastBytes_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<TransferResult>("result");
    QTest::addColumn<QByteArray>("wire");
    // The line keeps the last character of the last line (its LF) until released.
    QTest::newRow("queue drained: done once the line has it all")
        << 0 << TransferResult::Done << QByteArray("N1\r\nN2\r\n");
    QTest::newRow("PPR mode switched off: what was written still goes out")
        << 1 << TransferResult::Stopped << QByteArray("N1\r\nN2\r\n");
    QTest::newRow("stop flag: what the line kept is discarded")
        << 2 << TransferResult::Stopped << QByteArray("N1\r\nN2\r");
}

void TestJobRun::endWaitsForTheLastBytes()
{
    QFETCH(int, how);
    QFETCH(TransferResult, result);
    QFETCH(QByteArray, wire);

    Bench b;
    b.queue().appendJob({JobMarker(1), "N1", "N2"});
    if (how == 0)
        b.queue().closeWhenDrained();
    b.line->afterByte = [&](qsizetype count) {
        if (count == 7)
            b.line->hold();
    };
    auto drainsGivenUp = [&] {
        std::lock_guard lock(b.line->mutex);
        return b.line->drainsGivenUp;
    };

    std::atomic<bool> ended{false};
    TransferResult ran = TransferResult::Failed;
    {
        ScopedThread worker(
            [&] {
                ran = b.run();
                ended = true;
            },
            [&] {
                b.stop.request();
                b.queue().requestStop();
                b.line->release();
            });
        QVERIFY(b.line->waitUntil([&] { return b.line->drainsGivenUp >= 3; }));
        if (how == 1)
            b.queue().requestStop();
        if (how == 2)
            b.stop.request();
        if (how != 2) {
            // The run keeps waiting for the line, the port open.
            const int given = drainsGivenUp();
            QVERIFY(b.line->waitUntil([&] { return b.line->drainsGivenUp >= given + 3; }));
            QVERIFY(!ended);
            QVERIFY(b.line->open);
            b.line->release();
        }
        QVERIFY(QTest::qWaitFor([&] { return ended.load(); }, 10000));
        worker.join();
    }

    QCOMPARE(ran, result);
    QCOMPARE(b.line->bytes(), wire);
    QCOMPARE(b.line->discarded, how == 2);
    QVERIFY(!b.line->open);
    QVERIFY(!b.monitor.visible);
    QVERIFY(b.op.shown().isEmpty());
}

void TestJobRun::cancelEndsTheRun_data()
{
    QTest::addColumn<QString>("settings");
    QTest::newRow("no handshake letter: the run's own look at CTS") << "9600,8,N,1";
    QTest::newRow("handshake P: the line holds the character back") << "9600,8,N,1,P";
}

void TestJobRun::cancelEndsTheRun()
{
    QFETCH(QString, settings);
    Bench b;
    b.snapshot.setSettings(settings);
    b.line->holdWhileCtsOff = settings.endsWith(QLatin1String(",P"));
    // A run that never sees the drop is switched off after a while.
    b.line->onHeld = [&](int given) {
        if (given == 50)
            b.queue().requestStop();
    };
    b.queueExampleJobs();
    b.line->afterByte = [&](qsizetype count) {
        if (count == 5)
            b.line->setLines(false, true, false);
    };
    b.op.pushAnswer(Answer::Cancel);

    QCOMPARE(b.run(), TransferResult::Cancelled);

    QCOMPARE(b.line->bytes(), QByteArray("%\r\n(H"));
    QCOMPARE(b.op.shown().size(), 1);
    QVERIFY(!b.line->open);
    QVERIFY(!b.monitor.visible);
    // What was not sent stays queued, the interrupted line at the head.
    QCOMPARE(b.queue().head(), std::optional<QByteArray>("(HEAD)"));
}

void TestJobRun::stopDuringLine_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("stop flag") << 0;
    QTest::newRow("monitor closed") << 1;
    QTest::newRow("PPR mode switched off") << 2;
}

void TestJobRun::stopDuringLine()
{
    QFETCH(int, how);
    Bench b;
    b.queueExampleJobs();
    b.line->afterByte = [&](qsizetype count) {
        if (count != 6)
            return;
        if (how == 0)
            b.stop.request();
        else if (how == 1)
            b.monitor.HideMonitor();
        else
            b.queue().requestStop();
    };

    QCOMPARE(b.run(), TransferResult::Stopped);

    QCOMPARE(b.line->bytes(), QByteArray("%\r\n(HE"));
    QVERIFY(!b.line->open);
    QVERIFY(!b.monitor.visible);
    QVERIFY(b.op.shown().isEmpty());
}

void TestJobRun::portNotOpened_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("message");
    QTest::newRow("line settings wrong") << "sim"
                                         << "96,8,N,1"
                                         << "Baudrate Error";
    QTest::newRow("no such port") << "nope"
                                  << "9600,8,N,1"
                                  << "COM open Error COMnope:";
}

void TestJobRun::portNotOpened()
{
    QFETCH(QString, port);
    QFETCH(QString, settings);
    QFETCH(QString, message);
    Bench b;
    LiveTransferValues::Values v = b.snapshot.values();
    v.port = port;
    v.settings = settings;
    b.snapshot.setValues(v);
    b.queue().appendJob({JobMarker(1), "N1"});

    QCOMPARE(b.run(), TransferResult::Failed);

    QCOMPARE(b.line->opens, 0);
    QVERIFY(b.line->bytes().isEmpty());
    QVERIFY(!b.monitor.visible);
    const QStringList messages = b.op.messages();
    QVERIFY(!messages.isEmpty());
    // The message's first line, as operators know it (the reason follows on the next lines).
    QCOMPARE(messages.last().section(QLatin1Char('\n'), 0, 0), message);
    QCOMPARE(b.queue().size(), 2);
}

void TestJobRun::charDelayKeepsLastValid_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("last");
    QTest::addColumn<qint32>("delay");
    QTest::newRow("number") << "50" << 7 << 50;
    QTest::newRow("rounded half to even") << "2.5" << 7 << 2;
    QTest::newRow("zero") << "0" << 7 << 0;
    QTest::newRow("not a number keeps the last") << "fast" << 7 << 7;
    QTest::newRow("empty keeps the last") << "" << 50 << 50;
}

void TestJobRun::charDelayKeepsLastValid()
{
    QFETCH(QString, text);
    QFETCH(qint32, last);
    QFETCH(qint32, delay);
    QCOMPARE(nextCharDelay(text, last), delay);
}

QTEST_GUILESS_MAIN(TestJobRun)
#include "tst_jobrun.moc"
