/*
 * Tests how the three PPR templates (header, main and chain) are read from a program folder into
 * one list of lines, and how a template file is made ready for editing. Before each test, init
 * gives it a fresh temporary folder. The test writes files there with put, then calls
 * splitTemplateLines, LoadTemplates, templatePath, sourceOf or prepareTemplateForEdit. It checks
 * the returned data and what the scripted operator was shown. In these tests a failure shows
 * exactly one critical message that starts with the file's path, and a success shows none.
 */
#include "core/ProgramFolder.h"
#include "ppr/PprTemplates.h"
#include "support/ScriptedOperator.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray readFile(const QString &path)
{
    // Returns "<unreadable>" rather than an empty array when the open fails, so a file that cannot
    // be opened never compares equal to an empty template.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

// The template files: reading them into TemplateLines, and the edit command's file.
class TestPprTemplates : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void splitTemplateLines_data();
    void splitTemplateLines();
    void missingTemplate_data();
    void missingTemplate();
    void loadsHeaderMainChainInOrder();
    void emptyHeaderGivesHeaderCountOne();
    void bytesStayUnchanged();
    void unreadableTemplateIsToldAndStopsTheStart();
    void templateNameMatchesWithoutCase();
    void sourceOfNamesFileAndLine();
    void editCreatesAMissingTemplateEmpty();
    void editKeepsAnExistingTemplate();
    void editTellsWhenTheTemplateCannotBeCreated();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    ProgramFolder m_folder;
    ScriptedOperator m_op;
};

void TestPprTemplates::init()
{
    // Replacing the pointer destroys the previous QTemporaryDir, which removes its files by
    // default, so no template written by one test is seen by the next.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_folder = ProgramFolder(m_dir->path(), "dorvane");
    m_op.clear();
}

void TestPprTemplates::splitTemplateLines_data()
{
    // The rows show the rules: CR LF, CR alone and LF alone each end one line; a final line end
    // adds no empty line; a last line without a line end still counts; empty input gives no lines
    // at all.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::newRow("empty file") << QByteArray() << QList<QByteArray>{};
    QTest::newRow("CR LF") << QByteArray("A\r\nB\r\n") << QList<QByteArray>{"A", "B"};
    QTest::newRow("CR alone") << QByteArray("A\rB\r") << QList<QByteArray>{"A", "B"};
    QTest::newRow("last line without line end")
        << QByteArray("A\r\nB") << QList<QByteArray>{"A", "B"};
    // What any Linux editor saves, the template edit commands' editor included.
    QTest::newRow("LF alone") << QByteArray("N1 G0\n#1=?//A?//\nN2 G1\n")
                              << QList<QByteArray>{"N1 G0", "#1=?//A?//", "N2 G1"};
    QTest::newRow("LF alone, last line without line end")
        << QByteArray("A\nB") << QList<QByteArray>{"A", "B"};
    // Only CR followed by LF counts as one line end, so here LF ends "A", the CR ends an empty
    // line, and "B" follows.
    QTest::newRow("LF then CR: two line ends")
        << QByteArray("A\n\rB") << QList<QByteArray>{"A", "", "B"};
    QTest::newRow("LF after CR LF: an empty line")
        << QByteArray("A\r\n\nB\r\n") << QList<QByteArray>{"A", "", "B"};
    QTest::newRow("line ends mixed")
        << QByteArray("A\nB\r\nC\rD\n") << QList<QByteArray>{"A", "B", "C", "D"};
    QTest::newRow("empty lines kept")
        << QByteArray("A\r\n\r\n\rB") << QList<QByteArray>{"A", "", "", "B"};
    // The first CR ends "A", and the CR LF that follows ends an empty line, giving "A" and "".
    QTest::newRow("CR then CR LF") << QByteArray("A\r\r\n") << QList<QByteArray>{"A", ""};
    // Unlike the empty file, a lone line end yields one empty line.
    QTest::newRow("single line end") << QByteArray("\r\n") << QList<QByteArray>{""};
    QTest::newRow("NUL and high bytes kept")
        << QByteArray("A\0B\xFF\r\n", 6) << QList<QByteArray>{QByteArray("A\0B\xFF", 4)};
}

void TestPprTemplates::splitTemplateLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QByteArray>, lines);
    QCOMPARE(::splitTemplateLines(bytes), lines);
}

void TestPprTemplates::missingTemplate_data()
{
    // The files are checked in the order header, main, chain, and only the first missing one is
    // reported, so "none" reports the header alone.
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("reported"); // the one file reported missing
    QTest::newRow("header") << QStringList{"PPRmain.cnc", "PPRchain.cnc"} << "PPRheader.cnc";
    QTest::newRow("main") << QStringList{"PPRheader.cnc", "PPRchain.cnc"} << "PPRmain.cnc";
    QTest::newRow("chain") << QStringList{"PPRheader.cnc", "PPRmain.cnc"} << "PPRchain.cnc";
    QTest::newRow("header and chain: only the header")
        << QStringList{"PPRmain.cnc"} << "PPRheader.cnc";
    QTest::newRow("main and chain: only main") << QStringList{"PPRheader.cnc"} << "PPRmain.cnc";
    QTest::newRow("none: only the header") << QStringList{} << "PPRheader.cnc";
}

void TestPprTemplates::missingTemplate()
{
    QFETCH(QStringList, present);
    QFETCH(QString, reported);
    for (const QString &name : present)
        put(m_folder.path(name), "G0\r\n");
    // LoadTemplates' result tests false when any template is missing, and the message goes through
    // the operator.
    QVERIFY(!LoadTemplates(m_folder, m_op));
    const auto shown = m_op.shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).text, m_folder.path(reported) + " missing");
    QCOMPARE(shown.at(0).icon, Operator::Icon::Critical);
    QVERIFY(shown.at(0).title.isEmpty()); // the program's title
}

void TestPprTemplates::loadsHeaderMainChainInOrder()
{
    put(m_folder.path("PPRheader.cnc"), "%\r\n(HEAD)\r\n");
    put(m_folder.path("PPRmain.cnc"),
        "?//PICTURE:part.bmp,5,5,60,45?//\r\n#1=?//Length,70,10,100,20?// (LENGTH)\r\nG0 X0");
    put(m_folder.path("PPRchain.cnc"), "M99\r\n");
    const auto t = LoadTemplates(m_folder, m_op);
    QVERIFY(t);
    QVERIFY(m_op.shown().isEmpty());
    // The expected list is the header's lines, then main's, then chain's, with one empty entry
    // after them all. Main's file has no final line end and still gives three lines.
    const QList<QByteArray> expected{"%",
                                     "(HEAD)",
                                     "?//PICTURE:part.bmp,5,5,60,45?//",
                                     "#1=?//Length,70,10,100,20?// (LENGTH)",
                                     "G0 X0",
                                     "M99",
                                     ""};
    QCOMPARE(t->TemplateLines, expected);
    // HeaderCount is the number of header lines plus one: two header lines give 3, so index
    // HeaderCount - 1 = 2 is main's first line.
    QCOMPARE(t->HeaderCount, qsizetype(3));
    QCOMPARE(t->TemplateLines.at(t->HeaderCount - 1),
             QByteArray("?//PICTURE:part.bmp,5,5,60,45?//"));
    QCOMPARE(t->mainLineCount, qsizetype(3));
}

void TestPprTemplates::emptyHeaderGivesHeaderCountOne()
{
    put(m_folder.path("PPRheader.cnc"), "");
    put(m_folder.path("PPRmain.cnc"), "");
    put(m_folder.path("PPRchain.cnc"), "");
    const auto t = LoadTemplates(m_folder, m_op);
    QVERIFY(t);
    // No header lines plus one gives 1; the list then holds nothing but the final empty entry.
    QCOMPARE(t->HeaderCount, qsizetype(1));
    QCOMPARE(t->TemplateLines, QList<QByteArray>{QByteArray()}); // only the final empty entry
}

void TestPprTemplates::bytesStayUnchanged()
{
    // NUL and bytes of any code page stay as they are; a line feed alone ends a line.
    const QByteArray main("A\nB\0\xE9\r\n", 7);
    put(m_folder.path("PPRheader.cnc"), "H");
    put(m_folder.path("PPRmain.cnc"), main);
    put(m_folder.path("PPRchain.cnc"), "C\n");
    const auto t = LoadTemplates(m_folder, m_op);
    QVERIFY(t);
    const QList<QByteArray> expected{"H", "A", QByteArray("B\0\xE9", 3), "C", ""};
    QCOMPARE(t->TemplateLines, expected);
    // The header "H" has no line end and still gives one line, so HeaderCount is 1 + 1 = 2.
    QCOMPARE(t->HeaderCount, qsizetype(2));
}

void TestPprTemplates::unreadableTemplateIsToldAndStopsTheStart()
{
    // A folder in the place of the main template exists but cannot be read as a file (this
    // holds also for a test run by root, whom permissions do not stop).
    put(m_folder.path("PPRheader.cnc"), "%\r\n");
    // The chain template is not written at all, yet only main's read failure is reported, so the
    // failure of main stops the load before the chain is looked for.
    QVERIFY(QDir().mkdir(m_folder.path("PPRmain.cnc")));
    QVERIFY(!LoadTemplates(m_folder, m_op));
    const auto shown = m_op.shown();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.at(0).text.startsWith(m_folder.path("PPRmain.cnc") + " cannot be read: "),
             qPrintable(shown.at(0).text));
    // The message carries text after the colon, so a reason follows the fixed prefix.
    QVERIFY(shown.at(0).text.size() > (m_folder.path("PPRmain.cnc") + " cannot be read: ").size());
    QCOMPARE(shown.at(0).icon, Operator::Icon::Critical);
}

void TestPprTemplates::templateNameMatchesWithoutCase()
{
    put(m_folder.path("PPRheader.cnc"), "%\r");
    put(m_folder.path("pprMAIN.CNC"), "G1\r");
    put(m_folder.path("PPRchain.cnc"), "M99\r");
    // The file is found whatever the case of its name, and templatePath returns the name as it is
    // spelled on disk.
    QCOMPARE(templatePath(m_folder, TemplateKind::Main), m_folder.path("pprMAIN.CNC"));
    QCOMPARE(templatePath(m_folder, TemplateKind::Chain), m_folder.path("PPRchain.cnc"));
    const auto t = LoadTemplates(m_folder, m_op);
    QVERIFY(t);
    QCOMPARE(t->TemplateLines, (QList<QByteArray>{"%", "G1", "M99", ""}));
}

void TestPprTemplates::sourceOfNamesFileAndLine()
{
    // sourceOf maps an index in TemplateLines to its template and to a 1-based line in that file.
    // Here HeaderCount 3 means two header lines, so indexes 0 and 1 are Header 1 and 2, indexes 2
    // to 4 are Main 1 to 3, and index 5 is Chain 1. The final empty entry at index 6 is not
    // checked.
    PprTemplates t;
    t.TemplateLines = {"h1", "h2", "m1", "m2", "m3", "c1", ""};
    t.HeaderCount = 3;
    t.mainLineCount = 3;
    const QList<std::pair<TemplateKind, qsizetype>> expected{
        {TemplateKind::Header, 1}, {TemplateKind::Header, 2}, {TemplateKind::Main, 1},
        {TemplateKind::Main, 2},   {TemplateKind::Main, 3},   {TemplateKind::Chain, 1}};
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const auto source = t.sourceOf(i);
        QCOMPARE(source.kind, expected.at(i).first);
        QCOMPARE(source.line, expected.at(i).second);
    }
}

void TestPprTemplates::editCreatesAMissingTemplateEmpty()
{
    const QList<std::pair<TemplateKind, QString>> kinds{{TemplateKind::Header, "PPRheader.cnc"},
                                                        {TemplateKind::Main, "PPRmain.cnc"},
                                                        {TemplateKind::Chain, "PPRchain.cnc"}};
    for (const auto &[kind, name] : kinds) {
        // For each kind, a missing template is created as an empty file and its path is returned,
        // with nothing shown to the operator.
        const auto path = prepareTemplateForEdit(m_folder, kind, m_op);
        QVERIFY(path);
        QCOMPARE(*path, m_folder.path(name));
        QVERIFY(QFileInfo(*path).isFile());
        QCOMPARE(QFileInfo(*path).size(), 0);
    }
    QVERIFY(m_op.shown().isEmpty());
}

void TestPprTemplates::editKeepsAnExistingTemplate()
{
    put(m_folder.path("PPRmain.cnc"), "G1 X5\r\n");
    const auto path = prepareTemplateForEdit(m_folder, TemplateKind::Main, m_op);
    QVERIFY(path);
    // An existing template is left as it is, byte for byte, line ends included.
    QCOMPARE(readFile(*path), QByteArray("G1 X5\r\n"));
}

void TestPprTemplates::editTellsWhenTheTemplateCannotBeCreated()
{
    // A program folder that is a plain file: nothing can be created in it, root or not.
    const QString notAFolder = m_dir->filePath("plainfile");
    put(notAFolder, "x");
    const ProgramFolder folder(notAFolder, "dorvane");
    // When the file cannot be created, the result tests false and a single critical message names
    // the path followed by " cannot be created: ".
    QVERIFY(!prepareTemplateForEdit(folder, TemplateKind::Chain, m_op));
    const auto shown = m_op.shown();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.at(0).text.startsWith(folder.path("PPRchain.cnc") + " cannot be created: "),
             qPrintable(shown.at(0).text));
    QCOMPARE(shown.at(0).icon, Operator::Icon::Critical);
}

QTEST_GUILESS_MAIN(TestPprTemplates)
#include "tst_pprtemplates.moc"
