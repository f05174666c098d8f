/*
 * Tests the number rules that field declarations and entered values follow, and the reading of a
 * declaration between two "?//" markers on a template line. NumberText::leadingNumber reads the
 * number a text begins with, numericWhole accepts a text only when all of it is one number, and
 * roundToInt16 turns a double into a 16-bit value. parseFieldLine uses these rules to fill a
 * field's name, its four numbers and the 1-based byte span of the declaration. ParseFields applies
 * it line by line. Each data row is a worked example that one test function fetches and compares.
 */
#include "ppr/NumberText.h"
#include "ppr/TemplateField.h"

#include <QTest>

#include <cmath>
#include <limits>

// The number rules of field declarations and entries, and ParseFields on single lines.
class TestTemplateFields : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void leadingNumber_data();
    void leadingNumber();
    void numericWhole_data();
    void numericWhole();
    void roundToInt16_data();
    void roundToInt16();
    void parseFieldLine_data();
    void parseFieldLine();
    void parseFieldsSkipsTheFinalEntryAndKeepsLineOrder();
    void pictureFields_data();
    void pictureFields();
};

void TestTemplateFields::leadingNumber_data()
{
    // After blanks and tabs, the number is read as an optional sign, digits with at most one
    // point, and an exponent only when digits follow the exponent letter. With no number at the
    // start, the result is 0.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("expected");
    QTest::newRow("integer") << QByteArray("70") << 70.0;
    QTest::newRow("leading blanks and tab") << QByteArray(" \t 12") << 12.0;
    QTest::newRow("stops at a letter") << QByteArray("12abc") << 12.0;
    QTest::newRow("stops at a marker") << QByteArray("1?//B?//b") << 1.0;
    QTest::newRow("sign and decimals") << QByteArray("-2.75x") << -2.75;
    QTest::newRow("plus sign") << QByteArray("+3") << 3.0;
    QTest::newRow("point first") << QByteArray(".5") << 0.5;
    QTest::newRow("point last") << QByteArray("5.") << 5.0;
    QTest::newRow("exponent") << QByteArray("1.5e2mm") << 150.0;
    QTest::newRow("negative exponent") << QByteArray("25E-1") << 2.5;
    // The "e" has no digits after it, so the number ends before it and 12 is returned instead of
    // nothing.
    QTest::newRow("e without digits ends the number") << QByteArray("12e") << 12.0;
    QTest::newRow("e and sign without digits") << QByteArray("12e+x") << 12.0;
    // A blank between the sign and the digits means the text starts with no number, giving 0.
    QTest::newRow("blank after the sign: none") << QByteArray("- 5") << 0.0;
    QTest::newRow("letters first: none") << QByteArray("abc") << 0.0;
    QTest::newRow("lone point: none") << QByteArray(".") << 0.0;
    QTest::newRow("empty: none") << QByteArray() << 0.0;
    // A comma stops the number, so "2,5" reads as 2.
    QTest::newRow("comma is no decimal point") << QByteArray("2,5") << 2.0;
    QTest::newRow("underflow gives 0") << QByteArray("1e-999") << 0.0;
}

void TestTemplateFields::leadingNumber()
{
    QFETCH(QByteArray, text);
    QFETCH(double, expected);
    QCOMPARE(NumberText::leadingNumber(text), expected);
}

void TestTemplateFields::numericWhole_data()
{
    // The result has a value only when the whole text is one number, with blanks or tabs allowed
    // around it; otherwise it is empty.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("numeric");
    QTest::addColumn<double>("value");
    QTest::newRow("integer") << QByteArray("120") << true << 120.0;
    QTest::newRow("blanks around") << QByteArray("  -25 \t") << true << -25.0;
    QTest::newRow("decimal with exponent") << QByteArray("1.25e1") << true << 12.5;
    QTest::newRow("empty") << QByteArray() << false << 0.0;
    QTest::newRow("blanks only") << QByteArray("   ") << false << 0.0;
    QTest::newRow("trailing letters") << QByteArray("12abc") << false << 0.0;
    QTest::newRow("two numbers") << QByteArray("1 2") << false << 0.0;
    QTest::newRow("dangling e") << QByteArray("12e") << false << 0.0;
    QTest::newRow("decimal comma") << QByteArray("2,5") << false << 0.0;
    QTest::newRow("hexadecimal") << QByteArray("0x10") << false << 0.0;
    QTest::newRow("infinity word") << QByteArray("inf") << false << 0.0;
    // A line feed is not accepted as a surrounding blank, so "5\n" is not numeric.
    QTest::newRow("line feed after") << QByteArray("5\n") << false << 0.0;
    // An overflow still counts as numeric and gives infinity; roundToInt16 later turns infinity
    // into 0.
    QTest::newRow("overflow is a number")
        << QByteArray("1e999") << true << std::numeric_limits<double>::infinity();
}

void TestTemplateFields::numericWhole()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, numeric);
    QFETCH(double, value);
    const auto got = NumberText::numericWhole(text);
    QCOMPARE(got.has_value(), numeric);
    if (numeric)
        QCOMPARE(*got, value);
}

void TestTemplateFields::roundToInt16_data()
{
    // Halves go to the even neighbour, and any value that rounds outside -32768..32767 gives 0.
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("2.5 to even 2") << 2.5 << 2;
    QTest::newRow("3.5 to even 4") << 3.5 << 4;
    QTest::newRow("-2.5 to even -2") << -2.5 << -2;
    QTest::newRow("0.5 to 0") << 0.5 << 0;
    QTest::newRow("2.51 up") << 2.51 << 3;
    QTest::newRow("largest") << 32767.0 << 32767;
    QTest::newRow("smallest") << -32768.0 << -32768;
    // 32767.5 rounds to the even 32768, which is out of range, so the result is 0 rather than
    // 32767.
    QTest::newRow("32767.5 rounds out of range") << 32767.5 << 0;
    // -32768.5 rounds to the even -32768, which is still in range.
    QTest::newRow("-32768.5 rounds to even -32768") << -32768.5 << -32768;
    QTest::newRow("32768 out of range") << 32768.0 << 0;
    QTest::newRow("-32769 out of range") << -32769.0 << 0;
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << 0;
}

void TestTemplateFields::roundToInt16()
{
    QFETCH(double, value);
    QFETCH(int, expected);
    QCOMPARE(int(NumberText::roundToInt16(value)), expected);
}

void TestTemplateFields::parseFieldLine_data()
{
    // StartPos is the 1-based position of the opening marker's "?", and EndPos the 1-based
    // position of the closing marker's last "/".
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("isField");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QList<int>>("numbers"); // X, Y, Default, Minimum, StartPos, EndPos

    // Trace: "#1=" fills bytes 1 to 3, so the opening marker starts at 4. The items are Length,
    // 70, 10, 100 and 20, and the closing marker fills bytes 26 to 28.
    QTest::newRow("worked example") << QByteArray("#1=?//Length,70,10,100,20?// (LENGTH)") << true
                                    << QByteArray("Length") << QList<int>{70, 10, 100, 20, 4, 28};
    QTest::newRow("no marker") << QByteArray("G0 X0") << false << QByteArray() << QList<int>{};
    QTest::newRow("opening marker without a closing one")
        << QByteArray("G0 ?//Length,1,2") << false << QByteArray() << QList<int>{};
    QTest::newRow("marker overlapping the opening one is not a closing one")
        << QByteArray("?///") << false << QByteArray() << QList<int>{};
    // Markers with nothing between them still form a field, with an empty name and all numbers 0,
    // spanning bytes 1 to 6.
    QTest::newRow("empty declaration")
        << QByteArray("?//?//") << true << QByteArray() << QList<int>{0, 0, 0, 0, 1, 6};
    // Here the span runs from the first marker to the last, so the inner markers become part of
    // the items. Y is read from "1?//B?//b", whose leading number is 1, and Default and Minimum
    // both come from "b,2,2" items as 2, with EndPos 24.
    QTest::newRow("two declarations read as one")
        << QByteArray("A?//a,1,1?//B?//b,2,2?//C") << true << QByteArray("a")
        << QList<int>{1, 1, 2, 2, 2, 24};
    QTest::newRow("name without comma, numbers 0")
        << QByteArray("X?//Just a name?//Y") << true << QByteArray("Just a name")
        << QList<int>{0, 0, 0, 0, 2, 18};
    QTest::newRow("name keeps its blanks")
        << QByteArray("?// Feed rate ,5?//") << true << QByteArray(" Feed rate ")
        << QList<int>{5, 0, 0, 0, 1, 19};
    QTest::newRow("items left out from the right")
        << QByteArray("?//P,3,4?//") << true << QByteArray("P") << QList<int>{3, 4, 0, 0, 1, 11};
    QTest::newRow("further items after Minimum ignored")
        << QByteArray("?//P,1,2,3,4,5?//") << true << QByteArray("P")
        << QList<int>{1, 2, 3, 4, 1, 17};
    // An item followed by a comma gives its leading number, so "12abc" reads as 12.
    QTest::newRow("item before a comma gives its leading number")
        << QByteArray("?//P,12abc,2?//") << true << QByteArray("P")
        << QList<int>{12, 2, 0, 0, 1, 15};
    // The item that ends the declaration here is Y, and "12abc" is not numeric as a whole, so Y
    // becomes 0.
    QTest::newRow("last item must be numeric as a whole")
        << QByteArray("?//P,1,12abc?//") << true << QByteArray("P")
        << QList<int>{1, 0, 0, 0, 1, 15};
    QTest::newRow("last item numeric with blanks")
        << QByteArray("?//P,1, 7 ?//") << true << QByteArray("P") << QList<int>{1, 7, 0, 0, 1, 13};
    // Minimum takes the leading number of all the text after the third number, so "4x" gives 4
    // and, in the row before, "4,5" gives 4.
    QTest::newRow("Minimum is the leading number of the rest")
        << QByteArray("?//P,1,2,3,4x?//") << true << QByteArray("P")
        << QList<int>{1, 2, 3, 4, 1, 16};
    QTest::newRow("halves to even: 2.5 gives 2")
        << QByteArray("?//P,2.5,7?//") << true << QByteArray("P") << QList<int>{2, 7, 0, 0, 1, 13};
    QTest::newRow("halves to even: 3.5 gives 4")
        << QByteArray("?//P,3.5,7?//") << true << QByteArray("P") << QList<int>{4, 7, 0, 0, 1, 13};
    // 40000 is out of range and gives 0. -32768 is kept. 32767.5 rounds to 32768 and gives 0.
    // -32769 gives 0.
    QTest::newRow("out of 16 bits gives 0")
        << QByteArray("?//P,40000,-32768,32767.5,-32769?//") << true << QByteArray("P")
        << QList<int>{0, -32768, 0, 0, 1, 35};
    QTest::newRow("empty items give 0")
        << QByteArray("?//P,,,9,?//") << true << QByteArray("P") << QList<int>{0, 0, 9, 0, 1, 12};
    QTest::newRow("trailing comma after X")
        << QByteArray("?//P,8,?//") << true << QByteArray("P") << QList<int>{8, 0, 0, 0, 1, 10};
    // Positions count bytes: the two-byte character before the marker puts StartPos at 3, and the
    // name keeps its bytes.
    QTest::newRow("non-ASCII bytes count one each")
        << QByteArray("\xC3\xA9?//L\xC3\xA4nge,1?//") << true << QByteArray("L\xC3\xA4nge")
        << QList<int>{1, 0, 0, 0, 3, 16};
}

void TestTemplateFields::parseFieldLine()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, isField);
    QFETCH(QByteArray, name);
    QFETCH(QList<int>, numbers);
    // The line index 5 passed in is only carried into LineIndex, which is checked below.
    const auto field = ::parseFieldLine(line, 5);
    QCOMPARE(field.has_value(), isField);
    if (!isField)
        return;
    QCOMPARE(field->Name, name);
    QVERIFY(field->Value.isEmpty());
    const QList<int> got{
        field->X,          field->Y, field->Default, field->Minimum, int(field->StartPos),
        int(field->EndPos)};
    QCOMPARE(got, numbers);
    QCOMPARE(field->LineIndex, qsizetype(5));
    // The declaration spans StartPos..EndPos, markers included.
    QVERIFY(line.mid(field->StartPos - 1, 3) == "?//");
    QVERIFY(line.mid(field->EndPos - 3, 3) == "?//");
}

void TestTemplateFields::parseFieldsSkipsTheFinalEntryAndKeepsLineOrder()
{
    // The final entry of TemplateLines is never read, whatever it holds.
    const QList<QByteArray> lines{"%", "?//A,1?//", "G0", "x?//B?//y", "?//Never?//"};
    const QList<TemplateField> fields = ParseFields(lines);
    QCOMPARE(fields.size(), 2);
    QCOMPARE(fields.at(0).Name, QByteArray("A"));
    QCOMPARE(fields.at(0).LineIndex, qsizetype(1));
    QCOMPARE(fields.at(1).Name, QByteArray("B"));
    QCOMPARE(fields.at(1).LineIndex, qsizetype(3));
    // Here the only line read holds no declaration, so no fields result.
    QVERIFY(ParseFields({"no fields", ""}).isEmpty());
    QVERIFY(ParseFields({QByteArray()}).isEmpty());
    // The picture declaration is not counted as an input field, so two fields give a count of 1.
    QCOMPARE(inputFieldCount(ParseFields({"?//PICTURE:a.bmp?//", "?//A?//", ""})), 1);
}

void TestTemplateFields::pictureFields_data()
{
    // A declaration whose text starts with "PICTURE:" in any case is a picture. The file name is
    // read up to the first comma, and X, Y, Default and Minimum serve as the left, top, right and
    // bottom edges.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<QByteArray>("fileName");
    QTest::addColumn<QList<int>>("edges"); // left, top, right, bottom
    QTest::newRow("upper case") << QByteArray("?//PICTURE:part.bmp,5,5,60,45?//") << true
                                << QByteArray("part.bmp") << QList<int>{5, 5, 60, 45};
    QTest::newRow("lower case") << QByteArray("?//picture:a.bmp,0,0,10,10?//") << true
                                << QByteArray("a.bmp") << QList<int>{0, 0, 10, 10};
    QTest::newRow("mixed case") << QByteArray("?//PiCtUrE:b.png?//") << true << QByteArray("b.png")
                                << QList<int>{0, 0, 0, 0};
    QTest::newRow("prefix alone") << QByteArray("?//PICTURE:?//") << true << QByteArray()
                                  << QList<int>{0, 0, 0, 0};
    // Without the colon, PICTURE is just a field name, so the field is an input field with X 1.
    QTest::newRow("without colon an input field")
        << QByteArray("?//PICTURE,1?//") << false << QByteArray() << QList<int>{1, 0, 0, 0};
    // The blank before PICTURE prevents the match, so this is an input field.
    QTest::newRow("blank before is an input field")
        << QByteArray("?// PICTURE:a?//") << false << QByteArray() << QList<int>{0, 0, 0, 0};
}

void TestTemplateFields::pictureFields()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, picture);
    QFETCH(QByteArray, fileName);
    QFETCH(QList<int>, edges);
    const auto field = ::parseFieldLine(line, 0);
    QVERIFY(field);
    QCOMPARE(field->isPicture(), picture);
    if (picture)
        QCOMPARE(field->pictureFileName(), fileName);
    QCOMPARE((QList<int>{field->X, field->Y, field->Default, field->Minimum}), edges);
}

QTEST_GUILESS_MAIN(TestTemplateFields)
#include "tst_templatefields.moc"
