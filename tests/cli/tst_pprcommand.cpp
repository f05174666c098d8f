#include "support/RunDorvane.h"
#include "support/SimProcess.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

// `dorvane ppr` as its own process, with the templates and the job table in a temporary
// program folder.
class TestPprCommand : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void printsTheWorkedExample_data();
    void printsTheWorkedExample();
    void failingRowSendsNothing_data();
    void failingRowSendsNothing();
    void missingTemplate();
    void sendsTheWorkedExampleToTheSim();
    void sendsWithTheControlsLineEnd_data();
    void sendsWithTheControlsLineEnd();
    void droppedLineStops();
    void droppedLineGoesOnWhenTheLineIsBack_data();
    void droppedLineGoesOnWhenTheLineIsBack();
    void usageErrors_data();
    void usageErrors();
    void help();
};

namespace {

constexpr int kWaitMs = 30000;

// The worked example: a header of two lines, a main template with a picture and one input
// field (Length, default 100, minimum 20), a chain line; lines ended by lineEnd.
void writeTemplates(const QTemporaryDir &home, const QByteArray &lineEnd = "\r\n")
{
    auto lines = [&lineEnd](const QList<QByteArray> &l) { return l.join(lineEnd) + lineEnd; };
    put(home.filePath("PPRheader.cnc"), lines({"%", "(HEAD)"}));
    put(home.filePath("PPRmain.cnc"), lines({"?//PICTURE:part.bmp,5,5,60,45?//",
                                             "#1=?//Length,70,10,100,20?// (LENGTH)", "G0 X0"}));
    put(home.filePath("PPRchain.cnc"), lines({"M99"}));
}

// Everything the simulated control stored, its receptions in order.
QByteArray received(const QString &dir)
{
    QByteArray all;
    const QDir d(dir);
    for (const QString &name : d.entryList(QDir::Files, QDir::Name)) {
        QFile f(d.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            all += f.readAll();
    }
    return all;
}

// The lines of the worked example's jobs with these lengths, without their CR LF: the header
// and an empty line with the first job only.
QList<QList<QByteArray>> workedExampleJobs(const QList<QByteArray> &lengths)
{
    QList<QList<QByteArray>> jobs;
    for (const QByteArray &length : lengths) {
        QList<QByteArray> job{"", "#1=" + length + " (LENGTH)", "G0 X0", "M99"};
        if (jobs.isEmpty())
            job = QList<QByteArray>{"%", "(HEAD)"} + job + QList<QByteArray>{""};
        jobs << job;
    }
    return jobs;
}
constexpr int kHeaderCount = 3;

// What the control receives when the line drops after the first `cut` bytes of jobs and the
// run goes on once it is back: those bytes, then the job of the interrupted line from its
// beginning (restart) or without the header lines already sent (next: only the first job
// carries the header's HeaderCount - 1 lines; a later job goes whole again), the interrupted
// line from its first character and everything after it.
QByteArray wireAfterDrop(const QList<QList<QByteArray>> &jobs, qsizetype cut, bool restart)
{
    QByteArray all, again, rest;
    qsizetype at = 0;
    bool interrupted = false;
    for (const QList<QByteArray> &job : jobs) {
        const qsizetype headerLines = &job == &jobs.first() ? kHeaderCount - 1 : 0;
        QByteArray sentOfJob;
        for (qsizetype i = 0; i < job.size(); ++i) {
            const QByteArray line = job[i] + "\r\n";
            all += line;
            if (!interrupted && at + line.size() <= cut) {
                if (restart || i >= headerLines)
                    sentOfJob += line;
                at += line.size();
                continue;
            }
            if (!interrupted) {
                interrupted = true;
                again = sentOfJob;
            }
            rest += line;
        }
    }
    return all.left(cut) + again + rest;
}

const QByteArray kWorkedExampleLine = "%\r\n(HEAD)\r\n"
                                      "\r\n#1=120 (LENGTH)\r\nG0 X0\r\nM99\r\n\r\n\r\n"
                                      "#1=90 (LENGTH)\r\nG0 X0\r\nM99\r\n";

} // namespace

void TestPprCommand::printsTheWorkedExample_data()
{
    QTest::addColumn<QByteArray>("lineEnd"); // of the templates
    QTest::newRow("CR LF") << QByteArray("\r\n");
    QTest::newRow("LF, as Linux editors save") << QByteArray("\n");
    QTest::newRow("CR") << QByteArray("\r");
}

void TestPprCommand::printsTheWorkedExample()
{
    QFETCH(QByteArray, lineEnd);
    QTemporaryDir home;
    writeTemplates(home, lineEnd);
    // A row of only empty cells is no job, as spreadsheets save the empty rows of a sheet.
    put(home.filePath("jobs.csv"), "Length\n120\n\"\"\n90\n\n");
    const DorvaneRun r =
        runDorvane(home.path(), {"ppr", "--jobs", home.filePath("jobs.csv"), "--print"});
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 0);
    // First job: header, main (the picture's line left empty), chain, then one empty line
    // (besides the templates' final empty entry). Later jobs: main and chain only.
    QCOMPARE(r.out, QByteArray("%\r\n(HEAD)\r\n"
                               "\r\n#1=120 (LENGTH)\r\nG0 X0\r\nM99\r\n\r\n\r\n"
                               "#1=90 (LENGTH)\r\nG0 X0\r\nM99\r\n"));
}

void TestPprCommand::failingRowSendsNothing_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("not a number") << QByteArray("Length\n120\nabc\n") << QByteArray("Row 3");
    QTest::newRow("below the minimum") << QByteArray("Length\n5\n90\n") << QByteArray("Row 2");
    QTest::newRow("unknown column") << QByteArray("Lenght\n120\n") << QByteArray("Lenght");
    QTest::newRow("no job") << QByteArray("Length\n\"\"\n\n") << QByteArray("holds no job");
}

void TestPprCommand::failingRowSendsNothing()
{
    QFETCH(QByteArray, csv);
    QFETCH(QByteArray, message);
    QTemporaryDir home;
    writeTemplates(home);
    put(home.filePath("jobs.csv"), csv);
    const DorvaneRun r =
        runDorvane(home.path(), {"ppr", "--jobs", home.filePath("jobs.csv"), "--print"});
    QCOMPARE(r.status, 1);
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(r.err.contains(message), r.err.constData());
}

void TestPprCommand::missingTemplate()
{
    QTemporaryDir home;
    writeTemplates(home);
    QVERIFY(QFile::remove(home.filePath("PPRchain.cnc")));
    put(home.filePath("jobs.csv"), "Length\n120\n");
    const DorvaneRun r =
        runDorvane(home.path(), {"ppr", "--jobs", home.filePath("jobs.csv"), "--print"});
    QCOMPARE(r.status, 1);
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(r.err.contains(home.filePath("PPRchain.cnc").toLocal8Bit() + " missing"),
             r.err.constData());
}

void TestPprCommand::sendsTheWorkedExampleToTheSim()
{
    QTemporaryDir simHome;
    const QString in = simHome.filePath("in");
    SimProcess sim(simHome.path(), {"--baud", "115200", "--receive-dir", in});
    QVERIFY2(sim.isUp(), sim.failure());
    QTemporaryDir home;
    writeTemplates(home);
    put(home.filePath("jobs.csv"), "Length\n120\n90\n");
    const DorvaneRun r =
        runDorvane(home.path(), {"ppr", "--jobs", home.filePath("jobs.csv"), "--port", sim.url(),
                                 "--settings", "115200,8,N,1"});
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 0);
    QVERIFY(
        QTest::qWaitFor([&] { return received(in).size() >= kWorkedExampleLine.size(); }, kWaitMs));
    QCOMPARE(received(in), kWorkedExampleLine);
}

void TestPprCommand::sendsWithTheControlsLineEnd_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::newRow("LF") << QStringList{"--line-end", "lf"} << QByteArray("\n");
    QTest::newRow("CR, handshake X with its own characters")
        << QStringList{"--line-end", "CR", "--settings", "115200,8,N,1,X",
                       "--xon",      "G",  "--xoff",     "H"}
        << QByteArray("\r");
}

// The jobs' lines end as the control wants, on the line and in --print alike.
void TestPprCommand::sendsWithTheControlsLineEnd()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, lineEnd);
    QByteArray expected = kWorkedExampleLine;
    expected.replace("\r\n", lineEnd);
    QTemporaryDir simHome;
    const QString in = simHome.filePath("in");
    SimProcess sim(simHome.path(), {"--baud", "115200", "--receive-dir", in});
    QVERIFY2(sim.isUp(), sim.failure());
    QTemporaryDir home;
    writeTemplates(home);
    put(home.filePath("jobs.csv"), "Length\n120\n90\n");
    QStringList args{"ppr", "--jobs", home.filePath("jobs.csv"), "--port", sim.url()};
    if (!options.contains("--settings"))
        args << "--settings"
             << "115200,8,N,1";
    const DorvaneRun r = runDorvane(home.path(), args + options);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 0);
    QVERIFY(QTest::qWaitFor([&] { return received(in).size() >= expected.size(); }, kWaitMs));
    QCOMPARE(received(in), expected);

    const DorvaneRun printed = runDorvane(
        home.path(), QStringList{"ppr", "--jobs", home.filePath("jobs.csv"), "--print"} + options);
    QCOMPARE(printed.status, 0);
    QCOMPARE(printed.out, expected);
}

void TestPprCommand::droppedLineStops()
{
    // The control drops CTS and DSR after 3 characters: the line is lost, --on-drop stop ends
    // the run with the jobs not sent.
    QTemporaryDir simHome;
    SimProcess sim(simHome.path(), {"--baud", "115200", "--receive-dir", simHome.filePath("in"),
                                    "--cts-off-after", "3", "--dsr-off-after", "3"});
    QVERIFY2(sim.isUp(), sim.failure());
    QTemporaryDir home;
    writeTemplates(home);
    put(home.filePath("jobs.csv"), "Length\n120\n90\n");
    const DorvaneRun r =
        runDorvane(home.path(), {"ppr", "--jobs", home.filePath("jobs.csv"), "--port", sim.url(),
                                 "--settings", "115200,8,N,1", "--on-drop", "stop"});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains("Terminale scollegato"), r.err.constData());
}

void TestPprCommand::droppedLineGoesOnWhenTheLineIsBack_data()
{
    QTest::addColumn<QString>("onDrop");
    QTest::addColumn<int>("dropAfter");
    // The first job is 44 bytes long, the second 30.
    QTest::newRow("restart, first job") << "restart" << 20;
    QTest::newRow("next, first job") << "next" << 20;
    QTest::newRow("restart, second job") << "restart" << 55;
    QTest::newRow("next, second job") << "next" << 55;
}

void TestPprCommand::droppedLineGoesOnWhenTheLineIsBack()
{
    // CTS and DSR drop after dropAfter characters and come back a while later: the question is
    // asked once, nothing goes out until the line is back, and then the job goes out again by
    // the restart rule. A character delay keeps the PC behind the line, and jobs follow the
    // dropped one, so that the PC learns of the drop long before the last job went out (the
    // network device's drain says only that the bytes left the PC, not that the device
    // server's line sent them).
    QFETCH(QString, onDrop);
    QFETCH(int, dropAfter);
    QTemporaryDir simHome;
    const QString in = simHome.filePath("in");
    const QString after = QString::number(dropAfter);
    SimProcess sim(simHome.path(), {"--baud", "115200", "--receive-dir", in, "--cts-off-after",
                                    after, "--dsr-off-after", after, "--lines-back-after", "300"});
    QVERIFY2(sim.isUp(), sim.failure());
    QTemporaryDir home;
    writeTemplates(home);
    const QList<QByteArray> lengths{"120", "90", "91", "92", "93", "94", "95"};
    put(home.filePath("jobs.csv"), "Length\n" + lengths.join('\n') + '\n');
    const DorvaneRun r = runDorvane(home.path(), {"ppr", "--jobs", home.filePath("jobs.csv"),
                                                  "--port", sim.url(), "--settings", "115200,8,N,1",
                                                  "--char-delay", "1", "--on-drop", onDrop});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.err.count("Terminale scollegato"), 1);

    // The PC learns of the drop a few characters late; where it stopped, the bytes received
    // tell, and they must be exactly what the restart rule sends from there.
    const QList<QList<QByteArray>> jobs = workedExampleJobs(lengths);
    const qsizetype all = wireAfterDrop(jobs, 0, true).size();
    QVERIFY(QTest::qWaitFor([&] { return received(in).size() > all; }, kWaitMs));
    const QByteArray got = received(in);
    bool matched = false;
    for (qsizetype cut = dropAfter; cut < all && !matched; ++cut)
        matched = got == wireAfterDrop(jobs, cut, onDrop == QLatin1String("restart"));
    QVERIFY2(matched, got.constData());
}

void TestPprCommand::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no job table") << QStringList{"--print"};
    QTest::newRow("--jobs without a file") << QStringList{"--print", "--jobs"};
    QTest::newRow("unknown option") << QStringList{"--jobs", "x.csv", "--print", "--fast"};
    QTest::newRow("unknown drop answer") << QStringList{"--jobs", "x.csv", "--on-drop", "later"};
}

void TestPprCommand::usageErrors()
{
    QFETCH(QStringList, args);
    QTemporaryDir home;
    writeTemplates(home);
    const DorvaneRun r = runDorvane(home.path(), QStringList{"ppr"} + args);
    QCOMPARE(r.status, 2);
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(r.err.contains("dorvane ppr --help"), r.err.constData());
}

void TestPprCommand::help()
{
    QTemporaryDir home;
    const DorvaneRun r = runDorvane(home.path(), {"ppr", "--help"});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.startsWith("Usage: dorvane ppr --jobs FILE.csv"), r.out.constData());
    QVERIFY(r.out.contains("--print"));
    const DorvaneRun all = runDorvane(home.path(), {"--help"});
    QVERIFY2(all.out.contains("ppr --jobs FILE.csv"), all.out.constData());
}

QTEST_GUILESS_MAIN(TestPprCommand)
#include "tst_pprcommand.moc"
