/*
 * Data-driven Qt tests for four free functions of the serve code: receivedProgramName names what
 * came in after its first program number or after a time stamp, parseRemoteRequest recognises a
 * "(LOAD name [Nblock])" request, findRequestedProgram resolves a requested name to a file in one
 * folder, and notFoundProgram builds the answer for a missing one. Each `_data` slot fills a table
 * of rows, and the slot of the same name without `_data` fetches one row at a time and compares
 * the function's result with it.
 */
#include "serve/ProgramName.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Lines = QList<QByteArray>;

// The names the server gives what it receives, the requests it recognises and the files that
// answer them.
class TestProgramName : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void receivedName_data();
    void receivedName();
    void request_data();
    void request();
    void lookup_data();
    void lookup();
    void notFoundAnswer();
};

void TestProgramName::receivedName_data()
{
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("name");
    // The expected fallback name is built from the fixed time in receivedName: 2024-03-05 14:07:09
    // gives "20240305-140709", followed by the extension of the row, so each row that expects it
    // passes "NUM".
    const QString stamp = QStringLiteral("Received-20240305-140709.NUM");
    QTest::newRow("number after percent") << Lines{"%", "O1234 (BRACKET)", "G0 X0"} << "NUM"
                                          << "O1234.NUM";
    QTest::newRow("colon, zeros kept") << Lines{"%", ":0012"} << "NUM"
                                       << "O0012.NUM";
    QTest::newRow("first number wins") << Lines{"O1", "M30", "O2"} << "NUM"
                                       << "O1.NUM";
    QTest::newRow("eight digits") << Lines{"O12345678"} << "nc"
                                  << "O12345678.nc";
    // A number counts only with one to eight digits, so "O123456789" is skipped and the scan goes
    // on to "O5".
    QTest::newRow("nine digits are no number, a later one is") << Lines{"O123456789", "O5"} << "NUM"
                                                               << "O5.NUM";
    QTest::newRow("line end kept on the line") << Lines{"O77\r\n"} << "NUM"
                                               << "O77.NUM";
    // These rows need the capital O at the very start of a line and digits right after it;
    // otherwise no line qualifies and the stamp is expected.
    QTest::newRow("letters after O") << Lines{"OFFSET 12", "G0"} << "NUM" << stamp;
    QTest::newRow("O not at the start") << Lines{" O12", "N1 O12"} << "NUM" << stamp;
    QTest::newRow("small o") << Lines{"o12"} << "NUM" << stamp;
    QTest::newRow("nothing received") << Lines{} << "NUM" << stamp;
}

void TestProgramName::receivedName()
{
    QFETCH(Lines, lines);
    QFETCH(QString, extension);
    QFETCH(QString, name);
    // A fixed time rather than the current one, so the name returned when no number is found can
    // be written out ahead in the table.
    const QDateTime now(QDate(2024, 3, 5), QTime(14, 7, 9));
    QCOMPARE(receivedProgramName(lines, extension, now), name);
}

void TestProgramName::request_data()
{
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<bool>("isRequest");
    QTest::addColumn<QString>("name");
    // A qint64 column holds no optional, so -1 stands for "no restart block" and request() checks
    // has_value against it.
    QTest::addColumn<qint64>("fromBlock"); // -1: none
    QTest::newRow("plain") << Lines{"%", "(LOAD O1234)", "%"} << true << "O1234" << qint64(-1);
    QTest::newRow("small letters") << Lines{"(load o12)"} << true << "o12" << qint64(-1);
    QTest::newRow("blanks inside") << Lines{"( LOAD O1 )"} << true << "O1" << qint64(-1);
    QTest::newRow("tabs inside") << Lines{"(\tLOAD\tO1\t)"} << true << "O1" << qint64(-1);
    QTest::newRow("leaving the folder is still a request")
        << Lines{"(LOAD ../x)"} << true << "../x" << qint64(-1);
    QTest::newRow("restart block") << Lines{"(LOAD O1 N5)"} << true << "O1" << qint64(5);
    // The block number is read as a number: "n01230" gives 1230, dropping the leading zero and
    // keeping the trailing one.
    QTest::newRow("restart block, small n, zeros")
        << Lines{"(LOAD O1 n01230)"} << true << "O1" << qint64(1230);
    // These rows mark the line between request and program: the LOAD comment must stand alone, or
    // behind only the program-number line, and any block, second program number or extra word
    // makes the data a program.
    QTest::newRow("after code on the line is a program")
        << Lines{"G0 X1 (LOAD O7)"} << false << QString() << qint64(-1);
    QTest::newRow("a program's stop with a comment")
        << Lines{"%", "O1", "N10 G0 X0", "M00 (LOAD PART)", "N20 G1 X5", "M30", "%"} << false
        << QString() << qint64(-1);
    QTest::newRow("after any number of comments")
        << Lines{"%", "", "(A)", "(B)", "(C)", "(LOAD O9)"} << true << "O9" << qint64(-1);
    QTest::newRow("in a program the control holds")
        << Lines{"%", "O9000 (ASK)", "(LOAD O12 N40)", "%"} << true << "O12" << qint64(40);
    QTest::newRow("on the program-number line")
        << Lines{"%", "O9000 (LOAD O12)", "%"} << true << "O12" << qint64(-1);
    QTest::newRow("two program numbers")
        << Lines{"O9000", "(LOAD O12)", "O9001"} << false << QString() << qint64(-1);
    QTest::newRow("a block after the number")
        << Lines{"O9000 G0", "(LOAD O12)"} << false << QString() << qint64(-1);
    QTest::newRow("in a comment with more text")
        << Lines{"(PLEASE LOAD O12)"} << false << QString() << qint64(-1);
    QTest::newRow("no name") << Lines{"(LOAD)"} << false << QString() << qint64(-1);
    QTest::newRow("no blank after LOAD") << Lines{"(LOADO1)"} << false << QString() << qint64(-1);
    QTest::newRow("another word") << Lines{"(UNLOAD O1)"} << false << QString() << qint64(-1);
    QTest::newRow("not a block after the name")
        << Lines{"(LOAD O1 X5)"} << false << QString() << qint64(-1);
    QTest::newRow("N without digits") << Lines{"(LOAD O1 N)"} << false << QString() << qint64(-1);
    QTest::newRow("percent in the name") << Lines{"(LOAD O%1)"} << false << QString() << qint64(-1);
    QTest::newRow("not closed") << Lines{"(LOAD O1"} << false << QString() << qint64(-1);
    QTest::newRow("a program") << Lines{"%", "O1", "G0 X0", "M30"} << false << QString()
                               << qint64(-1);
}

void TestProgramName::request()
{
    QFETCH(Lines, lines);
    QFETCH(bool, isRequest);
    QFETCH(QString, name);
    QFETCH(qint64, fromBlock);
    // When no request is expected, only the absence is checked; name and block are compared only
    // for rows that expect a request.
    const std::optional<RemoteRequest> r = parseRemoteRequest(lines);
    QCOMPARE(r.has_value(), isRequest);
    if (!r)
        return;
    QCOMPARE(r->name, name);
    QCOMPARE(r->fromBlock.has_value(), fromBlock >= 0);
    if (fromBlock >= 0)
        QCOMPARE(*r->fromBlock, fromBlock);
}

void TestProgramName::lookup_data()
{
    QTest::addColumn<QString>("name");
    // For an empty "found", lookup() expects an empty path together with a non-empty problem text,
    // never both empty.
    QTest::addColumn<QString>("found"); // the file's name in the folder; empty: none
    QTest::newRow("with extension") << "O1234"
                                    << "O1234.NUM";
    QTest::newRow("without regard to case") << "o1234"
                                            << "O1234.NUM";
    QTest::newRow("file in small letters") << "O5"
                                           << "o5.num";
    // Where both "O7" and "O7.NUM" exist, the name as asked wins over the name with the extension
    // added.
    QTest::newRow("NAME before NAME.NUM") << "O7"
                                          << "O7";
    QTest::newRow("asked with its extension") << "O7.NUM"
                                              << "O7.NUM";
    // An exact-case match is taken before a case-insensitive one, both with and without the added
    // extension.
    QTest::newRow("exact case first") << "o3.num"
                                      << "o3.num";
    QTest::newRow("exact case of NAME.NUM first") << "O3"
                                                  << "O3.NUM";
    // O6.NUM is a relative link to O1234.NUM inside the folder; the expected file name is the
    // link's own name, not its target's.
    QTest::newRow("link inside the folder") << "O6"
                                            << "O6.NUM";
    // O9.NUM is a directory, so a name that matches only a directory is not found.
    QTest::newRow("directory named like the program") << "O9"
                                                      << "";
    // O8.NUM is a link to a file beside the folder, so a link leading out is refused even though
    // its target exists.
    QTest::newRow("link leading out") << "O8"
                                      << "";
    QTest::newRow("parent folder") << "../outside"
                                   << "";
    QTest::newRow("path inside") << "sub/O2"
                                 << "";
    QTest::newRow("dots") << ".."
                          << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("missing") << "O404"
                             << "";
    QTest::newRow("hidden file") << ".O11.NUM"
                                 << "";
    QTest::newRow("hidden file by its name without extension") << ".O11"
                                                               << "";
}

void TestProgramName::lookup()
{
    QFETCH(QString, name);
    QFETCH(QString, found);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The fixture is rebuilt in a fresh temporary directory for each row, so rows cannot affect
    // one another.
    QVERIFY(QDir(root.path()).mkpath("progs/sub"));
    QVERIFY(QDir(root.path()).mkpath("progs/O9.NUM"));
    const QString folder = root.filePath("progs");
    // Files beside "progs" that hold "(SECRET)" would be reached if a name or link could escape
    // the folder.
    put(root.filePath("outside.NUM"), "(SECRET)");
    put(root.filePath("outside"), "(SECRET)");
    for (const char *file :
         {"O1234.NUM", "o5.num", "O7", "O7.NUM", "O3.NUM", "o3.num", "sub/O2", ".O11.NUM"})
        put(folder + '/' + file, QByteArray("(") + file + ")");
    QVERIFY(QFile::link(root.filePath("outside.NUM"), folder + "/O8.NUM"));
    // The relative target "O1234.NUM" resolves against the link's own folder, so this link stays
    // inside.
    QVERIFY(QFile::link("O1234.NUM", folder + "/O6.NUM"));

    const RequestedProgram r = findRequestedProgram(folder, name, "NUM");
    if (found.isEmpty()) {
        QVERIFY2(r.path.isEmpty(), qPrintable(r.path));
        QVERIFY(!r.problem.isEmpty());
        return;
    }
    QVERIFY2(r.problem.isEmpty(), qPrintable(r.problem));
    // Comparing the file name and its parent folder requires the result to lie directly in the
    // folder, not in "sub" or outside it.
    QCOMPARE(QFileInfo(r.path).fileName(), found);
    QCOMPARE(QFileInfo(r.path).absolutePath(), QFileInfo(folder).absoluteFilePath());
}

void TestProgramName::notFoundAnswer()
{
    // A program of its own, so that a control that reads between "%" lines ends its input.
    QCOMPARE(notFoundProgram("O1234"), QByteArray("%\r\n(O1234 NOT FOUND)\r\n%\r\n"));
}

QTEST_GUILESS_MAIN(TestProgramName)
#include "tst_programname.moc"
