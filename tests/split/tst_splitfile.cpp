#include "core/BusyIndicator.h"
#include "core/FileName.h"
#include "core/MessageTable.h"
#include "core/Trash.h"
#include "split/SplitFile.h"
#include "support/ScriptedOperator.h"
#include "support/SilentBusyWindow.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using Files = QMap<QString, QByteArray>;
using Outcome = SplitResult::Outcome;

// The splitter on real files in a temporary folder: output names, file contents byte by byte,
// the stops, and what the operator is shown.
class TestSplitFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void outputFileName_data();
    void outputFileName();
    void fixtureIsCutByteForByte();
    void split_data();
    void split();
    void nameInWindowsCodePage();
    void nameWindowsRefuses_data();
    void nameWindowsRefuses();
    void syncBeforeReplacing_data();
    void syncBeforeReplacing();
    void writeFails_data();
    void writeFails();
    void blockBoundariesChangeNothing_data();
    void blockBoundariesChangeNothing();
    void longLines_data();
    void longLines();
    void openDialog_data();
    void openDialog();
    void replacedFilesAreSetAside_data();
    void replacedFilesAreSetAside();
    void namesThatAreNotUtf8();
};

namespace {

constexpr char kDirectory[] = "<folder>";
constexpr char kLink[] = "<link>";
constexpr char kHardLink[] = "<hard link>"; // in a folder before a split: another name of the input

MessageTable numberedMessages()
{
    MessageTable table;
    for (int n = 0; n < MessageTable::kSlots; ++n)
        table.setSlot(n, QStringLiteral("M%1").arg(n));
    return table;
}

// Everything in a folder and its subfolders, hidden entries too: a file by its bytes, a folder
// or link by a mark.
Files folderContents(const QString &folder, const QString &prefix = QString())
{
    Files files;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                             QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString name = prefix + entry.fileName();
        if (entry.isSymLink()) {
            files.insert(name, kLink);
        } else if (entry.isDir()) {
            files.insert(name, kDirectory);
            files.insert(folderContents(entry.filePath(), name + '/'));
        } else {
            QFile file(entry.filePath());
            file.open(QIODevice::ReadOnly);
            files.insert(name, file.readAll());
        }
    }
    return files;
}

// One split with scripted operator and silent busy window.
struct Run
{
    ScriptedOperator op;
    SilentBusyWindow busy;
    MessageTable messages = numberedMessages();
    int refreshes = 0;

    SplitEnvironment::SyncData syncData; // empty: the real one
    bool anonymousFiles = true;
    TrashMover trash; // empty: the desktop's trash

    SplitResult split(const QString &input, const QString &outputFolder,
                      const QString &dialogFolder = QString(), qsizetype readBlockSize = 0)
    {
        SplitEnvironment env{op,           messages,     busy,
                             outputFolder, dialogFolder, [this] { ++refreshes; }};
        env.readBlockSize = readBlockSize;
        env.syncData = syncData;
        env.anonymousFiles = anonymousFiles;
        env.trash = trash;
        return SplitFile(input, env);
    }
};

// What the operator must have been shown at the end, and the busy window's life.
void checkEnd(const Run &run, const SplitResult &result, Outcome outcome, int count)
{
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(run.busy.shows(), 1);
    QVERIFY(!run.busy.isVisible());
    QCOMPARE(run.busy.caption(), QStringLiteral("M6"));
    QCOMPARE(run.busy.label(), QStringLiteral("...M2..."));
    QCOMPARE(run.refreshes, outcome == Outcome::Done ? 1 : 0);

    const QList<ScriptedOperator::Shown> shown = run.op.shown();
    QCOMPARE(shown.size(), 1);
    const ScriptedOperator::Shown &message = shown.constFirst();
    QCOMPARE(message.kind, ScriptedOperator::Kind::Tell);
    switch (outcome) {
    case Outcome::Done:
        QCOMPARE(result.count, count);
        QCOMPARE(message.text, QStringLiteral("%1 M1").arg(count));
        QCOMPARE(message.title, QStringLiteral("Dorvane"));
        QCOMPARE(message.icon, Operator::Icon::Information);
        break;
    case Outcome::NameClash:
        QCOMPARE(message.text, QStringLiteral("M4"));
        QCOMPARE(message.title, QStringLiteral("M5"));
        QCOMPARE(message.icon, Operator::Icon::Critical);
        break;
    case Outcome::Failed:
        // After the language's text, what failed and why.
        QCOMPARE(message.text, QStringLiteral("M13\n\n") + result.explanation());
        QVERIFY2(result.explanation().contains(result.reason), qPrintable(message.text));
        QCOMPARE(message.title, QStringLiteral("M14"));
        QCOMPARE(message.icon, Operator::Icon::Critical);
        QVERIFY(!result.reason.isEmpty());
        break;
    case Outcome::Cancelled:
        QFAIL("not an end of a split");
    }
}

} // namespace

void TestSplitFile::outputFileName_data()
{
    QTest::addColumn<QByteArray>("program");
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("number") << QByteArray("1234") << QByteArray("1234.num");
    QTest::newRow("final dot") << QByteArray("10.") << QByteArray("10.num");
    QTest::newRow("inner dot") << QByteArray("12.0") << QByteArray("12.0.num");
    QTest::newRow("slash and star") << QByteArray("A/B*C") << QByteArray("A-B-C.num");
    QTest::newRow("angle brackets") << QByteArray("<5>") << QByteArray("-5-.num");
    QTest::newRow("quotes") << QByteArray("\"X\"") << QByteArray("X.num");
    QTest::newRow("comment") << QByteArray("1234 (PART A)") << QByteArray("1234 PART A.num");
    QTest::newRow("bracketed") << QByteArray("(A)") << QByteArray("A.num");
    QTest::newRow("open bracket last") << QByteArray("5(") << QByteArray("5.num");
    QTest::newRow("dot in comment") << QByteArray("O100 (TEST.)") << QByteArray("O100 TEST..num");
    QTest::newRow("bracket moved behind the pass")
        << QByteArray("A  ((B") << QByteArray("A (B.num");
    QTest::newRow("feed comment") << QByteArray("RAPID)") << QByteArray("RAPID.num");
    QTest::newRow("case and tabs kept") << QByteArray("aB\tc") << QByteArray("aB\tc.num");
    // Left in by the name rules; the split refuses such a name afterwards.
    QTest::newRow("other characters kept")
        << QByteArray("A:B?C|D\\E") << QByteArray("A:B?C|D\\E.num");
    // A "/" that a bracket pulls onto a position already passed is not replaced.
    QTest::newRow("slash moved behind the pass") << QByteArray("A  (/B") << QByteArray("A /B.num");
}

void TestSplitFile::outputFileName()
{
    QFETCH(QByteArray, program);
    QFETCH(QByteArray, file);
    QCOMPARE(Split::outputFileName(program), file);
}

void TestSplitFile::fixtureIsCutByteForByte()
{
    QTemporaryDir out;
    const QString input = QStringLiteral(DORVANE_TEST_DATA "/split/programs.nc");
    QFile in(input);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QByteArray before = in.readAll();

    Run run;
    const SplitResult result = run.split(input, out.path());
    checkEnd(run, result, Outcome::Done, 4);

    // The feed in per cent stays in its program; the line feed alone ends a line.
    const Files expected{
        {"1234 PART A.num", "%1234 (PART A)\r\nN10 G0 X0\r\nN20 G1 X10 F500\r\n%\r\n%   \r\n%\r\n"
                            "N30 (FEED 50% RAPID)\r\nN40\tM30\r\n"},
        {"O100 TEST..num", "%O100 (TEST.)\r\nN10 A\r\nB\r\n\r\n"},
        {"X.num", "%\"X\"\r\nN1 X1\r\n"},
    };
    QCOMPARE(folderContents(out.path()), expected);
    in.seek(0);
    QCOMPARE(in.readAll(), before);
}

void TestSplitFile::split_data()
{
    // Each case twice: with program files that have no name until complete, and with hidden
    // temporary names, as where the file system has no files without a name.
    QTest::addColumn<bool>("anonymousFiles");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("inputName");
    QTest::addColumn<bool>("inputInOutput");
    QTest::addColumn<Files>("before"); // what the output folder holds before the split
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("count");
    QTest::addColumn<Files>("after"); // what it holds afterwards

    const QString in = QStringLiteral("in.nc");
    const int done = int(Outcome::Done);
    const int failed = int(Outcome::Failed);
    const int clash = int(Outcome::NameClash);

    for (const bool anonymous : {true, false}) {
        const auto row = [anonymous](const char *name) -> QTestData & {
            return QTest::addRow("%s%s", name, anonymous ? "" : ", hidden temporary names")
                   << anonymous;
        };

        row("empty file") << QByteArray() << in << false << Files{} << done << 0 << Files{};
        row("three lines, last without end")
            << QByteArray("%1234\rN10 G0 X0\r%") << in << false << Files{} << done << 1
            << Files{{"1234.num", "%1234\r\nN10 G0 X0\r\n%\r\n"}};
        row("same name twice: the second stays")
            << QByteArray("%7\r\nA\r\n%7\r\nB\r\n") << in << false << Files{} << done << 2
            << Files{{"7.num", "%7\r\nB\r\n"}};
        row("existing file replaced")
            << QByteArray("%1\rN1\r") << in << false << Files{{"1.num", "OLD"}} << done << 1
            << Files{{"1.num", "%1\r\nN1\r\n"}};
        row("first line no program")
            << QByteArray("N10\r%1\rN20\r") << in << false << Files{} << failed << 0 << Files{};
        row("empty first line") << QByteArray("\r%1\rN20\r") << in << false << Files{} << failed
                                << 0 << Files{};
        row("percent alone before any program")
            << QByteArray("%  \r%1\r") << in << false << Files{} << failed << 0 << Files{};
        row("line feeds only") << QByteArray("%1\nN10 G0\nN20\n") << in << false << Files{} << done
                               << 1 << Files{{"1.num", "%1\r\nN10 G0\r\nN20\r\n"}};
        row("line ends of all kinds")
            << QByteArray("%1\r\nA\nB\rC\r\n%2\nD") << in << false << Files{} << done << 2
            << Files{{"1.num", "%1\r\nA\r\nB\r\nC\r\n"}, {"2.num", "%2\r\nD\r\n"}};
        row("line feed then carriage return: an empty line between")
            << QByteArray("%1\n\rA\n") << in << false << Files{} << done << 1
            << Files{{"1.num", "%1\r\n\r\nA\r\n"}};
        row("percent in a comment stays in its program")
            << QByteArray("%1\nN10 (FEED 50% RAPID)\nM30\n") << in << false << Files{} << done << 1
            << Files{{"1.num", "%1\r\nN10 (FEED 50% RAPID)\r\nM30\r\n"}};
        row("percent after a closed comment starts a program")
            << QByteArray("%1\rN1 (A) %2\rN2\r") << in << false << Files{} << done << 2
            << Files{{"1.num", "%1\r\n"}, {"2.num", "%2\r\nN2\r\n"}};
        row("a comment ends with its line")
            << QByteArray("%1\rN1 (A\rN2 %3\r") << in << false << Files{} << done << 2
            << Files{{"1.num", "%1\r\nN1 (A\r\n"}, {"3.num", "%3\r\n"}};
        row("percent in a comment before any program")
            << QByteArray("(50%)\r%1\r") << in << false << Files{} << failed << 0 << Files{};
        row("line feeds only, no program")
            << QByteArray("N10 G0\nN20\n") << in << false << Files{} << failed << 0 << Files{};
        row("control character in a name")
            << QByteArray("%1\rN1\r%2\tB\rN2\r") << in << false << Files{} << failed << 1
            << Files{{"1.num", "%1\r\nN1\r\n"}};
        row("name of a folder") << QByteArray("%1\rN1\r%2\rN2\r%3\rN3\r") << in << false
                                << Files{{"2.num", kDirectory}} << failed << 2
                                << Files{{"1.num", "%1\r\nN1\r\n"}, {"2.num", kDirectory}};
        row("name too long") << (QByteArray("%1\rN1\r%") + QByteArray(300, 'A') + "\rN2\r") << in
                             << false << Files{} << failed << 2 << Files{{"1.num", "%1\r\nN1\r\n"}};
        row("slash pulled behind the pass never leaves the folder")
            << QByteArray("%A  (/B\rN1\r") << in << false << Files{{"A ", kDirectory}} << failed
            << 0 << Files{{"A ", kDirectory}};
        row("characters that every system allows")
            << QByteArray("%A;B=C#D'E&F,G[H]+I\rN1\r") << in << false << Files{} << done << 1
            << Files{{"A;B=C#D'E&F,G[H]+I.num", "%A;B=C#D'E&F,G[H]+I\r\nN1\r\n"}};
        row("clash with the input in another letter case")
            << QByteArray("%1\rN1\r%X\rN2\r") << QStringLiteral("x.num") << true << Files{} << clash
            << 1 << Files{{"1.num", "%1\r\nN1\r\n"}, {"x.num", "%1\rN1\r%X\rN2\r"}};
        row("clash with the input through a link")
            << QByteArray("%7\rN1\r") << in << false << Files{{"7.num", kLink}} << clash << 0
            << Files{{"7.num", kLink}};
        row("clash with the input through a hard link, after a program")
            << QByteArray("%1\rN1\r%7\rN2\r%8\rN3\r") << in << false << Files{{"7.num", kHardLink}}
            << clash << 1
            << Files{{"1.num", "%1\r\nN1\r\n"}, {"7.num", "%1\rN1\r%7\rN2\r%8\rN3\r"}};
    }
}

void TestSplitFile::split()
{
    QFETCH(bool, anonymousFiles);
    QFETCH(QByteArray, input);
    QFETCH(QString, inputName);
    QFETCH(bool, inputInOutput);
    QFETCH(Files, before);
    QFETCH(int, outcome);
    QFETCH(int, count);
    QFETCH(Files, after);

    QTemporaryDir inDir;
    QTemporaryDir out;
    const QString inputPath = (inputInOutput ? out.path() : inDir.path()) + '/' + inputName;
    put(inputPath, input);
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const QString path = out.filePath(it.key());
        if (it.value() == kDirectory)
            QVERIFY(QDir().mkdir(path));
        else if (it.value() == kLink)
            QVERIFY(QFile::link(inputPath, path));
        else if (it.value() == kHardLink)
            QCOMPARE(::link(QFile::encodeName(inputPath).constData(),
                            QFile::encodeName(path).constData()),
                     0);
        else
            put(path, it.value());
    }
    Run run;
    run.anonymousFiles = anonymousFiles;
    const SplitResult result = run.split(inputPath, out.path());
    checkEnd(run, result, Outcome(outcome), count);
    QCOMPARE(result.count, count);
    QCOMPARE(folderContents(out.path()), after);
}

void TestSplitFile::nameWindowsRefuses_data()
{
    QTest::addColumn<QByteArray>("program");
    QTest::addColumn<char>("refused");
    QTest::newRow("colon") << QByteArray("A:B") << ':';
    QTest::newRow("question mark") << QByteArray("A?B") << '?';
    QTest::newRow("bar") << QByteArray("A|B") << '|';
    QTest::newRow("backslash") << QByteArray("A\\B") << '\\';
    QTest::newRow("a Windows path") << QByteArray("C:\\CNC\\O100") << ':';
    // Pulled onto a position that the name rules' pass has already left: not replaced.
    QTest::newRow("slash behind the pass") << QByteArray("A  (/B") << '/';
    QTest::newRow("star behind the pass") << QByteArray("A  (*B") << '*';
    QTest::newRow("less-than behind the pass") << QByteArray("A  (<B") << '<';
    QTest::newRow("greater-than behind the pass") << QByteArray("A  (>B") << '>';
}

// A program name in Windows-1252, from a file made on a Windows PC: the file gets the same
// characters in the system's encoding, so that it can be listed, opened and removed by name.
void TestSplitFile::nameInWindowsCodePage()
{
    QTemporaryDir inDir;
    QTemporaryDir out;
    const QString inputPath = inDir.filePath(QStringLiteral("in.nc"));
    put(inputPath, "%\xC4RM\rN1\r%O2\rN2\r");

    Run run;
    const SplitResult result = run.split(inputPath, out.path());
    checkEnd(run, result, Outcome::Done, 2);
    const Files expected{{QStringLiteral("\u00C4RM.num"), "%\xC4RM\r\nN1\r\n"},
                         {QStringLiteral("O2.num"), "%O2\r\nN2\r\n"}};
    QCOMPARE(folderContents(out.path()), expected);
    QVERIFY(QFile::remove(out.filePath(QStringLiteral("\u00C4RM.num"))));
}

// The program folder is often a share that Windows machines read: a program whose file name
// Windows refuses stops the split as a file that cannot be created does. Nothing is written
// for it; the programs before it stay.
void TestSplitFile::nameWindowsRefuses()
{
    QFETCH(QByteArray, program);
    QFETCH(char, refused);
    QTemporaryDir inDir;
    QTemporaryDir out;
    const QString inputPath = inDir.filePath(QStringLiteral("in.nc"));
    put(inputPath, "%1\rN1\r%" + program + "\rN2\r%3\rN3\r");

    Run run;
    const SplitResult result = run.split(inputPath, out.path());
    checkEnd(run, result, Outcome::Failed, 0);
    QVERIFY2(result.reason.contains(QLatin1Char(refused)), qPrintable(result.reason));
    QCOMPARE(result.file, out.filePath(QString::fromLatin1(Split::outputFileName(program))));
    const Files expected{{"1.num", "%1\r\nN1\r\n"}};
    QCOMPARE(folderContents(out.path()), expected);
}

void TestSplitFile::syncBeforeReplacing_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Files>("before");   // what the output folder holds before the split
    QTest::addColumn<bool>("syncFails"); // every flush fails with an input/output error
    QTest::addColumn<Files>("synced");   // each file flushed: the data it was given to flush
    QTest::addColumn<Files>("replaced"); // each file flushed: what its name held at that moment
    QTest::addColumn<Files>("after");

    const QByteArray two("%1\rA\r%2\rB\r");
    const QByteArray twice("%7\rA\r%7\rB\r");
    const Files old{{"2.num", "OLD"}};
    const Files newTwo{{"2.num", "%2\r\nB\r\n"}};
    const Files firstSeven{{"7.num", "%7\r\nA\r\n"}};
    const Files secondSeven{{"7.num", "%7\r\nB\r\n"}};

    QTest::newRow("new files: no flush")
        << two << Files{} << false << Files{} << Files{}
        << Files{{"1.num", "%1\r\nA\r\n"}, {"2.num", "%2\r\nB\r\n"}};
    QTest::newRow("existing file: flushed, then replaced")
        << two << old << false << newTwo << old
        << Files{{"1.num", "%1\r\nA\r\n"}, {"2.num", "%2\r\nB\r\n"}};
    QTest::newRow("same name again in one split: flushed, then replaced")
        << twice << Files{} << false << secondSeven << firstSeven << secondSeven;
    QTest::newRow("failed flush of the last program keeps the old file")
        << two << old << true << newTwo << old << Files{{"1.num", "%1\r\nA\r\n"}, {"2.num", "OLD"}};
    QTest::newRow("failed flush before the next program keeps the old file")
        << (two + "%3\rC\r") << old << true << newTwo << old
        << Files{{"1.num", "%1\r\nA\r\n"}, {"2.num", "OLD"}};
    QTest::newRow("failed flush keeps the file this split wrote")
        << twice << Files{} << true << secondSeven << firstSeven << firstSeven;
}

// A program that replaces a file is flushed to the disk before it is renamed over it, so that a
// power cut cannot leave it empty; a new file is not, so that the split keeps its speed. A
// failed flush is a failed write: the split stops and the old file stays.
void TestSplitFile::syncBeforeReplacing()
{
    QFETCH(QByteArray, input);
    QFETCH(Files, before);
    QFETCH(bool, syncFails);
    QFETCH(Files, synced);
    QFETCH(Files, replaced);
    QFETCH(Files, after);

    QTemporaryDir inDir;
    QTemporaryDir out;
    const QString inputPath = inDir.filePath(QStringLiteral("in.nc"));
    put(inputPath, input);
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        put(out.filePath(it.key()), it.value());

    Run run;
    Files flushed;
    Files targets;
    QStringList badCalls;
    run.syncData = [&](int fd, const QString &target) {
        const QFileInfo info(target);
        if (info.path() != out.path())
            badCalls << target;
        // The program file itself, through its open descriptor: complete at this moment.
        QFile data(QStringLiteral("/proc/self/fd/%1").arg(fd));
        QFile old(target);
        if (!data.open(QIODevice::ReadOnly) || !old.open(QIODevice::ReadOnly))
            badCalls << target;
        flushed.insert(info.fileName(), data.readAll());
        targets.insert(info.fileName(), old.readAll());
        return syncFails ? EIO : 0;
    };
    const SplitResult result = run.split(inputPath, out.path());

    QCOMPARE(badCalls, QStringList());
    QCOMPARE(flushed, synced);
    QCOMPARE(targets, replaced);
    QCOMPARE(folderContents(out.path()), after);
    if (syncFails) {
        checkEnd(run, result, Outcome::Failed, 0);
        QCOMPARE(result.file, out.filePath(synced.firstKey()));
        QCOMPARE(result.reason, QString::fromLocal8Bit(std::strerror(EIO)));
    } else {
        checkEnd(run, result, Outcome::Done, 2);
    }
}

namespace {

// While it lives, no file of this process may grow beyond a limit: a write past it fails with
// EFBIG, as a write to a full disk fails, without filling a disk.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_ok = ::getrlimit(RLIMIT_FSIZE, &m_old) == 0;
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_ok = m_ok && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool isSet() const { return m_ok; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
    bool m_ok = false;
};

} // namespace

void TestSplitFile::writeFails_data()
{
    QTest::addColumn<bool>("anonymousFiles");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("failedFile"); // in the output folder
    QTest::addColumn<int>("count");
    QTest::addColumn<Files>("after");

    // Beyond the limit of 64 KiB: one program that is written at once, one written in blocks.
    const QByteArray big = "%2\r" + QByteArray(100 * 1024, 'X') + "\r";
    const QByteArray huge = "%2\r" + QByteArray(400 * 1024, 'X') + "\r";
    const Files first{{"1.num", "%1\r\nA\r\n"}};
    for (const bool anonymous : {true, false}) {
        const auto row = [anonymous](const char *name) -> QTestData & {
            return QTest::addRow("%s%s", name, anonymous ? "" : ", hidden temporary names")
                   << anonymous;
        };
        row("a program too big, programs after it") << "%1\rA\r" + big + "%3\rC\r%4\rD\r"
                                                    << "2.num" << 2 << first;
        row("a program too big to be written at once") << "%1\rA\r" + huge + "%3\rC\r"
                                                       << "2.num" << 2 << first;
        row("the last program too big") << "%1\rA\r" + big << "2.num" << 2 << first;
        // The line loop has read further and stopped at a name no file may have: the failed
        // write came first in the input, so it is the one told.
        row("a program too big, then a name with a control character")
            << "%1\rA\r" + big + "%3\rC\r%4\tD\r"
            << "2.num" << 2 << first;
    }
}

// A program file that cannot be written stops the split there: the programs before it are
// complete, none after it is made, no partial or temporary file is left, and the failure names
// the program and the system's reason, however far the reading of the input had gone on.
void TestSplitFile::writeFails()
{
    QFETCH(bool, anonymousFiles);
    QFETCH(QByteArray, input);
    QFETCH(QString, failedFile);
    QFETCH(int, count);
    QFETCH(Files, after);

    QTemporaryDir inDir;
    QTemporaryDir out;
    const QString inputPath = inDir.filePath(QStringLiteral("in.nc"));
    put(inputPath, input);

    Run run;
    run.anonymousFiles = anonymousFiles;
    SplitResult result;
    {
        const FileSizeLimit limit(64 * 1024);
        QVERIFY(limit.isSet());
        result = run.split(inputPath, out.path());
    }
    checkEnd(run, result, Outcome::Failed, count);
    QCOMPARE(result.file, out.filePath(failedFile));
    QCOMPARE(result.reason, QString::fromLocal8Bit(std::strerror(EFBIG)));
    QCOMPARE(result.count, count);
    QCOMPARE(folderContents(out.path()), after);
}

void TestSplitFile::blockBoundariesChangeNothing_data()
{
    QTest::addColumn<QByteArray>("input");
    QFile fixture(QStringLiteral(DORVANE_TEST_DATA "/split/programs.nc"));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    QTest::newRow("fixture") << fixture.readAll();
    QTest::newRow("names and lone percents")
        << QByteArray("  x%A  ((B\r\n\"Q\" %  7  \r\r\n%\r\n  %  \r%10.\r\n%<5>  (Z)\rN1");
    QTest::newRow("first line no program") << QByteArray("N10 G0\r\n%1\r\n");
    QTest::newRow("line feeds only") << QByteArray("%1\nN10\nN20\n");
    QTest::newRow("line ends of all kinds and comments")
        << QByteArray("%1\r\nN1 (50% X)\nN2 (A\r\n(B %)%3\rC\n\r%4 (%5)\r\n(X)\n%6");
    QTest::newRow("control character late in a name") << QByteArray("%1\rA\r%2   B\x01\rC\r");
}

// The same input read in blocks of any size gives the same files and the same end: no state
// of the line loop is lost where one read ends and the next begins.
void TestSplitFile::blockBoundariesChangeNothing()
{
    QFETCH(QByteArray, input);
    QTemporaryDir inDir;
    const QString inputPath = inDir.filePath(QStringLiteral("in.nc"));
    put(inputPath, input);

    QTemporaryDir whole;
    Run reference;
    const SplitResult expected = reference.split(inputPath, whole.path());
    const Files expectedFiles = folderContents(whole.path());
    for (const qsizetype block : {1, 2, 3, 5, 7, 13}) {
        QTemporaryDir out;
        Run run;
        const SplitResult result = run.split(inputPath, out.path(), QString(), block);
        QCOMPARE(result.outcome, expected.outcome);
        QCOMPARE(result.count, expected.count);
        QCOMPARE(run.op.messages(), reference.op.messages());
        QCOMPARE(folderContents(out.path()), expectedFiles);
    }
}

void TestSplitFile::longLines_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Files>("after");

    const qsizetype block = Split::kReadBlockSize;
    const QByteArray lineOfX(3 * block, 'x');
    QTest::newRow("long line kept whole")
        << (QByteArray("%1\r") + lineOfX + "\rN2\r")
        << Files{{"1.num", QByteArray("%1\r\n") + lineOfX + "\r\nN2\r\n"}};
    QTest::newRow("long text before a percent dropped")
        << (QByteArray("%1\rN1\r") + lineOfX + "%5\rN2\r")
        << Files{{"1.num", "%1\r\nN1\r\n"}, {"5.num", "%5\r\nN2\r\n"}};
    const QByteArray spaces(3 * block, ' ');
    QTest::newRow("long run of spaces after a name")
        << (QByteArray("%7") + spaces + "\rN1\r")
        << Files{{"7.num", QByteArray("%7") + spaces + "\r\nN1\r\n"}};
    QTest::newRow("long run of spaces after a lone percent")
        << (QByteArray("%7\r%") + spaces + "\r")
        << Files{{"7.num", QByteArray("%7\r\n%") + spaces + "\r\n"}};
}

void TestSplitFile::longLines()
{
    QFETCH(QByteArray, input);
    QFETCH(Files, after);
    QTemporaryDir inDir;
    QTemporaryDir out;
    const QString inputPath = inDir.filePath(QStringLiteral("big.nc"));
    put(inputPath, input);

    Run run;
    const SplitResult result = run.split(inputPath, out.path());
    QCOMPARE(result.outcome, Outcome::Done);
    QCOMPARE(folderContents(out.path()), after);
}

void TestSplitFile::openDialog_data()
{
    QTest::addColumn<bool>("chosen");
    QTest::newRow("file chosen in another folder") << true;
    QTest::newRow("cancelled") << false;
}

void TestSplitFile::openDialog()
{
    QFETCH(bool, chosen);
    QTemporaryDir inDir;
    QTemporaryDir out;
    const QString inputPath = inDir.filePath(QStringLiteral("both.nc"));
    put(inputPath, "%1\rA\r%2\rB\r");

    Run run;
    run.op.pushFile(chosen ? std::optional<QString>(inputPath) : std::nullopt);
    const SplitResult result = run.split(QString(), out.path(), inDir.path());

    const QList<ScriptedOperator::Shown> shown = run.op.shown();
    QVERIFY(!shown.isEmpty());
    QCOMPARE(shown.constFirst().kind, ScriptedOperator::Kind::OpenFile);
    QCOMPARE(shown.constFirst().dialog.title, QStringLiteral("M0"));
    QCOMPARE(shown.constFirst().dialog.filters, QStringList{QStringLiteral("M3   (*.*)")});
    QCOMPARE(shown.constFirst().dialog.folder, inDir.path());
    if (!chosen) {
        QCOMPARE(result.outcome, Outcome::Cancelled);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(run.busy.shows(), 0);
        QCOMPARE(run.refreshes, 0);
        QVERIFY(folderContents(out.path()).isEmpty());
        return;
    }
    QCOMPARE(result.outcome, Outcome::Done);
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.at(1).text, QStringLiteral("2 M1"));
    QCOMPARE(run.refreshes, 1);
    const Files expected{{"1.num", "%1\r\nA\r\n"}, {"2.num", "%2\r\nB\r\n"}};
    QCOMPARE(folderContents(out.path()), expected);
}

namespace {

// The files in the trash of the data folder given: name in the trash to its bytes, and the
// paths its notes give back.
struct TrashContents
{
    Files files;
    QStringList restoresTo;
};

TrashContents trashIn(const QString &dataHome)
{
    TrashContents t;
    const QString trash = dataHome + QStringLiteral("/Trash");
    t.files = folderContents(trash + QStringLiteral("/files"));
    const Files notes = folderContents(trash + QStringLiteral("/info"));
    for (const QByteArray &note : notes) {
        for (const QByteArray &line : note.split('\n')) {
            if (line.startsWith("Path="))
                t.restoresTo << FileName::decode(QByteArray::fromPercentEncoding(line.mid(5)));
        }
    }
    t.restoresTo.sort();
    return t;
}

// The desktop's data folder, and so its trash, in a folder of the test's own while it lives.
struct OwnDataHome
{
    QTemporaryDir dir;
    QByteArray before = qgetenv("XDG_DATA_HOME");
    OwnDataHome() { qputenv("XDG_DATA_HOME", FileName::encode(dir.path())); }
    ~OwnDataHome() { qputenv("XDG_DATA_HOME", before); }
};

} // namespace

void TestSplitFile::replacedFilesAreSetAside_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Files>("before");
    QTest::addColumn<bool>("trashWorks");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<Files>("after");         // the output folder; "*" stands for the date
    QTest::addColumn<Files>("inTrash");       // by name in the trash
    QTest::addColumn<QStringList>("restore"); // the names the notes give back, in the output
    QTest::addColumn<QStringList>("told");    // in the end message

    const int done = int(Outcome::Done);
    const QByteArray two("%1\rA\r%2\rB\r");
    QTest::newRow("an existing file goes to the trash")
        << two << Files{{"2.num", "OLD"}} << true << done
        << Files{{"1.num", "%1\r\nA\r\n"}, {"2.num", "%2\r\nB\r\n"}} << Files{{"2.num", "OLD"}}
        << QStringList{"2.num"} << QStringList{};
    QTest::newRow("the first of two programs of one name goes to the trash")
        << QByteArray("%7\rA\r%7\rB\r") << Files{} << true << done
        << Files{{"7.num", "%7\r\nB\r\n"}} << Files{{"7.num", "%7\r\nA\r\n"}}
        << QStringList{"7.num"} << QStringList{};
    QTest::newRow("no trash: the old file stays beside as a backup")
        << two << Files{{"2.num", "OLD"}} << false << done
        << Files{{"1.num", "%1\r\nA\r\n"}, {"2.num", "%2\r\nB\r\n"}, {"2.num.*.bak", "OLD"}}
        << Files{} << QStringList{} << QStringList{"2.num could not go to the trash", ".bak"};
    // The backup's name would be longer than a name may be: the old file stays, and the split
    // fails there, never reporting success over a lost file.
    const QByteArray longName(240, 'L');
    QTest::newRow("no trash and no backup name: the old file stays, the split fails")
        << QByteArray("%1\rA\r%" + longName + "\rB\r") << Files{{longName + ".num", "OLD"}} << false
        << int(Outcome::Failed) << Files{{"1.num", "%1\r\nA\r\n"}, {longName + ".num", "OLD"}}
        << Files{} << QStringList{} << QStringList{"kept and not replaced"};
}

// A file that a split replaces without a question can be taken back: from the trash, or from
// a backup beside it that the end message names.
void TestSplitFile::replacedFilesAreSetAside()
{
    QFETCH(QByteArray, input);
    QFETCH(Files, before);
    QFETCH(bool, trashWorks);
    QFETCH(int, outcome);
    QFETCH(Files, after);
    QFETCH(Files, inTrash);
    QFETCH(QStringList, restore);
    QFETCH(QStringList, told);

    OwnDataHome data;
    QTemporaryDir inDir;
    QTemporaryDir out;
    const QString inputPath = inDir.filePath(QStringLiteral("in.nc"));
    put(inputPath, input);
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        put(out.filePath(it.key()), it.value());

    for (const bool anonymous : {true, false}) {
        Run run;
        run.anonymousFiles = anonymous;
        if (!trashWorks) {
            run.trash = [](const QString &, QString &) {
                return Trash::Result{EACCES, QStringLiteral("no trash here")};
            };
        }
        if (!anonymous) {
            // The same again through hidden temporary names, over what the first split left.
            QVERIFY(QDir(out.path()).removeRecursively());
            QVERIFY(QDir().mkpath(out.path()));
            QVERIFY(QDir(data.dir.path()).removeRecursively());
            for (auto it = before.cbegin(); it != before.cend(); ++it)
                put(out.filePath(it.key()), it.value());
        }
        const SplitResult result = run.split(inputPath, out.path());
        QCOMPARE(int(result.outcome), outcome);

        Files shown = folderContents(out.path());
        for (auto it = shown.begin(); it != shown.end();) {
            if (it.key().endsWith(QLatin1String(".bak"))) {
                // NAME.YYYYMMDD-HHMMSS.bak
                const QString stamp = it.key().section(QLatin1Char('.'), -2, -2);
                QVERIFY2(stamp.size() == 15 && stamp.at(8) == QLatin1Char('-'),
                         qPrintable(it.key()));
                shown.insert(it.key().section(QLatin1Char('.'), 0, -3) + QStringLiteral(".*.bak"),
                             it.value());
                it = shown.erase(it);
            } else {
                ++it;
            }
        }
        QCOMPARE(shown, after);
        const TrashContents trash = trashIn(data.dir.path());
        QCOMPARE(trash.files, inTrash);
        QStringList restorePaths;
        for (const QString &name : restore)
            restorePaths << out.filePath(name);
        QCOMPARE(trash.restoresTo, restorePaths);
        const QList<ScriptedOperator::Shown> messages = run.op.shown();
        QCOMPARE(messages.size(), 1);
        for (const QString &part : told)
            QVERIFY2(messages.first().text.contains(part), qPrintable(messages.first().text));
    }
}

// Names are bytes: a file whose name, or whose folder's name, is not UTF-8 (Latin-1 from an old
// PC) is split into a folder whose name is not UTF-8 either.
void TestSplitFile::namesThatAreNotUtf8()
{
    QTemporaryDir base;
    const QByteArray folder = FileName::encode(base.path()) + "/Pi\xE8"
                                                              "ces";
    QCOMPARE(::mkdir(folder.constData(), 0700), 0);
    const QByteArray input = folder + "/Bo\xEEte.nc";
    const int fd = ::open(input.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    QVERIFY(fd >= 0);
    const QByteArray program("%1\rA\r%2\rB\r");
    QCOMPARE(::write(fd, program.constData(), size_t(program.size())), ssize_t(program.size()));
    QCOMPARE(::close(fd), 0);

    Run run;
    const SplitResult result = run.split(FileName::decode(input), FileName::decode(folder));
    checkEnd(run, result, Outcome::Done, 2);
    QCOMPARE(::access((folder + "/1.num").constData(), R_OK), 0);
    QCOMPARE(::access((folder + "/2.num").constData(), R_OK), 0);
    // Qt's own removal would not find these names.
    for (const char *name : {"/1.num", "/2.num", "/Bo\xEEte.nc"})
        QCOMPARE(::unlink((folder + name).constData()), 0);
    QCOMPARE(::rmdir(folder.constData()), 0);
}
QTEST_GUILESS_MAIN(TestSplitFile)
#include "tst_splitfile.moc"
