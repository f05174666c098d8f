/*
 * Qt tests of the value form's logic. Table-driven slots cover the pure functions: box tags, keys
 * and numbering, checks of typed text against a minimum, the texts a new job starts with, writing
 * box texts back to fields, focus wrapping, millimetre-to-twip conversion and half-to-even
 * division. Further slots cover the label, box and picture rectangles and the window layout. One
 * slot plans a whole worked example from parsed declarations with fixed font measures, and its
 * numbers match the geometry and layout rows. The last slots write header, main and chain
 * templates into a temporary program folder. They then check that PprState::start refuses them
 * with a single critical message to a ScriptedOperator.
 */
#include "core/ProgramFolder.h"
#include "ppr/PprState.h"
#include "ppr/ValueFormBoxes.h"
#include "ppr/ValueFormLayout.h"
#include "support/ScriptedOperator.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Texts = QList<QByteArray>;

// Registers Twips::Rect with the meta-type system so a QList of it can serve as a QTest data
// column in layoutValueForm_data.
Q_DECLARE_METATYPE(Twips::Rect)

namespace {

// Turns template lines into fields through ParseFields, adding one empty line after the given
// ones.
QList<TemplateField> fieldsOf(const QList<QByteArray> &declarations)
{
    QList<QByteArray> lines = declarations;
    lines << QByteArray();
    return ParseFields(lines);
}

// Flattens a rectangle to left, top, width, height so it compares against the QList<int> columns.
QList<int> rectList(const Twips::Rect &r)
{
    return {r.left, r.top, r.width, r.height};
}

} // namespace

// The value form's logic: its boxes, checks and texts, and its geometry in twips.
class TestValueForm : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void checkBoxText_data();
    void checkBoxText();
    void tagsKeysAndBoxes();
    void jobFormTexts_data();
    void jobFormTexts();
    void storeBoxTextsPerField();
    void focusWrapsToFirstBox_data();
    void focusWrapsToFirstBox();
    void mmToTwips_data();
    void mmToTwips();
    void divideRounded_data();
    void divideRounded();
    void fieldGeometry_data();
    void fieldGeometry();
    void pictureGeometry_data();
    void pictureGeometry();
    void planOfTheWorkedExample();
    void layoutValueForm_data();
    void layoutValueForm();
    void moreThanHundredInputFieldsRefuseToStart_data();
    void moreThanHundredInputFieldsRefuseToStart();
    void barInAFieldNameRefusesToStart_data();
    void barInAFieldNameRefusesToStart();
};

// The tag is the box's name, optionally followed by a bar and a minimum; the result is compared
// through value_or with an empty string, so an empty message means the text passes.
void TestValueForm::checkBoxText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<QString>("message"); // empty: passes
    const QString numeric = "Numeric value required";
    QTest::newRow("above the minimum") << QByteArray("120") << QByteArray("Length|20") << "";
    QTest::newRow("below the minimum")
        << QByteArray("15") << QByteArray("Length|20") << "Minimum value of Length: 20";
    // The typed value is compared by absolute value: -25 passes a minimum of 20, and -19.9 fails
    // it.
    QTest::newRow("negative above in absolute value")
        << QByteArray("-25") << QByteArray("Length|20") << "";
    QTest::newRow("negative below in absolute value")
        << QByteArray("-19.9") << QByteArray("Length|20") << "Minimum value of Length: 20";
    QTest::newRow("equal to the minimum passes")
        << QByteArray("20") << QByteArray("Length|20") << "";
    // A negative minimum counts as its absolute value, both in the comparison and in the message.
    QTest::newRow("negative minimum compared as 5")
        << QByteArray("4") << QByteArray("D|-5") << "Minimum value of D: 5";
    QTest::newRow("negative minimum, -5 passes") << QByteArray("-5") << QByteArray("D|-5") << "";
    QTest::newRow("no minimum") << QByteArray("0") << QByteArray("Length") << "";
    // Empty text, blank-only text, a unit suffix and a decimal comma all fail as non-numeric; only
    // a dot is accepted as the decimal point.
    QTest::newRow("empty") << QByteArray() << QByteArray("Length|20") << numeric;
    QTest::newRow("blanks only") << QByteArray("  ") << QByteArray("Length") << numeric;
    QTest::newRow("letters after") << QByteArray("12mm") << QByteArray("Length") << numeric;
    QTest::newRow("decimal comma") << QByteArray("12,5") << QByteArray("Length") << numeric;
    // Blanks around a number are ignored.
    QTest::newRow("blanks around pass") << QByteArray(" 25 ") << QByteArray("Length|20") << "";
    // The numeric check comes first, so x gets the numeric message rather than the minimum one.
    QTest::newRow("non-numeric checked before the minimum")
        << QByteArray("x") << QByteArray("Length|20") << numeric;
    // The minimum is rounded half to even before use: 2.5 becomes 2, so 2.4 passes; 3.5 becomes 4,
    // so 3.9 fails and the message shows 4.
    QTest::newRow("minimum rounded halves to even")
        << QByteArray("2.4") << QByteArray("R|2.5") << "";
    QTest::newRow("minimum 3.5 rounds to 4")
        << QByteArray("3.9") << QByteArray("R|3.5") << "Minimum value of R: 4";
    // The name ends at the first bar, and the rest counts as a minimum only if it is a number:
    // "b|20" is not one, so 1 passes, while in "a|5" the 5 is.
    QTest::newRow("name with a bar: text after the first bar not numeric")
        << QByteArray("1") << QByteArray("a|b|20") << "";
    QTest::newRow("name with a bar before a number is taken for a minimum")
        << QByteArray("1") << QByteArray("a|5") << "Minimum value of a: 5";
    // The message expects the name's bytes read as UTF-8.
    QTest::newRow("name in the locale's bytes") << QByteArray("1") << QByteArray("L\xC3\xA4nge|2")
                                                << QString::fromUtf8("Minimum value of Länge: 2");
}

void TestValueForm::checkBoxText()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, tag);
    QFETCH(QString, message);
    // The :: prefix reaches the global function that this slot's name hides.
    const auto got = ::checkBoxText(text, tag);
    QCOMPARE(got.value_or(QString()), message);
}

void TestValueForm::tagsKeysAndBoxes()
{
    // After the name come position, default and minimum; the picture line yields no box.
    const auto fields = fieldsOf({"?//PICTURE:p.bmp,1,1,9,9?//", "?//Length,70,10,100,20?//",
                                  "?//Depth,1,2,3?//", "?//a|b,1,1,1,7?//"});
    // boxTag adds the minimum after a bar and leaves the bar out when no minimum is declared, so
    // the name a|b gets a second bar before its 7.
    QCOMPARE(boxTag(fields.at(1)), QByteArray("Length|20"));
    QCOMPARE(boxTag(fields.at(2)), QByteArray("Depth"));
    QCOMPARE(boxTag(fields.at(3)), QByteArray("a|b|7"));
    // boxKey cuts the tag at its first bar, so "a|b|7" maps to the key a.
    QCOMPARE(boxKey("Length|20"), QByteArray("Length"));
    QCOMPARE(boxKey("a|b|7"), QByteArray("a"));
    QCOMPARE(boxKey("Depth"), QByteArray("Depth"));
    // Boxes are numbered from 0 in declaration order, while fieldIndex points back into the full
    // field list.
    const auto boxes = valueFormBoxes(fields);
    QCOMPARE(boxes.size(), 3);
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(boxes.at(k).index, k);
        QCOMPARE(boxes.at(k).fieldIndex, qsizetype(k + 1)); // the picture is not counted
    }
    // Each initial text is the field's declared default, in box order.
    QCOMPARE(initialBoxTexts(fields, boxes), (Texts{"100", "3", "1"}));
}

void TestValueForm::jobFormTexts_data()
{
    QTest::addColumn<QList<QByteArray>>("declarations");
    QTest::addColumn<Texts>("current");
    QTest::addColumn<bool>("keep");
    QTest::addColumn<Texts>("expected");
    // Depth declares no default, so its reset text is 0.
    const QList<QByteArray> two{"?//Length,1,1,100,20?//", "?//Depth,1,1?//"};
    QTest::newRow("defaults when values are not kept")
        << two << Texts{"150", "-3"} << false << Texts{"100", "0"};
    QTest::newRow("previous texts when kept")
        << two << Texts{"150", "-3"} << true << Texts{"150", "-3"};
    // Two fields named A share a key, so when values are reset both boxes get the first field's
    // default of 5.
    QTest::newRow("same name: the first field's default for both")
        << QList<QByteArray>{"?//A,1,1,5?//", "?//A,1,1,9?//"} << Texts{"1", "2"} << false
        << Texts{"5", "5"};
    // A box whose name holds a bar keeps its current text even when values are not kept; c falls
    // back to its default of 6.
    QTest::newRow("name with a bar keeps its text")
        << QList<QByteArray>{"?//a|b,1,1,5?//", "?//c,1,1,6?//"} << Texts{"1", "2"} << false
        << Texts{"1", "6"};
}

void TestValueForm::jobFormTexts()
{
    QFETCH(QList<QByteArray>, declarations);
    QFETCH(Texts, current);
    QFETCH(bool, keep);
    QFETCH(Texts, expected);
    const auto fields = fieldsOf(declarations);
    // Boxes come from the same fields, so the current texts pair with boxes by position.
    QCOMPARE(::jobFormTexts(current, valueFormBoxes(fields), fields, keep), expected);
}

void TestValueForm::storeBoxTextsPerField()
{
    auto fields = fieldsOf({"?//A,1,1?//", "?//B,1,1,0,3?//", "?//PICTURE:p?//", "?//A,1,1?//"});
    const auto boxes = valueFormBoxes(fields);
    QCOMPARE(boxes.size(), 3);
    // The second A gets an earlier value, which shows that storing goes by box position and not by
    // name.
    fields[3].Value = "earlier";
    storeBoxTexts(fields, boxes, {"1", " 2 ", "3"});
    QCOMPARE(fields.at(0).Value, QByteArray("1"));   // box 0: the first A
    QCOMPARE(fields.at(1).Value, QByteArray(" 2 ")); // unchanged, whatever the tag "B|3"
    QVERIFY(fields.at(2).Value.isEmpty());           // the picture has no box
    QCOMPARE(fields.at(3).Value, QByteArray("3"));   // box 2: the second A, not the first
}

void TestValueForm::focusWrapsToFirstBox_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("shown");
    QTest::addColumn<bool>("wraps");
    // Focus wraps only from the last shown box, at index shown - 1; a single box wraps from
    // itself.
    QTest::newRow("first of three") << 0 << 3 << false;
    QTest::newRow("last of three") << 2 << 3 << true;
    QTest::newRow("only box") << 0 << 1 << true;
    // With 100 boxes, index 98 is not the last box and 99 is.
    QTest::newRow("box 98 of 100") << 98 << 100 << false;
    QTest::newRow("box 99") << 99 << 100 << true;
}

void TestValueForm::focusWrapsToFirstBox()
{
    QFETCH(int, index);
    QFETCH(int, shown);
    QFETCH(bool, wraps);
    QCOMPARE(::focusWrapsToFirstBox(index, shown), wraps);
}

void TestValueForm::mmToTwips_data()
{
    QTest::addColumn<int>("mm");
    QTest::addColumn<int>("twips");
    // One millimetre is 1440 / 25.4 twips, rounded to the nearest: 1 mm is 56.69, giving 57, and
    // 127 mm, five inches, is exactly 7200.
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("1 mm is 56.69") << 1 << 57;
    QTest::newRow("5 mm is 283.46") << 5 << 283;
    QTest::newRow("10 mm is 566.93") << 10 << 567;
    QTest::newRow("25.4 mm per inch: 127 mm is 7200") << 127 << 7200;
    // 70 × 1440 / 25.4 = 3968.503..., just above a half, so it rounds up to 3969 under any tie
    // rule.
    QTest::newRow("70 mm is 3968.50 (not a half)") << 70 << 3969;
    // Negative lengths round the same way from zero: -5 mm is -283.46, giving -283.
    QTest::newRow("-5 mm is -283.46") << -5 << -283;
    // At the limits of a signed 16-bit length the results still fit an int: 32767 mm is 1857657
    // twips and -32768 mm is -1857713.
    QTest::newRow("32767 mm") << 32767 << 1857657;
    QTest::newRow("-32768 mm") << -32768 << -1857713;
}

void TestValueForm::mmToTwips()
{
    QFETCH(int, mm);
    QFETCH(int, twips);
    QCOMPARE(::mmToTwips(mm), twips);
}

void TestValueForm::divideRounded_data()
{
    QTest::addColumn<qint64>("a");
    QTest::addColumn<qint64>("b");
    QTest::addColumn<qint64>("q");
    QTest::newRow("exact") << qint64(10) << qint64(5) << qint64(2);
    // Exact halves round to the even quotient: 5 / 2 = 2.5 gives 2, 7 / 2 = 3.5 gives 4, and the
    // same holds for negatives: -5 / 2 gives -2 and -7 / 2 gives -4.
    QTest::newRow("half to even down") << qint64(5) << qint64(2) << qint64(2);
    QTest::newRow("half to even up") << qint64(7) << qint64(2) << qint64(4);
    QTest::newRow("negative half to even") << qint64(-5) << qint64(2) << qint64(-2);
    QTest::newRow("negative half up to even") << qint64(-7) << qint64(2) << qint64(-4);
    // Other fractions round to the nearest: 14 / 10 gives 1, 16 / 10 gives 2 and -16 / 10 gives
    // -2.
    QTest::newRow("below half") << qint64(14) << qint64(10) << qint64(1);
    QTest::newRow("above half") << qint64(16) << qint64(10) << qint64(2);
    QTest::newRow("negative above half") << qint64(-16) << qint64(10) << qint64(-2);
}

void TestValueForm::divideRounded()
{
    QFETCH(qint64, a);
    QFETCH(qint64, b);
    QFETCH(qint64, q);
    QCOMPARE(::divideRounded(a, b), q);
}

void TestValueForm::fieldGeometry_data()
{
    // H, W10, W(Name) in twips, as the window measures them.
    QTest::addColumn<QByteArray>("declaration");
    QTest::addColumn<int>("H");
    QTest::addColumn<int>("W10");
    QTest::addColumn<int>("nameWidth");
    QTest::addColumn<QList<int>>("label"); // left, top, width, height
    QTest::addColumn<QList<int>>("box");
    // 70 mm = 3969, 10 mm = 567; 1.2 × 195 = 234; 1.3 × 195 = 253.5 -> 254 (even);
    // (555 - 900) / 2 = -172.5 -> -172 (even).
    QTest::newRow("worked example")
        << QByteArray("?//Length,70,10,100,20?//") << 195 << 900 << 555
        << QList<int>{3969, 567, 555, 195} << QList<int>{3797, 801, 900, 254};
    // 1.3 × 225 = 292.5 -> 292 (even); 1.2 × 225 = 270; (1500 - 900) / 2 = 300.
    QTest::newRow("long name, box centred under it")
        << QByteArray("?//Spindle speed,0,0?//") << 225 << 900 << 1500
        << QList<int>{0, 0, 1500, 225} << QList<int>{300, 270, 900, 292};
    // -5 mm is -283; the box sits 1.2 × 200 = 240 below the label's top, at -43, and is 1.3 × 200
    // = 260 tall; its left is -283 + (100 - 1000) / 2 = -733.
    QTest::newRow("negative position")
        << QByteArray("?//N,-5,-5?//") << 200 << 1000 << 100 << QList<int>{-283, -283, 100, 200}
        << QList<int>{-733, -43, 1000, 260};
}

// The label is nameWidth by H at the field's position; the box is W10 wide, centred on the label,
// placed 1.2 H below its top and 1.3 H tall, with halves rounded to even.
void TestValueForm::fieldGeometry()
{
    QFETCH(QByteArray, declaration);
    QFETCH(int, H);
    QFETCH(int, W10);
    QFETCH(int, nameWidth);
    QFETCH(QList<int>, label);
    QFETCH(QList<int>, box);
    // The 0 is passed as the line's number; the field must parse for the rectangles to be
    // computed.
    const auto field = parseFieldLine(declaration, 0);
    QVERIFY(field);
    QCOMPARE(rectList(AddFieldLabel(*field, nameWidth, H)), label);
    QCOMPARE(rectList(AddFieldBox(*field, nameWidth, H, W10)), box);
}

// A picture declaration gives left, top, right and bottom edges in millimetres, so the rect's
// width is right minus left and its height is bottom minus top.
void TestValueForm::pictureGeometry_data()
{
    QTest::addColumn<QByteArray>("declaration");
    QTest::addColumn<QList<int>>("rect"); // empty: left out
    // 5 mm = 283, 60 mm = 3402, 45 mm = 2551.
    QTest::newRow("worked example") << QByteArray("?//PICTURE:part.bmp,5,5,60,45?//")
                                    << QList<int>{283, 283, 3402 - 283, 2551 - 283};
    // A right edge equal to the left, a bottom above the top, or no edges at all each leave the
    // picture without a rect.
    QTest::newRow("right edge on the left edge")
        << QByteArray("?//PICTURE:a,5,5,5,45?//") << QList<int>{};
    QTest::newRow("bottom edge above the top")
        << QByteArray("?//PICTURE:a,5,50,60,45?//") << QList<int>{};
    QTest::newRow("no edges given") << QByteArray("?//PICTURE:a?//") << QList<int>{};
}

void TestValueForm::pictureGeometry()
{
    QFETCH(QByteArray, declaration);
    QFETCH(QList<int>, rect);
    const auto field = parseFieldLine(declaration, 0);
    QVERIFY(field);
    const auto got = AddPicture(*field);
    // Whether a rect comes back must match whether the row expects one, and a returned rect must
    // match its numbers too.
    QCOMPARE(got.has_value(), !rect.isEmpty());
    if (got)
        QCOMPARE(rectList(*got), rect);
}

void TestValueForm::planOfTheWorkedExample()
{
    QTemporaryDir dir;
    const ProgramFolder folder(dir.path(), "dorvane");
    // part.bmp lies in the program folder; img/tool.png lies under the temporary folder, which the
    // declaration names with a backslash.
    put(folder.path("part.bmp"), "BM");
    QVERIFY(QDir().mkdir(dir.filePath("img")));
    put(dir.filePath("img/tool.png"), "PNG");
    // The lowercase picture: line still counts as a picture, since only Length and Depth become
    // inputs; "%" declares nothing, and a declaration after #1= with trailing text still counts.
    const auto fields =
        fieldsOf({"%", "?//PICTURE:part.bmp,5,5,60,45?//", "#1=?//Length,70,10,100,20?// (LENGTH)",
                  "?//picture:missing.bmp,1,1,9,9?//", "?//PICTURE:img\\tool.png,1,1,9,9?//",
                  "?//Depth?//"});
    FontMeasures measures;
    measures.H = 195;
    measures.W10 = 900;
    // Each character measures 100 twips, so the label for Length is 600 wide.
    measures.width = [](const QString &text) { return int(text.size()) * 100; };
    const ValueFormPlan plan = planValueForm(fields, folder, measures);

    QCOMPARE(plan.pictures.size(), 2); // the missing file is left out without a word
    QCOMPARE(plan.pictures.at(0).path, folder.path("part.bmp"));
    // The rect runs from 5 mm (283) to 60 mm (3402) across and to 45 mm (2551) down: 3402 - 283 =
    // 3119 by 2551 - 283 = 2268.
    QCOMPARE(rectList(plan.pictures.at(0).rect), (QList<int>{283, 283, 3119, 2268}));
    QCOMPARE(plan.pictures.at(0).tag, QByteArray("PICTURE:part.bmp"));
    // The backslash in the declaration becomes a path separator.
    QCOMPARE(plan.pictures.at(1).path, dir.filePath("img/tool.png"));

    QCOMPARE(plan.inputs.size(), 2);
    const auto &length = plan.inputs.at(0);
    QCOMPARE(length.caption, QString("Length"));
    QCOMPARE(length.box.index, 0);
    QCOMPARE(length.box.tag, QByteArray("Length|20"));
    QCOMPARE(length.text, QByteArray("100"));
    QCOMPARE(rectList(length.labelRect), (QList<int>{3969, 567, 600, 195}));
    // The label is 600 wide, so the 900-wide box starts at 3969 + (600 - 900) / 2 = 3819; these
    // are the rectangles of the layout example below.
    QCOMPARE(rectList(length.boxRect), (QList<int>{3819, 801, 900, 254}));
    const auto &depth = plan.inputs.at(1);
    QCOMPARE(depth.box.index, 1);
    // Depth declares no default, so its box starts with 0.
    QCOMPARE(depth.text, QByteArray("0"));
    QCOMPARE(depth.box.tag, QByteArray("Depth"));
    // Six shown controls: the two pictures, plus a label and a box for each of the two inputs.
    QCOMPARE(plan.shownControls().size(), 6);
}

void TestValueForm::layoutValueForm_data()
{
    QTest::addColumn<QList<Twips::Rect>>("controls");
    QTest::addColumn<QList<int>>("frame");  // extra width, extra height, area left, area top
    QTest::addColumn<QList<int>>("screen"); // width, height
    QTest::addColumn<QList<int>>("area");
    QTest::addColumn<QList<int>>("close");
    QTest::addColumn<QList<int>>("form");

    // Worked example: picture 283,283 3119x2268; label 3969,567 600x195; box 3819,801 900x254.
    // R = 4719, B = 2551, ML = 283, MT = 283: area 5002 x 2834.
    const QList<Twips::Rect> example{
        {283, 283, 3119, 2268}, {3969, 567, 600, 195}, {3819, 801, 900, 254}};
    // Close is 615 by 255, right-aligned with the area and just below it; the form adds the
    // frame's 90 and 600 to the area's size.
    QTest::newRow("worked example")
        << example << QList<int>{90, 600, 0, 0} << QList<int>{28800, 16200}
        << QList<int>{0, 0, 5002, 2834}
        << QList<int>{5002 - 615, 2834, 615, 255}
        // form 5092 x 3434; top (16200 - 3434) / 2 = 6383; left (28800 - 5092) / 8 * 7 = 20744.5
        // -> 20744 (even)
        << QList<int>{20744, 6383, 5092, 3434};
    // With no controls the area is empty, Close lands at -615, and the form is the bare frame:
    // left (1000 - 90) / 8 × 7 = 796.25, giving 796; top (1000 - 600) / 2 = 200.
    QTest::newRow("no controls") << QList<Twips::Rect>{} << QList<int>{90, 600, 0, 0}
                                 << QList<int>{1000, 1000} << QList<int>{0, 0, 0, 0}
                                 << QList<int>{-615, 0, 615, 255} << QList<int>{796, 200, 90, 600};
    // The area is the rightmost edge 1100 plus the smallest left 100 wide, and 500 + 200 high;
    // Close follows the area's offset to 615, 740. The form is 1200 by 700 at (10000 - 1200) / 8 ×
    // 7 = 7700 and (10000 - 700) / 2 = 4650.
    QTest::newRow("area offset moves Close with it")
        << QList<Twips::Rect>{{100, 200, 1000, 300}} << QList<int>{0, 0, 30, 40}
        << QList<int>{10000, 10000} << QList<int>{30, 40, 1200, 700}
        << QList<int>{30 + 1200 - 615, 740, 615, 255} << QList<int>{7700, 4650, 1200, 700};
    // A 20090 by 12600 form on a 15000 by 9000 screen would start at negative left and top, so
    // both are held at 0.
    QTest::newRow("form larger than the screen stays on it")
        << QList<Twips::Rect>{{0, 0, 20000, 12000}} << QList<int>{90, 600, 0, 0}
        << QList<int>{15000, 9000} << QList<int>{0, 0, 20000, 12000}
        << QList<int>{19385, 12000, 615, 255} << QList<int>{0, 0, 20090, 12600};
}

void TestValueForm::layoutValueForm()
{
    QFETCH(QList<Twips::Rect>, controls);
    QFETCH(QList<int>, frame);
    QFETCH(QList<int>, screen);
    QFETCH(QList<int>, area);
    QFETCH(QList<int>, close);
    QFETCH(QList<int>, form);
    const ValueFormGeometry g =
        LayoutValueForm(controls, frame[0], frame[1], frame[2], frame[3], screen[0], screen[1]);
    QCOMPARE(rectList(g.area), area);
    QCOMPARE(rectList(g.close), close);
    QCOMPARE(rectList(g.form), form);
}

void TestValueForm::moreThanHundredInputFieldsRefuseToStart_data()
{
    QTest::addColumn<int>("inputs");
    QTest::addColumn<bool>("starts");
    // Exactly 100 input boxes still start PPR mode; one more is refused.
    QTest::newRow("100 input fields and pictures") << 100 << true;
    QTest::newRow("101 input fields") << 101 << false;
}

void TestValueForm::moreThanHundredInputFieldsRefuseToStart()
{
    QFETCH(int, inputs);
    QFETCH(bool, starts);
    QTemporaryDir dir;
    const ProgramFolder folder(dir.path(), "dorvane");
    put(folder.path("PPRheader.cnc"), "%\r\n?//H0?//\r\n");
    QByteArray main;
    // The header's H0, F1 to F(inputs - 6) in main and five C fields in the chain make exactly
    // inputs input fields; for 100 that is 1 + 94 + 5. The picture on each main line adds no box.
    for (int i = 1; i < inputs - 5; ++i)
        main += "G0 ?//PICTURE:p.bmp?//\r\nX?//F" + QByteArray::number(i) + "?//\r\n";
    put(folder.path("PPRmain.cnc"), main);
    QByteArray chain = "M0\r\n";
    for (int i = inputs - 5; i < inputs; ++i)
        chain += "Y?//C" + QByteArray::number(i) + "?//\r\n";
    put(folder.path("PPRchain.cnc"), chain);

    ScriptedOperator op;
    PprState state;
    // start reports whether PPR mode began; on success nothing is shown and every input field has
    // its own box.
    QCOMPARE(state.start(folder, op), starts);
    if (starts) {
        QVERIFY(op.shown().isEmpty());
        QCOMPARE(valueFormBoxes(state.Fields()).size(), inputs);
        return;
    }
    // On refusal no fields are kept, and a single critical message names the total and the first
    // field past the limit, C100.
    QVERIFY(state.Fields().isEmpty());
    const auto shown = op.shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).icon, Operator::Icon::Critical);
    // The 101st input field is the last one: line 6 of the chain.
    QCOMPARE(shown.at(0).text,
             QString("The PPR templates declare 101 input fields; the value form holds at most "
                     "100. The field \"C100\" in line 6 of %1 is one too many.")
                 .arg(folder.path("PPRchain.cnc")));
}

void TestValueForm::barInAFieldNameRefusesToStart_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("main");
    QTest::addColumn<QString>("file"); // the template named; empty: PPR mode starts
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("name");

    // The expected line is the 1-based line within the template named, here the second line of
    // main.
    QTest::newRow("input field in the main template")
        << QByteArray("%\r\n") << QByteArray("G0\r\n#1=?//a|b,1,1,5,7?//\r\n") << "PPRmain.cnc" << 2
        << "a|b";
    // A line count with LF-only endings matches one with CRLF, and a name that is only a bar is
    // refused as well.
    QTest::newRow("input field in the header, LF line ends")
        << QByteArray("%\n?//|,1,1?//\n") << QByteArray("#1=?//Length?//\n") << "PPRheader.cnc" << 2
        << "|";
    // A bar inside a picture's file name does not block the start.
    QTest::newRow("a picture's file name may hold one")
        << QByteArray("%\r\n") << QByteArray("?//PICTURE:a|b.bmp?//\r\n#1=?//L?//\r\n") << QString()
        << 0 << QString();
}

void TestValueForm::barInAFieldNameRefusesToStart()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, main);
    QFETCH(QString, file);
    QFETCH(int, line);
    QFETCH(QString, name);
    QTemporaryDir dir;
    const ProgramFolder folder(dir.path(), "dorvane");
    put(folder.path("PPRheader.cnc"), header);
    put(folder.path("PPRmain.cnc"), main);
    // The chain declares no fields, so only the header or main can be named in the message.
    put(folder.path("PPRchain.cnc"), "M99\r\n");

    ScriptedOperator op;
    PprState state;
    // start succeeds exactly when the row names no template.
    QCOMPARE(state.start(folder, op), file.isEmpty());
    if (file.isEmpty()) {
        QVERIFY(op.shown().isEmpty());
        return;
    }
    QVERIFY(state.Fields().isEmpty());
    const auto shown = op.shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).icon, Operator::Icon::Critical);
    QCOMPARE(shown.at(0).text, QString("The field \"%1\" in line %2 of %3 holds a \"|\" in its "
                                       "name; a field name must not hold one.")
                                   .arg(name)
                                   .arg(line)
                                   .arg(folder.path(file)));
}

// Runs the slots without a GUI application object; the moc include supplies the generated code for
// this file's Q_OBJECT class.
QTEST_GUILESS_MAIN(TestValueForm)
#include "tst_valueform.moc"
