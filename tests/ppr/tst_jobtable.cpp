/*
 * Tests the job table path: raw CSV text becomes rows, the rows become one list of box texts per
 * job after the value form's checks, and the jobs are then queued as if typed into the form.
 * readCsv splits the text and records the line where each row starts. readJobTable matches the
 * header names to the template fields and checks every row. loadJobTable reads a file and reports
 * any errors to the operator in one message. The queue tests start a PprState on a temporary
 * program folder before they load and submit the jobs.
 */
#include "core/ProgramFolder.h"
#include "ppr/CsvReader.h"
#include "ppr/JobTable.h"
#include "ppr/PprState.h"
#include "support/ScriptedOperator.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Rows = QList<QByteArrayList>;

namespace {

// Length (minimum 20, default 100), Depth (default -3), a picture, Feed (minimum -10,
// default 50).
QList<TemplateField> exampleFields()
{
    // The picture line and the plain "F" line carry no input field, so the form's boxes come out
    // in the order Length, Depth, Feed.
    return ParseFields({"#1=?//Length,70,10,100,20?//", "?//Depth,1,1,-3?//", "?//PICTURE:p.bmp?//",
                        "F?//Feed,1,1,50,-10?//", ""});
}

} // namespace

// The CSV job table of the command line: RFC 4180 text, then the value form's checks per row.
class TestJobTable : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readCsv_data();
    void readCsv();
    void readJobTable_data();
    void readJobTable();
    void sameNameFieldsShareTheirColumn();
    void defaultsPassTheChecks();
    void loadTellsOnceAndSendsNothing();
    void loadTellsAnUnreadableFile();
    void tableJobsQueueAsTheFormWould();
};

// Each row gives the text, the rows it should yield, the line where each row starts, and the
// single error message; an empty error means success.
void TestJobTable::readCsv_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Rows>("rows"); // a blank row as an empty list
    QTest::addColumn<QList<int>>("lines");
    QTest::addColumn<QString>("error");

    QTest::newRow("LF rows") << QByteArray("a,b\n1,2\n") << Rows{{"a", "b"}, {"1", "2"}}
                             << QList<int>{1, 2} << "";
    QTest::newRow("CR LF rows") << QByteArray("a,b\r\n1,2\r\n") << Rows{{"a", "b"}, {"1", "2"}}
                                << QList<int>{1, 2} << "";
    QTest::newRow("last row without line break")
        << QByteArray("a,b\n1,2") << Rows{{"a", "b"}, {"1", "2"}} << QList<int>{1, 2} << "";
    QTest::newRow("CR alone ends a row")
        << QByteArray("a\rb") << Rows{{"a"}, {"b"}} << QList<int>{1, 2} << "";
    QTest::newRow("comma inside quotes")
        << QByteArray("\"a,b\",c\n") << Rows{{"a,b", "c"}} << QList<int>{1} << "";
    QTest::newRow("doubled quotes") << QByteArray("\"say \"\"hi\"\"\",\"\"\"\"\n")
                                    << Rows{{"say \"hi\"", "\""}} << QList<int>{1} << "";
    QTest::newRow("line breaks inside quotes")
        << QByteArray("\"x\r\ny\nz\",w\nq,r\n") << Rows{{"x\r\ny\nz", "w"}, {"q", "r"}}
        << QList<int>{1, 4} << "";
    QTest::newRow("empty cells") << QByteArray(",,\n") << Rows{{"", "", ""}} << QList<int>{1} << "";
    QTest::newRow("comma at the very end")
        << QByteArray("a,") << Rows{{"a", ""}} << QList<int>{1} << "";
    QTest::newRow("blank line is a blank row")
        << QByteArray("a\n\nb\n") << Rows{{"a"}, {}, {"b"}} << QList<int>{1, 2, 3} << "";
    // Two quotes make a real empty cell, unlike a bare blank line.
    QTest::newRow("quoted empty cell is no blank row")
        << QByteArray("\"\"\n") << Rows{{""}} << QList<int>{1} << "";
    QTest::newRow("blanks are part of a cell")
        << QByteArray(" a , b\n") << Rows{{" a ", " b"}} << QList<int>{1} << "";
    QTest::newRow("byte order mark skipped") << QByteArray("\xEF\xBB\xBF"
                                                           "a\n")
                                             << Rows{{"a"}} << QList<int>{1} << "";
    QTest::newRow("empty text") << QByteArray() << Rows{} << QList<int>{} << "";
    // Once a quote is left unclosed, the table holds no rows at all, including the good row before
    // it.
    QTest::newRow("unclosed quote")
        << QByteArray("a\n\"b,c\nd\n") << Rows{} << QList<int>{}
        << "Row 2: the quoted cell 1 that opens in line 2 is never closed";
    QTest::newRow("unclosed quote after a multi-line cell")
        << QByteArray("\"a\nb\",1\nx,\"y\n") << Rows{} << QList<int>{}
        << "Row 2: the quoted cell 2 that opens in line 3 is never closed";
    QTest::newRow("text after a closing quote")
        << QByteArray("x\n\"a\"b,c\n") << Rows{} << QList<int>{}
        << "Row 2: text after the closing quote of cell 1 in line 2";
    QTest::newRow("quote inside an unquoted cell")
        << QByteArray("a,b\"c\n") << Rows{} << QList<int>{}
        << "Row 1: a quote inside unquoted cell 2 in line 1";
}

void TestJobTable::readCsv()
{
    QFETCH(QByteArray, text);
    QFETCH(Rows, rows);
    QFETCH(QList<int>, lines);
    QFETCH(QString, error);
    // The global readCsv is called, not the slot of the same name.
    const CsvTable table = ::readCsv(text);
    QCOMPARE(table.error, error);
    Rows gotRows;
    QList<int> gotLines;
    for (const CsvRow &row : table.rows) {
        // A blank row still carries exactly one empty cell, so code that reads cells without
        // checking the blank flag still gets one column.
        if (row.blank)
            QCOMPARE(row.cells, QByteArrayList{QByteArray()});
        gotRows << (row.blank ? QByteArrayList{} : row.cells);
        gotLines << int(row.line);
    }
    QCOMPARE(gotRows, rows);
    QCOMPARE(gotLines, lines);
}

// Expected jobs list the box texts of Length, Depth and Feed in that order, whatever the column
// order. Whenever any error is expected, the job list is expected to be empty.
void TestJobTable::readJobTable_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<Rows>("jobs"); // box texts: Length, Depth, Feed
    QTest::addColumn<QStringList>("errors");

    QTest::newRow("every column") << QByteArray("Length,Depth,Feed\n120,-2,60\n90,0,-12\n")
                                  << Rows{{"120", "-2", "60"}, {"90", "0", "-12"}} << QStringList{};
    QTest::newRow("any order, a missing column takes the default")
        << QByteArray("Feed,Length\r\n60,30\r\n") << Rows{{"30", "-3", "60"}} << QStringList{};
    QTest::newRow("empty cells take the default")
        << QByteArray("Length,Depth,Feed\n,5,\n") << Rows{{"100", "5", "50"}} << QStringList{};
    QTest::newRow("quoted cells kept as typed, blank lines are no jobs")
        << QByteArray("\n\"Length\",Depth\r\n\r\n\" 25 \",1\r\n\r\n") << Rows{{" 25 ", "1", "50"}}
        << QStringList{};
    // A table whose rows hold only empty cells counts as having no jobs, and this is reported as
    // an error.
    const QString noJob = "The table holds no job: no row after the first one holds a value";
    QTest::newRow("names only: no job, told")
        << QByteArray("Length\n") << Rows{} << QStringList{noJob};
    // Spreadsheets save the empty rows of a sheet as rows of separators.
    QTest::newRow("rows of empty cells are no jobs")
        << QByteArray(",,\nLength,Depth,Feed\n,,\n120,,\n,,\r\n\"\",,\n")
        << Rows{{"120", "-3", "50"}} << QStringList{};
    QTest::newRow("only rows of empty cells: no job, told")
        << QByteArray("Length,Depth\n,\n\n,\n") << Rows{} << QStringList{noJob};
    // European spreadsheets separate cells by semicolons, with a decimal comma.
    QTest::newRow("semicolons") << QByteArray("Depth;Length\r\n-2;120\r\n;;\r\n\"1\";\"25\"\r\n")
                                << Rows{{"120", "-2", "50"}, {"25", "1", "50"}} << QStringList{};
    QTest::newRow("semicolons, a decimal comma is no number")
        << QByteArray("Length;Depth\n120;1,5\n") << Rows{}
        << QStringList{"Row 2, field \"Depth\": Numeric value required"};
    QTest::newRow("commas, a semicolon inside a cell")
        << QByteArray("Length,Depth\n120,1;5\n") << Rows{}
        << QStringList{"Row 2, field \"Depth\": Numeric value required"};
    // The expected message shows the header split on commas. Its only cell is then the whole text,
    // which names no field.
    QTest::newRow("semicolons, a misspelt name: read on commas")
        << QByteArray("Length;Lenght\n25;30\n") << Rows{}
        << QStringList{"Row 1: column 1 (\"Length;Lenght\") names no input field of the "
                       "templates"};
    // Row 2 passes, yet no job is expected: any error in the table empties the job list.
    QTest::newRow("value not numeric")
        << QByteArray("Length,Depth\n25,1\nabc,1\n30,\"1,5\"\n") << Rows{}
        << QStringList{"Row 3, field \"Length\": Numeric value required",
                       "Row 4, field \"Depth\": Numeric value required"};
    QTest::newRow("values below the minimum")
        << QByteArray("Length,Feed\n15,5\n-25,-9.9\n") << Rows{}
        << QStringList{"Row 2, field \"Length\": Minimum value of Length: 20",
                       "Row 2, field \"Feed\": Minimum value of Feed: 10",
                       "Row 3, field \"Feed\": Minimum value of Feed: 10"};
    QTest::newRow("misspelt column")
        << QByteArray("Length,Lenght\n25,30\n") << Rows{}
        << QStringList{"Row 1: column 2 (\"Lenght\") names no input field of the templates"};
    QTest::newRow("picture is no input field")
        << QByteArray("PICTURE:p.bmp\n1\n") << Rows{}
        << QStringList{"Row 1: column 1 (\"PICTURE:p.bmp\") names no input field of the templates"};
    QTest::newRow("column named twice")
        << QByteArray("Length,Depth,Length\n25,1,30\n") << Rows{}
        << QStringList{"Row 1: columns 1 and 3 both name the field \"Length\""};
    // Only the short row is reported; row 3 matches the header's two cells.
    QTest::newRow("row with too few cells")
        << QByteArray("Length,Depth\n25\n30,1\n") << Rows{}
        << QStringList{"Row 2: 1 cells where the first row has 2"};
    QTest::newRow("unclosed quote")
        << QByteArray("Length\n25\n\"30\n") << Rows{}
        << QStringList{"Row 3: the quoted cell 1 that opens in line 3 is never closed"};
    // Both lines are blank, so there is no first row to name the fields.
    QTest::newRow("empty file") << QByteArray("\n\n") << Rows{}
                                << QStringList{"The table is empty: its first row names the "
                                               "input fields"};
}

void TestJobTable::readJobTable()
{
    QFETCH(QByteArray, csv);
    QFETCH(Rows, jobs);
    QFETCH(QStringList, errors);
    // The table is checked against the same fields that the form would show.
    const JobTable table = ::readJobTable(csv, exampleFields());
    QCOMPARE(table.errors, errors);
    Rows got;
    for (const auto &job : table.jobs)
        got << job;
    QCOMPARE(got, jobs);
}

// A default that the form's submit would refuse (below the minimum, not a number) is refused in
// a row that leaves its field empty or out, as the form refuses it when the box is left as it is.
void TestJobTable::defaultsPassTheChecks()
{
    // Length's default of 5 is below its minimum of 20.
    const auto fields = ParseFields({"?//Length,1,1,5,20?//", "?//Depth,1,1,-3?//", ""});
    // Length has no column, so row 2 takes the default of 5 and fails.
    const JobTable left = ::readJobTable("Depth\n1\n", fields);
    QCOMPARE(left.errors, QStringList{"Row 2, field \"Length\": Minimum value of Length: 20"});
    QVERIFY(left.jobs.isEmpty());
    // An empty cell also takes the default. Row 3's 30 passes, but the error in row 2 still leaves
    // no jobs.
    const JobTable empty = ::readJobTable("Length,Depth\n,1\n30,2\n", fields);
    QCOMPARE(empty.errors, QStringList{"Row 2, field \"Length\": Minimum value of Length: 20"});
    const JobTable given = ::readJobTable("Length,Depth\n30,1\n", fields);
    QVERIFY(given.ok());
    QCOMPARE(given.jobs, (QList<QByteArrayList>{{"30", "1"}}));
}

void TestJobTable::sameNameFieldsShareTheirColumn()
{
    // As in the form, a field of a repeated name starts with the first one's default.
    const auto fields = ParseFields({"?//A,1,1,5?//", "?//A,1,1,9?//", "?//B,1,1,2?//", ""});
    // The one A column fills both A fields, and B keeps its default of 2.
    const JobTable withColumn = ::readJobTable("A\n7\n", fields);
    QVERIFY(withColumn.ok());
    QCOMPARE(withColumn.jobs, (QList<QByteArrayList>{{"7", "7", "2"}}));
    // Without an A column, the second A takes the first A's default of 5, not its own 9.
    const JobTable without = ::readJobTable("B\n3\n", fields);
    QCOMPARE(without.jobs, (QList<QByteArrayList>{{"5", "5", "3"}}));

    // Queued, the column's value reaches every field of its name.
    QTemporaryDir dir;
    // The three templates and the CSV file are written into this folder so that start and
    // loadJobTable can find them.
    const ProgramFolder folder(dir.path(), "dorvane");
    put(folder.path("PPRheader.cnc"), "");
    put(folder.path("PPRmain.cnc"), "#1=?//A,1,1,5?//\n#2=?//A,1,1,9?//\n");
    put(folder.path("PPRchain.cnc"), "M99\n");
    put(folder.path("jobs.csv"), "A\n7\n");
    ScriptedOperator op;
    PprState state;
    // The fields that loadJobTable checks come from the started state, so start must succeed
    // first.
    QVERIFY(state.start(folder, op));
    const auto jobs = loadJobTable(folder.path("jobs.csv"), state.Fields(), op);
    QVERIFY(jobs);
    for (const auto &job : *jobs)
        state.submitJob(job);
    // The empty header adds no line, and both substituted lines carry 7.
    QCOMPARE(state.jobQueue().entries(),
             (QList<QByteArray>{"@@@@@@@@@@@@1", "#1=7", "#2=7", "M99", ""}));
}

// Rows 2 and 3 fail the minimum of 20, while row 4's 25 passes. The operator still sees exactly
// one Critical message, and no job is returned.
void TestJobTable::loadTellsOnceAndSendsNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("jobs.csv");
    put(path, "Length\n1\n2\n25\n");
    ScriptedOperator op;
    QVERIFY(!loadJobTable(path, exampleFields(), op));
    const auto shown = op.shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).icon, Operator::Icon::Critical);
    QCOMPARE(shown.at(0).text, path + ": nothing is sent.\n"
                                      "Row 2, field \"Length\": Minimum value of Length: 20\n"
                                      "Row 3, field \"Length\": Minimum value of Length: 20");

    // Each of the 25 "x" rows fails the numeric check, which gives 25 errors.
    QByteArray many = "Length\n";
    for (int i = 0; i < 25; ++i)
        many += "x\n";
    put(path, many);
    op.clear();
    QVERIFY(!loadJobTable(path, exampleFields(), op));
    const QStringList lines = op.messages().value(0).split('\n');
    // The message has one heading line, the first 20 errors, and one closing line for the
    // remaining 25 − 20 = 5.
    QCOMPARE(lines.size(), 1 + 20 + 1);
    QCOMPARE(lines.last(), QString("... and 5 more"));
}

void TestJobTable::loadTellsAnUnreadableFile()
{
    QTemporaryDir dir;
    ScriptedOperator op;
    const QString path = dir.filePath("missing.csv");
    // The file was never created, so reading it fails, and this is reported as one message that
    // names the path.
    QVERIFY(!loadJobTable(path, exampleFields(), op));
    QCOMPARE(op.shown().size(), 1);
    QVERIFY2(op.messages().at(0).startsWith(path + " cannot be read: "),
             qPrintable(op.messages().at(0)));
}

// The templates use CRLF, which is dropped in the queue entries, while the CSV uses LF.
void TestJobTable::tableJobsQueueAsTheFormWould()
{
    QTemporaryDir dir;
    const ProgramFolder folder(dir.path(), "dorvane");
    put(folder.path("PPRheader.cnc"), "%\r\n");
    put(folder.path("PPRmain.cnc"), "#1=?//Length,70,10,100,20?//\r\n"
                                    "#2=?//Depth,1,1,-3?//\r\n");
    put(folder.path("PPRchain.cnc"), "M99\r\n");
    // Job 1 gets Length 120 and Depth -1.5. In job 2, Length keeps its quoted leading blank as "
    // 90", and the empty Depth takes -3.
    put(folder.path("jobs.csv"), "Depth,Length\n-1.5,120\n,\" 90\"\n");
    ScriptedOperator op;
    PprState state;
    QVERIFY(state.start(folder, op));
    const auto jobs = loadJobTable(folder.path("jobs.csv"), state.Fields(), op);
    QVERIFY(jobs);
    // A table that loads without errors shows the operator nothing.
    QVERIFY(op.shown().isEmpty());
    for (const auto &job : *jobs)
        state.submitJob(job);
    // The header's "%" appears only before job 1, and the empty entry closes job 1 but not the
    // last job.
    QCOMPARE(state.jobQueue().entries(),
             (QList<QByteArray>{"@@@@@@@@@@@@1", "%", "#1=120", "#2=-1.5", "M99", "",
                                "@@@@@@@@@@@@2", "#1= 90", "#2=-3", "M99"}));
}

// The tests open no windows, so a GUI-less application object is enough.
QTEST_GUILESS_MAIN(TestJobTable)
#include "tst_jobtable.moc"
