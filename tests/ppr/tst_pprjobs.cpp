#include "core/ProgramFolder.h"
#include "ppr/JobQueue.h"
#include "ppr/PprState.h"
#include "support/ScopedThread.h"
#include "support/ScriptedOperator.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>

using Lines = QList<QByteArray>;

namespace {

// The templates of the worked example: a two-line header, a picture, the field Length, a
// plain line, and a one-line chain.
void writeExampleTemplates(const ProgramFolder &folder)
{
    put(folder.path("PPRheader.cnc"), "%\r\n(HEAD)\r\n");
    put(folder.path("PPRmain.cnc"), "?//PICTURE:part.bmp,5,5,60,45?//\r\n"
                                    "#1=?//Length,70,10,100,20?// (LENGTH)\r\n"
                                    "G0 X0\r\n");
    put(folder.path("PPRchain.cnc"), "M99\r\n");
}

const QByteArray kMarker1("@@@@@@@@@@@@1");
const QByteArray kMarker2("@@@@@@@@@@@@2");

const Lines kFirstJob{kMarker1, "%", "(HEAD)", "", "#1=120 (LENGTH)", "G0 X0", "M99", ""};
const Lines kSecondJob{kMarker2, "", "#1=90 (LENGTH)", "G0 X0", "M99"};

// What the job run does with the queue while lines go out: a marker begins SentLines, a line
// sent completely joins it; either leaves the queue. Sends `lines` lines (markers not counted).
void sendLines(JobQueue &queue, SentLines &sent, int lines)
{
    while (lines > 0) {
        const auto head = queue.head();
        QVERIFY(head);
        if (isJobMarker(*head)) {
            sent.beginJob(*head, queue.headerLinesOf(*head));
        } else {
            sent.lineSent(*head);
            --lines;
        }
        QVERIFY(queue.removeHead());
    }
    // A marker at the head is taken before the next line starts.
    if (const auto head = queue.head(); head && isJobMarker(*head)) {
        sent.beginJob(*head, queue.headerLinesOf(*head));
        QVERIFY(queue.removeHead());
    }
}

// The worked example's two jobs (Length 120, then 90) queued after the switch-on; for job 2,
// the whole first job sent.
void queueExampleJobs(PprState &state, SentLines &sent, const ProgramFolder &folder, Operator &op,
                      int job)
{
    writeExampleTemplates(folder);
    QVERIFY(state.start(folder, op));
    state.submitJob({"120"});
    state.submitJob({"90"});
    if (job == 2)
        sendLines(state.jobQueue(), sent, kFirstJob.size() - 1); // the marker not counted
}

} // namespace

// Switching PPR mode on, composing jobs into the queue, and the queue the job run empties.
class TestPprJobs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void jobMarker_data();
    void jobMarker();
    void workedExampleQueuesByteForByte();
    void emptyHeaderFirstJobStillEndsWithAnEmptyLine();
    void templatesWithoutFieldsQueueThemUnchanged();
    void substitutionKeepsTextAroundTheDeclaration();
    void jobNumbersGoOnAcrossSwitchOn();
    void missingTemplateDoesNotStartAndKeepsTheCounter();
    void restartRequeue_data();
    void restartRequeue();
    void requeuedJobIsSentAgainFromItsMarker();
    void dropsInARowNeverLeaveProgramLinesOut_data();
    void dropsInARowNeverLeaveProgramLinesOut();
    void queueOperations();
    void waitReturnsForAnEntryFromAnotherThread();
    void waitReturnsForAStop();
    void readerNeverSeesHalfAJob();
    void runTakesEverySubmittedJobInOrder();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    ProgramFolder m_folder;
    ScriptedOperator m_op;
};

void TestPprJobs::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_folder = ProgramFolder(m_dir->path(), "dorvane");
    m_op.clear();
}

void TestPprJobs::jobMarker_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<bool>("marker");
    QTest::addColumn<QByteArray>("number");
    QTest::newRow("job 7") << JobMarker(7) << true << QByteArray("7");
    QTest::newRow("large number") << JobMarker(2147483647) << true << QByteArray("2147483647");
    QTest::newRow("blanks trimmed") << QByteArray("@@@@@@@@@@@@ 12 ") << true << QByteArray("12");
    QTest::newRow("template line of twelve @")
        << QByteArray("@@@@@@@@@@@@G0") << true << QByteArray("G0");
    QTest::newRow("twelve @ alone") << QByteArray("@@@@@@@@@@@@") << true << QByteArray();
    QTest::newRow("eleven @") << QByteArray("@@@@@@@@@@@1") << false << QByteArray();
    QTest::newRow("@ after a blank") << QByteArray(" @@@@@@@@@@@@1") << false << QByteArray();
}

void TestPprJobs::jobMarker()
{
    QFETCH(QByteArray, entry);
    QFETCH(bool, marker);
    QFETCH(QByteArray, number);
    QCOMPARE(isJobMarker(entry), marker);
    if (marker)
        QCOMPARE(jobNumberOfMarker(entry), number);
    QCOMPARE(JobMarker(7), QByteArray("@@@@@@@@@@@@7"));
}

void TestPprJobs::workedExampleQueuesByteForByte()
{
    writeExampleTemplates(m_folder);
    PprState state;
    QVERIFY(state.start(m_folder, m_op));
    QVERIFY(m_op.shown().isEmpty());
    QCOMPARE(state.HeaderCount(), qsizetype(3));
    QCOMPARE(state.TemplateLines().size(), 7);
    QCOMPARE(state.Fields().size(), 2);
    QCOMPARE(state.WorkFields(), state.Fields());
    QVERIFY(state.FirstJob());

    QCOMPARE(state.submitJob({"120"}), 1);
    QCOMPARE(state.jobQueue().entries(), kFirstJob);
    QVERIFY(!state.FirstJob());
    QCOMPARE(state.JobCounter(), 1);

    QCOMPARE(state.submitJob({"90"}), 2);
    QCOMPARE(state.jobQueue().entries(), kFirstJob + kSecondJob);
    QCOMPARE(state.WorkFields().at(1).Value, QByteArray("90"));
    // Fields keep the template's state; the values live in WorkFields.
    QVERIFY(state.Fields().at(1).Value.isEmpty());
}

void TestPprJobs::emptyHeaderFirstJobStillEndsWithAnEmptyLine()
{
    put(m_folder.path("PPRheader.cnc"), "");
    put(m_folder.path("PPRmain.cnc"), "X?//A,1,1,5?//\r");
    put(m_folder.path("PPRchain.cnc"), "M30");
    PprState state;
    QVERIFY(state.start(m_folder, m_op));
    QCOMPARE(state.HeaderCount(), qsizetype(1));
    state.submitJob({"5"});
    state.submitJob({"6"});
    QCOMPARE(state.jobQueue().entries(), (Lines{kMarker1, "X5", "M30", "", kMarker2, "X6", "M30"}));
}

void TestPprJobs::templatesWithoutFieldsQueueThemUnchanged()
{
    // Lines with a lone marker and lines of twelve "@" go into the queue as they are.
    put(m_folder.path("PPRheader.cnc"), "%\r\n");
    put(m_folder.path("PPRmain.cnc"), "G0 ?// X1\r\n@@@@@@@@@@@@X\r\n");
    put(m_folder.path("PPRchain.cnc"), "");
    PprState state;
    QVERIFY(state.start(m_folder, m_op));
    QVERIFY(state.Fields().isEmpty());
    state.QueueJob();
    QCOMPARE(state.jobQueue().entries(), (Lines{kMarker1, "%", "G0 ?// X1", "@@@@@@@@@@@@X", ""}));
}

void TestPprJobs::substitutionKeepsTextAroundTheDeclaration()
{
    const Lines lines{"A?//a,1,1?//B?//b,2,2?//C", "?//PICTURE:p.bmp?//", "N1?//X?//;", "?//Y?//",
                      ""};
    QList<TemplateField> fields = ParseFields(lines);
    QCOMPARE(fields.size(), 4);
    fields[0].Value = "12.5";
    fields[2].Value = QByteArray("\xE9\0", 2); // bytes go in unchanged
    const Lines expected{"A12.5C", "", QByteArray("N1\xE9\0;", 5), "", ""};
    QCOMPARE(substituteFields(lines, fields), expected);
}

void TestPprJobs::jobNumbersGoOnAcrossSwitchOn()
{
    writeExampleTemplates(m_folder);
    PprState state;
    QVERIFY(state.start(m_folder, m_op));
    state.submitJob({"120"});
    state.submitJob({"90"});
    // Switched off and on again: the queue and FirstJob start afresh, the numbering goes on.
    QVERIFY(state.start(m_folder, m_op));
    QVERIFY(state.jobQueue().isEmpty());
    QVERIFY(state.FirstJob());
    QCOMPARE(state.JobCounter(), 2);
    QVERIFY(state.WorkFields().at(1).Value.isEmpty());
    QCOMPARE(state.submitJob({"77"}), 3);
    QCOMPARE(state.jobQueue().entries(),
             (Lines{"@@@@@@@@@@@@3", "%", "(HEAD)", "", "#1=77 (LENGTH)", "G0 X0", "M99", ""}));
}

void TestPprJobs::missingTemplateDoesNotStartAndKeepsTheCounter()
{
    writeExampleTemplates(m_folder);
    PprState state;
    QVERIFY(state.start(m_folder, m_op));
    state.submitJob({"120"});
    QVERIFY(QFile::remove(m_folder.path("PPRchain.cnc")));
    QVERIFY(!state.start(m_folder, m_op));
    QCOMPARE(m_op.messages(), QStringList{m_folder.path("PPRchain.cnc") + " missing"});
    QVERIFY(state.Fields().isEmpty());
    QVERIFY(state.jobQueue().isEmpty()); // the last run's leftovers are gone
    QCOMPARE(state.HeaderCount(), qsizetype(0));
    QCOMPARE(state.JobCounter(), 1);
}

void TestPprJobs::restartRequeue_data()
{
    QTest::addColumn<int>("job");       // 1: the first job after switching on; 2: a later one
    QTest::addColumn<int>("linesSent"); // lines of that job sent completely before the drop
    QTest::addColumn<bool>("yes");
    QTest::addColumn<Lines>("queue");

    // First job: header "%", "(HEAD)", then "", "#1=120 (LENGTH)", "G0 X0", "M99", "".
    QTest::newRow("first job, Yes, after 4 lines") << 1 << 4 << true << kFirstJob + kSecondJob;
    QTest::newRow("first job, No, after 4 lines: header left out")
        << 1 << 4 << false
        << Lines{kMarker1, "", "#1=120 (LENGTH)", "G0 X0", "M99", ""} + kSecondJob;
    QTest::newRow("first job, No, during the second header line")
        << 1 << 1 << false
        << Lines{kMarker1, "(HEAD)", "", "#1=120 (LENGTH)", "G0 X0", "M99", ""} + kSecondJob;
    QTest::newRow("first job, Yes, during its first line")
        << 1 << 0 << true << kFirstJob + kSecondJob;
    // A later job: "", "#1=90 (LENGTH)", "G0 X0", "M99".
    // A later job carries no header: No sends it whole again, as Yes does.
    QTest::newRow("later job, Yes, after 2 lines") << 2 << 2 << true << kSecondJob;
    QTest::newRow("later job, No, after 3 lines: the whole job again")
        << 2 << 3 << false << kSecondJob;
    QTest::newRow("later job, No, after 1 line: the whole job again")
        << 2 << 1 << false << kSecondJob;
}

void TestPprJobs::restartRequeue()
{
    QFETCH(int, job);
    QFETCH(int, linesSent);
    QFETCH(bool, yes);
    QFETCH(Lines, queue);

    PprState state;
    SentLines sent;
    queueExampleJobs(state, sent, m_folder, m_op, job);
    JobQueue &q = state.jobQueue();
    sendLines(q, sent, linesSent);
    QCOMPARE(sent.entries().size(), linesSent + 1);
    // The line drops while the head is being sent; the head stays in the queue.
    q.requeueAfterDrop(sent, yes ? RestartChoice::Yes : RestartChoice::No);
    QCOMPARE(q.entries(), queue);
}

void TestPprJobs::requeuedJobIsSentAgainFromItsMarker()
{
    // Two drops in a row in the same job: every attempt starts from the job's marker again.
    writeExampleTemplates(m_folder);
    PprState state;
    QVERIFY(state.start(m_folder, m_op));
    state.submitJob({"120"});
    JobQueue &q = state.jobQueue();
    SentLines sent;
    sendLines(q, sent, 5);
    q.requeueAfterDrop(sent, RestartChoice::Yes);
    sendLines(q, sent, 2);
    QCOMPARE(sent.entries(), (Lines{kMarker1, "%", "(HEAD)"}));
    q.requeueAfterDrop(sent, RestartChoice::No);
    Lines out;
    while (const auto head = q.head()) {
        out << *head;
        q.removeHead();
    }
    QCOMPARE(out, (Lines{kMarker1, "", "#1=120 (LENGTH)", "G0 X0", "M99", ""}));
}

void TestPprJobs::dropsInARowNeverLeaveProgramLinesOut_data()
{
    QTest::addColumn<int>("job"); // 1: the first job after switching on; 2: a later one
    QTest::addColumn<QList<int>>("linesSent"); // per attempt: lines sent completely before the drop
    QTest::addColumn<Lines>("wire");           // every line that went out completely, in order

    // No, No in the first job: the second No finds no header left to leave out.
    QTest::newRow("first job, No after 4 lines, No after 2")
        << 1 << QList<int>{4, 2} << Lines{"%",     "(HEAD)",
                                          "",      "#1=120 (LENGTH)",
                                          "",      "#1=120 (LENGTH)",
                                          "",      "#1=120 (LENGTH)",
                                          "G0 X0", "M99",
                                          ""};
    QTest::newRow("first job, No in the second header line, No after 2")
        << 1 << QList<int>{1, 2}
        << Lines{"%", "(HEAD)", "", "", "#1=120 (LENGTH)", "G0 X0", "M99", ""};
    QTest::newRow("later job, No after 2 lines, No after 3")
        << 2 << QList<int>{2, 3}
        << Lines{
               "",   "#1=90 (LENGTH)", "", "#1=90 (LENGTH)", "G0 X0", "", "#1=90 (LENGTH)", "G0 X0",
               "M99"};
}

void TestPprJobs::dropsInARowNeverLeaveProgramLinesOut()
{
    QFETCH(int, job);
    QFETCH(QList<int>, linesSent);
    QFETCH(Lines, wire);

    PprState state;
    SentLines sent;
    queueExampleJobs(state, sent, m_folder, m_op, job);
    JobQueue &q = state.jobQueue();
    Lines out;
    for (const int lines : linesSent) {
        sendLines(q, sent, lines);
        out << sent.entries().mid(1);
        q.requeueAfterDrop(sent, RestartChoice::No);
    }
    // The rest of the job goes out without a further drop.
    const QByteArray marker = job == 1 ? kMarker1 : kMarker2;
    while (const auto head = q.head()) {
        if (isJobMarker(*head) && *head != marker)
            break;
        if (!isJobMarker(*head))
            out << *head;
        q.removeHead();
    }
    QCOMPARE(out, wire);
}

void TestPprJobs::queueOperations()
{
    JobQueue q;
    QVERIFY(!q.head());
    QVERIFY(!q.removeHead());
    q.appendJob({"a", "b"});
    q.insertAtHead({"x", "y"});
    QCOMPARE(q.entries(), (Lines{"x", "y", "a", "b"}));
    QCOMPARE(*q.head(), QByteArray("x"));
    QVERIFY(q.removeHead());
    QCOMPARE(q.size(), 3);
    q.requestStop();
    QVERIFY(q.stopRequested());
    // A stop wins over waiting entries.
    QCOMPARE(q.waitForEntry(), JobQueue::WaitResult::Stopped);
    q.reset();
    QVERIFY(!q.stopRequested());
    QVERIFY(q.isEmpty());
    q.appendJob({"z"});
    QCOMPARE(q.waitForEntry(), JobQueue::WaitResult::Entry);
}

void TestPprJobs::waitReturnsForAnEntryFromAnotherThread()
{
    JobQueue q;
    std::promise<JobQueue::WaitResult> result;
    auto future = result.get_future();
    ScopedThread run([&] { result.set_value(q.waitForEntry()); }, [&] { q.requestStop(); });
    QCOMPARE(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    q.appendJob({JobMarker(1), "G0"});
    QCOMPARE(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    QCOMPARE(future.get(), JobQueue::WaitResult::Entry);
}

void TestPprJobs::waitReturnsForAStop()
{
    JobQueue q;
    std::promise<JobQueue::WaitResult> result;
    auto future = result.get_future();
    ScopedThread run([&] { result.set_value(q.waitForEntry()); }, [&] { q.requestStop(); });
    QCOMPARE(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    q.requestStop();
    QCOMPARE(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    QCOMPARE(future.get(), JobQueue::WaitResult::Stopped);
}

void TestPprJobs::readerNeverSeesHalfAJob()
{
    constexpr int kJobs = 2000;
    constexpr int kJobSize = 7;
    JobQueue q;
    const Lines job(kJobSize, QByteArray("G1 X1"));
    std::atomic<bool> torn = false;
    std::atomic<bool> done = false;
    ScopedThread reader(
        [&] {
            while (!done.load()) {
                if (q.entries().size() % kJobSize != 0)
                    torn = true;
            }
        },
        [&] { done = true; });
    for (int i = 0; i < kJobs; ++i)
        q.appendJob(job);
    reader.join();
    QVERIFY(!torn);
    QCOMPARE(q.size(), kJobs * kJobSize);
}

void TestPprJobs::runTakesEverySubmittedJobInOrder()
{
    // The form submits on one thread while the run empties the queue on another.
    constexpr int kJobs = 300;
    Lines expected = kFirstJob;
    for (int i = 2; i <= kJobs; ++i)
        expected << JobMarker(i) << ""
                 << "#1=" + QByteArray::number(i) + " (LENGTH)"
                 << "G0 X0"
                 << "M99";
    expected[4] = "#1=1 (LENGTH)";

    writeExampleTemplates(m_folder);
    PprState state;
    QVERIFY(state.start(m_folder, m_op));
    JobQueue &q = state.jobQueue();
    Lines taken;
    std::promise<void> finished;
    auto allTaken = finished.get_future();
    ScopedThread run(
        [&] {
            while (taken.size() < expected.size() &&
                   q.waitForEntry() == JobQueue::WaitResult::Entry) {
                taken << *q.head();
                q.removeHead();
            }
            finished.set_value();
        },
        [&] { q.requestStop(); });
    for (int i = 1; i <= kJobs; ++i)
        QCOMPARE(state.submitJob({QByteArray::number(i)}), i);
    QCOMPARE(allTaken.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    run.join();
    QCOMPARE(taken, expected);
    QVERIFY(q.isEmpty());
}

QTEST_GUILESS_MAIN(TestPprJobs)
#include "tst_pprjobs.moc"
