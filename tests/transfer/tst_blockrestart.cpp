/*
 * Tests planBlockRestart by writing each program to a temporary P.NUM and asking for a plan from a
 * block number. A row that expects an error checks only the explanation text. Otherwise the file
 * is read back line by line with a PieceReader, and the lines whose index the plan keeps are
 * compared with the row's list. The rows fix what counts as the program's start, how block numbers
 * match and which line ends split lines. unreadableFile checks the explanation for a missing file
 * and for a folder.
 */
#include "transfer/BlockRestart.h"

#include "transfer/PieceReader.h"

#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <QTest>

// A restart from a block: the program's start, then the lines from that block on, with lines
// counted as the send counts them.
class TestBlockRestart : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void plan_data();
    void plan();
    void unreadableFile();
};

namespace {

// The lines a send of path passes on under plan.
QList<QByteArray> keptLines(const QString &path, const BlockRestart &plan)
{
    // ASCII mode with line feeds ending lines, so a file with bare line feeds splits into the same
    // lines the plan was made from.
    PieceReader reader(PieceReader::Mode::Ascii);
    reader.setLineFeedEndsLine(true); // as a restart's send reads
    if (!reader.open(path))
        return {"<unreadable>"};
    QList<QByteArray> kept;
    // Every line read gets an index, blank ones included; in the lathe program the empty line is
    // index 3, which the plan keeps as part of the start.
    qsizetype index = 0;
    while (const std::optional<QByteArray> line = reader.next()) {
        if (plan.keeps(index++))
            kept << *line;
    }
    return kept;
}

} // namespace

void TestBlockRestart::plan_data()
{
    QTest::addColumn<QByteArray>("program");
    QTest::addColumn<qint64>("block");
    QTest::addColumn<QList<QByteArray>>("kept"); // empty: no restart
    QTest::addColumn<QString>("error");
    // The start here is the four lines before "G21 G40": the percent sign, the program number, the
    // comment and the blank line. From N20 on, "G21 G40" and "N10 T0101" are the lines dropped.
    const QByteArray lathe = "%\r\nO1234 (SHAFT)\r\n(T1 ROUGH)\r\n\r\nG21 G40\r\nN10 T0101\r\n"
                             "N20 G0 X50\r\nN30 G1 Z-20\r\nM30\r\n%\r\n";
    QTest::newRow("from the middle")
        << lathe << qint64(20)
        << QList<QByteArray>{"%",          "O1234 (SHAFT)", "(T1 ROUGH)", "",
                             "N20 G0 X50", "N30 G1 Z-20",   "M30",        "%"}
        << QString();
    QTest::newRow("from the first numbered block: the unnumbered one before it is left out")
        << lathe << qint64(10)
        << QList<QByteArray>{"%",          "O1234 (SHAFT)", "(T1 ROUGH)", "", "N10 T0101",
                             "N20 G0 X50", "N30 G1 Z-20",   "M30",        "%"}
        << QString();
    // Blocks are matched by value, so N01230 matches 1230, the leading zero notwithstanding. N2
    // and N20 before it are dropped, and N1231 after it is kept.
    QTest::newRow("block numbers compare as numbers")
        << QByteArray("%\r\nO1\r\nN2 G0\r\nN20 G1\r\nN01230 G2\r\nN1231\r\n") << qint64(1230)
        << QList<QByteArray>{"%", "O1", "N01230 G2", "N1231"} << QString();
    // N20 comes first but is not a match for 2, so the search goes on to the later N2.
    QTest::newRow("N2 is not N20") << QByteArray("O1\r\nN20 G1\r\nN2 G0\r\n") << qint64(2)
                                   << QList<QByteArray>{"O1", "N2 G0"} << QString();
    // Leading blanks and a lowercase n still mark a block, and ":0007" is kept as the start.
    QTest::newRow("blanks and a small n") << QByteArray(":0007\r\nG0\r\n  n5 X1\r\n") << qint64(5)
                                          << QList<QByteArray>{":0007", "  n5 X1"} << QString();
    QTest::newRow("the first block itself")
        << QByteArray("%\r\nO1\r\nN1 G0\r\nN2 G1\r\n") << qint64(1)
        << QList<QByteArray>{"%", "O1", "N1 G0", "N2 G1"} << QString();
    QTest::newRow("no program number: the start ends at the first block")
        << QByteArray("(NO NUMBER)\r\nG90\r\nN5 G0\r\n") << qint64(5)
        << QList<QByteArray>{"(NO NUMBER)", "N5 G0"} << QString();
    QTest::newRow("a comment with code after it is a block")
        << QByteArray("O1\r\n(A) G0\r\nN5\r\n") << qint64(5) << QList<QByteArray>{"O1", "N5"}
        << QString();
    QTest::newRow("carriage returns alone end lines")
        << QByteArray("%\rO1\rN10\rN20\r%\r") << qint64(20)
        << QList<QByteArray>{"%", "O1", "N20", "%"} << QString();
    QTest::newRow("a line feed alone ends a line too (files saved by Linux editors)")
        << QByteArray("O1\r\nN10 G0\nN20 G1\r\nN30\n") << qint64(20)
        << QList<QByteArray>{"O1", "N20 G1", "N30"} << QString();
    QTest::newRow("line feeds alone throughout")
        << QByteArray("%\nO6000\n(T1)\nN10 G0\nN20 G1\n%\n") << qint64(20)
        << QList<QByteArray>{"%", "O6000", "(T1)", "N20 G1", "%"} << QString();
    // For error rows the explanation must contain this text; here it also names the file, P.NUM.
    QTest::newRow("block that does not occur")
        << lathe << qint64(25) << QList<QByteArray>{} << "Block N25 does not occur in P.NUM";
    // The N5 inside the comment before O1 is not taken as block 5, so no block 5 is found.
    QTest::newRow("a block number in the start does not count")
        << QByteArray("%\r\n(N5 SETUP)\r\nO1\r\nG0\r\n") << qint64(5) << QList<QByteArray>{}
        << "Block N5 does not occur";
    QTest::newRow("empty file") << QByteArray() << qint64(1) << QList<QByteArray>{}
                                << "Block N1 does not occur";
    // The 20-digit number cannot be block 7, and it causes no error; the search goes on to N7.
    QTest::newRow("a number beyond any block is no block")
        << QByteArray("O1\r\nN99999999999999999999\r\nN7\r\n") << qint64(7)
        << QList<QByteArray>{"O1", "N7"} << QString();
}

void TestBlockRestart::plan()
{
    QFETCH(QByteArray, program);
    QFETCH(qint64, block);
    QFETCH(QList<QByteArray>, kept);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = dir.filePath("P.NUM");
    // put ends the test program if the file cannot be written, so a row never runs on a missing
    // fixture.
    put(path, program);
    QString why;
    const std::optional<BlockRestart> plan = planBlockRestart(path, block, &why);
    if (!error.isEmpty()) {
        QVERIFY(!plan);
        // On failure, the actual explanation is printed so it can be compared with the expected
        // one.
        QVERIFY2(why.contains(error), qPrintable(why));
        return;
    }
    QVERIFY2(plan, qPrintable(why));
    QCOMPARE(keptLines(path, *plan), kept);
}

void TestBlockRestart::unreadableFile()
{
    QTemporaryDir dir;
    QString why;
    // The file does not exist; the explanation names it by its file name.
    QVERIFY(!planBlockRestart(dir.filePath("O404.NUM"), 1, &why));
    QVERIFY2(why.contains("Cannot read O404.NUM"), qPrintable(why));
    // A folder opens but cannot be read.
    QVERIFY(!planBlockRestart(dir.path(), 1, &why));
    QVERIFY2(why.contains("Cannot read"), qPrintable(why));
}

QTEST_GUILESS_MAIN(TestBlockRestart)
#include "tst_blockrestart.moc"
