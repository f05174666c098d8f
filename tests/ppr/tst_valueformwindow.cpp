#include "core/ProgramFolder.h"
#include "ppr/PprState.h"
#include "ppr/ValueForm.h"
#include "support/ScriptedOperator.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>

using Lines = QList<QByteArray>;

namespace {

// A program folder with templates whose main part declares mainFields, and the value form on
// the state PPR mode's switch-on makes from them.
struct Fixture
{
    explicit Fixture(const QByteArray &mainLines) : folder(dir.path(), QStringLiteral("dorvane"))
    {
        put(folder.path("PPRheader.cnc"), "%\r\n(HEAD)\r\n");
        put(folder.path("PPRmain.cnc"), mainLines);
        put(folder.path("PPRchain.cnc"), "M99\r\n");
    }
    bool start()
    {
        if (!state.start(folder, op))
            return false;
        return form.build(folder);
    }
    // The form shown for the next job, active, its focus in box 0.
    bool showJob()
    {
        form.PrepareJobForm();
        return QTest::qWaitForWindowActive(&form) && QApplication::focusWidget() == form.box(0);
    }
    template <typename T> T *control(const QString &name) const
    {
        return form.findChild<T *>(name);
    }

    QTemporaryDir dir;
    ProgramFolder folder;
    ScriptedOperator op;
    PprState state;
    bool keepValues = false;
    ValueForm form{state, op};
};

// The main template of the worked example: a picture and the input field Length.
const QByteArray kExampleMain("?//PICTURE:part.bmp,5,5,60,45?//\r\n"
                              "#1=?//Length,70,10,100,20?// (LENGTH)\r\n"
                              "G0 X0\r\n");
const QByteArray kThreeFields("#1=?//Length,70,10,100,20?//\r\n"
                              "#2=?//Width,10,10,50?//\r\n"
                              "#3=?//Depth,40,30,5?//\r\n");

// A small picture in BMP format.
QByteArray bmpBytes()
{
    QImage image(12, 8, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bmp;
}

int mmToPixels(double mm, int dpi)
{
    return int(std::lround(mm / 25.4 * dpi));
}

// Within one pixel: twips are rounded once, then pixels.
bool near(int actual, int expected, int slack = 1)
{
    return std::abs(actual - expected) <= slack;
}

#define QCOMPARE_NEAR(actual, expected)                                                            \
    QVERIFY2(near((actual), (expected)), qPrintable(QStringLiteral("%1 is %2, expected %3")        \
                                                        .arg(QStringLiteral(#actual))              \
                                                        .arg(actual)                               \
                                                        .arg(expected)))

} // namespace

// The value form PPR as a window: what the build generates from the templates, the checks when
// a box is left, and the jobs it queues.
class TestValueFormWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void generatedFromTheWorkedExample_data();
    void generatedFromTheWorkedExample();
    void leavingABoxChecksItsText_data();
    void leavingABoxChecksItsText();
    void focusRules_data();
    void focusRules();
    void enterSubmitsOneJobPerClick();
    void submitChecksEveryBox_data();
    void submitChecksEveryBox();
    void heldKeySendsNothing();
    void picturesOnlyCanBeSubmitted_data();
    void picturesOnlyCanBeSubmitted();
    void sameNameBoxesFillTheirOwnFields();
    void keepValues_data();
    void keepValues();
    void noFieldsNoForm();
};

void TestValueFormWindow::generatedFromTheWorkedExample_data()
{
    QTest::addColumn<QByteArray>("picture"); // the bytes of part.bmp; empty: no such file
    QTest::addColumn<bool>("shown");

    QTest::newRow("picture file") << bmpBytes() << true;
    QTest::newRow("picture file missing") << QByteArray() << false;
    QTest::newRow("file that is no picture") << QByteArray("not a bitmap") << false;
}

void TestValueFormWindow::generatedFromTheWorkedExample()
{
    QFETCH(QByteArray, picture);
    QFETCH(bool, shown);
    Fixture f(kExampleMain);
    if (!picture.isEmpty())
        put(f.folder.path("part.bmp"), picture);
    QVERIFY(f.start());
    const int dpi = f.form.logicalDpiX();
    const QFontMetrics metrics(f.form.drawingArea()->font());

    QCOMPARE(f.form.objectName(), QStringLiteral("PPR"));
    QCOMPARE(f.form.windowTitle(), QStringLiteral("PPR"));
    // The picture from 5 mm to 60 mm across and from 5 mm to 45 mm down.
    auto *image = f.control<QLabel>(QStringLiteral("ctlImage1"));
    QCOMPARE(image != nullptr, shown);
    if (image) {
        QCOMPARE(image->property("Tag").toString(), QStringLiteral("PICTURE:part.bmp"));
        QVERIFY(!image->isHidden());
        QCOMPARE_NEAR(image->x(), mmToPixels(5, dpi));
        QCOMPARE_NEAR(image->y(), mmToPixels(5, dpi));
        QCOMPARE_NEAR(image->width(), mmToPixels(55, dpi));
        QCOMPARE_NEAR(image->height(), mmToPixels(40, dpi));
    }

    // The label at 70 mm, 10 mm, exactly as wide as its name.
    auto *label = f.control<QLabel>(QStringLiteral("ctlLabel1"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("Length"));
    QCOMPARE(label->property("Tag").toString(), QStringLiteral("Length"));
    QCOMPARE_NEAR(label->x(), mmToPixels(70, dpi));
    QCOMPARE_NEAR(label->y(), mmToPixels(10, dpi));
    QCOMPARE_NEAR(label->width(), metrics.horizontalAdvance(QStringLiteral("Length")));
    QCOMPARE_NEAR(label->height(), metrics.height());

    // Its box under it, centred on the label's text, with the default and the minimum's tag.
    QLineEdit *box = f.form.box(0);
    QCOMPARE(box->objectName(), QStringLiteral("ctlText(0)"));
    QVERIFY(!box->isHidden());
    QCOMPARE(box->text(), QStringLiteral("100"));
    QCOMPARE(box->property("Tag").toString(), QStringLiteral("Length|20"));
    QCOMPARE_NEAR(box->y(), label->y() + int(std::lround(1.2 * metrics.height())));
    QCOMPARE_NEAR(box->width(), metrics.horizontalAdvance(QStringLiteral("1234567890")));
    QCOMPARE_NEAR(box->height(), int(std::lround(1.3 * metrics.height())));
    QCOMPARE_NEAR(box->x() + box->width() / 2, label->x() + label->width() / 2);
    QVERIFY(f.form.box(1)->isHidden());
    QCOMPARE(f.form.shownBoxCount(), 1);

    // The drawing area keeps right and bottom margins equal to the left and top ones; Close
    // sits right under it, flush with its right edge.
    QRect all = label->geometry() | box->geometry();
    if (image)
        all |= image->geometry();
    const QWidget *area = f.form.drawingArea();
    QCOMPARE_NEAR(area->width(), all.right() + 1 + all.left());
    QCOMPARE_NEAR(area->height(), all.bottom() + 1 + all.top());
    const QPushButton *close = f.form.closeButton();
    QCOMPARE(close->objectName(), QStringLiteral("Close"));
    QCOMPARE(close->y(), area->y() + area->height());
    QCOMPARE(close->x() + close->width(), area->x() + area->width());
    QCOMPARE(f.form.width(), area->width());
    QCOMPARE(f.form.height(), close->y() + close->height());

    // Vertically centred, seven eighths of the free width to its left.
    const QRect screen = f.form.screen()->availableGeometry();
    const QRect outer = f.form.frameGeometry();
    QCOMPARE_NEAR(outer.y() - screen.y(), (screen.height() - outer.height()) / 2);
    QCOMPARE_NEAR(outer.x() - screen.x(), (screen.width() - outer.width()) * 7 / 8);

    // Nothing of it is shown before the first job.
    QVERIFY(!f.form.isVisible());
    QVERIFY(!area->isVisibleTo(&f.form));

    // A new build starts from a cleared form: no second label or picture.
    QVERIFY(f.start());
    QCOMPARE(f.form.findChildren<QLabel *>(QStringLiteral("ctlLabel2")).size(), 0);
    QCOMPARE(f.form.findChildren<QLabel *>(QStringLiteral("ctlLabel1")).size(), 1);
    QCOMPARE(f.form.findChildren<QLabel *>(QStringLiteral("ctlImage1")).size(), shown ? 1 : 0);
}

void TestValueFormWindow::leavingABoxChecksItsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message"); // empty: none, the focus goes on

    QTest::newRow("below the minimum") << "15"
                                       << "Minimum value of Length: 20";
    QTest::newRow("negative beyond the minimum") << "-25"
                                                 << "";
    QTest::newRow("the minimum") << "20"
                                 << "";
    QTest::newRow("empty") << ""
                           << "Numeric value required";
    QTest::newRow("not a number") << "12mm"
                                  << "Numeric value required";
}

void TestValueFormWindow::leavingABoxChecksItsText()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    Fixture f(kThreeFields);
    QVERIFY(f.start());
    QVERIFY(f.showJob());
    QLineEdit *length = f.form.box(0);
    length->setText(text);
    QTest::keyClick(length, Qt::Key_Tab);
    QCoreApplication::processEvents();

    if (message.isEmpty()) {
        QVERIFY(f.op.shown().isEmpty());
        QCOMPARE(QApplication::focusWidget(), f.form.box(1));
    } else {
        QCOMPARE(f.op.messages(), QStringList{message});
        const ScriptedOperator::Shown shownMessage = f.op.shown().first();
        QCOMPARE(shownMessage.kind, ScriptedOperator::Kind::Tell);
        QCOMPARE(shownMessage.icon, Operator::Icon::None);
        QVERIFY(shownMessage.title.isEmpty()); // the program's title
        // The focus is back in the box, whose text was not corrected, and the box it went to
        // was not checked.
        QCOMPARE(QApplication::focusWidget(), length);
        QCOMPARE(length->text(), text);
    }
}

void TestValueFormWindow::focusRules_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("to"); // "Close" or "ctlText(k)"
    QTest::addColumn<QString>("endsAt");

    QTest::newRow("last box to Close") << 2 << "Close"
                                       << "Close";
    QTest::newRow("last box to another box") << 2 << "ctlText(1)"
                                             << "ctlText(0)";
    QTest::newRow("middle box to another box") << 1 << "ctlText(2)"
                                               << "ctlText(2)";
}

void TestValueFormWindow::focusRules()
{
    QFETCH(int, from);
    QFETCH(QString, to);
    QFETCH(QString, endsAt);
    Fixture f(kThreeFields);
    QVERIFY(f.start());
    QVERIFY(f.showJob());
    // Focus selects the whole text: typing replaces it.
    QCOMPARE(f.form.box(0)->selectedText(), QStringLiteral("100"));
    f.form.box(from)->setFocus(Qt::MouseFocusReason);
    QCOMPARE(f.form.box(from)->selectedText(), f.form.box(from)->text());

    f.form.findChild<QWidget *>(to)->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    QVERIFY(f.op.shown().isEmpty());
    QVERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), endsAt);
}

void TestValueFormWindow::enterSubmitsOneJobPerClick()
{
    Fixture f(kExampleMain);
    QVERIFY(f.start());
    QTimer *timer = f.form.timer1();
    QCOMPARE(timer->objectName(), QStringLiteral("Timer1"));

    // The switch-on shows the form, without its drawing area, and the first tick comes
    // 100 ms later with job 1.
    f.form.startJobs();
    QVERIFY(f.form.isVisible());
    QCOMPARE(timer->interval(), 100);
    QVERIFY(timer->isActive());
    QVERIFY(!f.form.drawingArea()->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(f.form.windowTitle(), QStringLiteral("PPR: Job nr. 1"), 5000);
    QVERIFY(!timer->isActive());
    QVERIFY(f.form.drawingArea()->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(&f.form));
    QTRY_COMPARE(QApplication::focusWidget(), f.form.box(0));

    // Typed over the selected default, then Enter: the default button.
    QTest::keyClicks(f.form.box(0), QStringLiteral("120"));
    QTest::keyClick(f.form.box(0), Qt::Key_Return);
    QCOMPARE(f.state.JobCounter(), 1);
    QCOMPARE(f.state.jobQueue().entries(),
             (Lines{"@@@@@@@@@@@@1", "%", "(HEAD)", "", "#1=120 (LENGTH)", "G0 X0", "M99", ""}));
    QVERIFY(!f.form.isVisible());
    QCOMPARE(timer->interval(), 1000);
    QVERIFY(timer->isActive());
    QVERIFY(f.form.closeButton()->isEnabled());

    // The next tick brings job 2; a click on Close queues it, once.
    QTRY_COMPARE_WITH_TIMEOUT(f.form.windowTitle(), QStringLiteral("PPR: Job nr. 2"), 5000);
    QVERIFY(f.form.isVisible());
    f.form.box(0)->setText(QStringLiteral("90"));
    QTest::mouseClick(f.form.closeButton(), Qt::LeftButton);
    QCOMPARE(f.state.JobCounter(), 2);
    QCOMPARE(f.state.jobQueue().size(), 8 + 5);
    QCOMPARE(f.state.jobQueue().entries().mid(8),
             (Lines{"@@@@@@@@@@@@2", "", "#1=90 (LENGTH)", "G0 X0", "M99"}));

    // Switched off and on again: the numbers go on.
    f.form.stopJobs();
    QVERIFY(!timer->isActive());
    QCOMPARE(timer->interval(), 100);
    QVERIFY(f.start());
    f.form.startJobs();
    QTRY_COMPARE_WITH_TIMEOUT(f.form.windowTitle(), QStringLiteral("PPR: Job nr. 3"), 5000);
}

void TestValueFormWindow::submitChecksEveryBox_data()
{
    QTest::addColumn<QStringList>("texts"); // Length (minimum 20), Width, Depth
    QTest::addColumn<bool>("click");        // a click on Close; else Enter in box 0
    QTest::addColumn<QString>("message");   // empty: the job is queued
    QTest::addColumn<int>("focus");         // the box that gets the focus back

    QTest::newRow("not a number, Enter")
        << QStringList{"abc", "50", "5"} << false << "Numeric value required" << 0;
    QTest::newRow("below the minimum, Close")
        << QStringList{"5", "50", "5"} << true << "Minimum value of Length: 20" << 0;
    QTest::newRow("below the minimum, Enter")
        << QStringList{"-19", "50", "5"} << false << "Minimum value of Length: 20" << 0;
    QTest::newRow("box order: the first failing box, Enter")
        << QStringList{"120", "x", ""} << false << "Numeric value required" << 1;
    QTest::newRow("a later box empty, Close")
        << QStringList{"120", "50", ""} << true << "Numeric value required" << 2;
    QTest::newRow("all pass, Enter") << QStringList{"120", "-50", " 5 "} << false << QString() << 0;
    QTest::newRow("all pass, Close") << QStringList{"20", "0", "5"} << true << QString() << 0;
}

void TestValueFormWindow::submitChecksEveryBox()
{
    QFETCH(QStringList, texts);
    QFETCH(bool, click);
    QFETCH(QString, message);
    QFETCH(int, focus);
    Fixture f(kThreeFields);
    QVERIFY(f.start());
    QVERIFY(f.showJob());
    for (int k = 0; k < texts.size(); ++k)
        f.form.box(k)->setText(texts.at(k));
    if (click)
        QTest::mouseClick(f.form.closeButton(), Qt::LeftButton);
    else
        QTest::keyClick(f.form.box(0), Qt::Key_Return);
    // The check of the box that the click left comes afterwards.
    QCoreApplication::processEvents();

    if (message.isEmpty()) {
        QVERIFY(f.op.shown().isEmpty());
        QCOMPARE(f.state.JobCounter(), 1);
        QCOMPARE(f.state.jobQueue().entries().mid(3, 3),
                 (Lines{"#1=" + texts.at(0).toLatin1(), "#2=" + texts.at(1).toLatin1(),
                        "#3=" + texts.at(2).toLatin1()}));
        QVERIFY(!f.form.isVisible());
        return;
    }
    // Told once; the box keeps its text and has the focus; nothing is queued.
    QCOMPARE(f.op.messages(), QStringList{message});
    QCOMPARE(QApplication::focusWidget(), f.form.box(focus));
    QCOMPARE(f.form.box(focus)->text(), texts.at(focus));
    QCOMPARE(f.state.JobCounter(), 0);
    QVERIFY(f.state.jobQueue().isEmpty());
    QVERIFY(f.form.isVisible());
    QVERIFY(f.form.closeButton()->isEnabled());
    QVERIFY(!f.form.timer1()->isActive());
}

void TestValueFormWindow::heldKeySendsNothing()
{
    // Enter held down after the last job: its repeats come in when the form is shown again.
    Fixture f(kExampleMain);
    QVERIFY(f.start());
    QVERIFY(f.showJob());
    auto repeat = [&f](Qt::Key key, const QString &text) {
        QTest::simulateEvent(f.form.box(0), true, key, Qt::NoModifier, text, true);
    };
    repeat(Qt::Key_Return, QStringLiteral("\r"));
    repeat(Qt::Key_7, QStringLiteral("7"));
    QCoreApplication::processEvents();
    QCOMPARE(f.state.JobCounter(), 0);
    QVERIFY(f.form.isVisible());
    QCOMPARE(f.form.box(0)->text(), QStringLiteral("100"));

    // A key pressed on this form works, and so does its own repeat.
    QTest::keyPress(f.form.box(0), Qt::Key_8);
    repeat(Qt::Key_8, QStringLiteral("8"));
    QTest::keyRelease(f.form.box(0), Qt::Key_8);
    QCOMPARE(f.form.box(0)->text(), QStringLiteral("88"));
    QTest::keyPress(f.form.box(0), Qt::Key_Return);
    QCOMPARE(f.state.JobCounter(), 1);

    // Still held while the timer brings the next job's form: nothing is sent by itself.
    // (The offscreen platform does not activate the form again: the keys go to box 0 itself.)
    QTRY_COMPARE_WITH_TIMEOUT(f.form.windowTitle(), QStringLiteral("PPR: Job nr. 2"), 5000);
    repeat(Qt::Key_Return, QStringLiteral("\r"));
    repeat(Qt::Key_Return, QStringLiteral("\r"));
    QCoreApplication::processEvents();
    QCOMPARE(f.state.JobCounter(), 1);
    QVERIFY(f.form.isVisible());
    QTest::keyRelease(f.form.box(0), Qt::Key_Return);
    QTest::keyClick(f.form.box(0), Qt::Key_Return);
    QCOMPARE(f.state.JobCounter(), 2);
}

void TestValueFormWindow::picturesOnlyCanBeSubmitted_data()
{
    QTest::addColumn<bool>("click"); // a click on Close; else Enter
    QTest::newRow("Enter") << false;
    QTest::newRow("Close") << true;
}

void TestValueFormWindow::picturesOnlyCanBeSubmitted()
{
    QFETCH(bool, click);
    Fixture f("?//PICTURE:part.bmp,5,5,60,45?//\r\nG0 X0\r\n");
    put(f.folder.path("part.bmp"), bmpBytes());
    QVERIFY(f.start());
    QCOMPARE(f.form.shownBoxCount(), 0);
    QVERIFY(f.control<QLabel>(QStringLiteral("ctlImage1")));
    f.form.PrepareJobForm();
    QVERIFY(QTest::qWaitForWindowActive(&f.form));
    QCOMPARE(QApplication::focusWidget(), f.form.closeButton());
    if (click)
        QTest::mouseClick(f.form.closeButton(), Qt::LeftButton);
    else
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(f.state.JobCounter(), 1);
    QCOMPARE(f.state.jobQueue().entries(),
             (Lines{"@@@@@@@@@@@@1", "%", "(HEAD)", "", "G0 X0", "M99", ""}));
    QVERIFY(!f.form.isVisible());
    QVERIFY(f.op.shown().isEmpty());
}

void TestValueFormWindow::sameNameBoxesFillTheirOwnFields()
{
    Fixture f("#1=?//A,10,10,5?//\r\n#2=?//A,40,10,9?//\r\n");
    QVERIFY(f.start());
    QVERIFY(f.showJob());
    f.form.box(0)->setText(QStringLiteral("1"));
    f.form.box(1)->setText(QStringLiteral("2"));
    QTest::keyClick(f.form.box(0), Qt::Key_Return);
    QCOMPARE(f.state.jobQueue().entries(),
             (Lines{"@@@@@@@@@@@@1", "%", "(HEAD)", "#1=1", "#2=2", "M99", ""}));
}

void TestValueFormWindow::keepValues_data()
{
    QTest::addColumn<bool>("keep");
    QTest::addColumn<QStringList>("nextTexts");
    QTest::newRow("keep values off: defaults") << false << QStringList{"100", "50", "5"};
    QTest::newRow("keep values on: the last job's") << true << QStringList{"120", "60", "5"};
}

void TestValueFormWindow::keepValues()
{
    QFETCH(bool, keep);
    QFETCH(QStringList, nextTexts);
    Fixture f(kThreeFields);
    f.form.setKeepValues([&f] { return f.keepValues; });
    QVERIFY(f.start());
    QVERIFY(f.showJob());
    f.form.box(0)->setText(QStringLiteral("120"));
    f.form.box(1)->setText(QStringLiteral("60"));
    f.form.submit();
    QCOMPARE(f.state.WorkFields().at(0).Value, QByteArray("120"));
    QCOMPARE(f.state.WorkFields().at(1).Value, QByteArray("60"));
    QCOMPARE(f.state.WorkFields().at(2).Value, QByteArray("5"));

    f.keepValues = keep;
    f.form.PrepareJobForm();
    QStringList texts;
    for (int k = 0; k < f.form.shownBoxCount(); ++k)
        texts << f.form.box(k)->text();
    QCOMPARE(texts, nextTexts);
}

void TestValueFormWindow::noFieldsNoForm()
{
    Fixture f("G0 X0\r\n");
    QVERIFY(!f.start());
    QVERIFY(f.form.findChildren<QLabel *>().isEmpty());
    QCOMPARE(f.form.shownBoxCount(), 0);
}

QTEST_MAIN(TestValueFormWindow)
#include "tst_valueformwindow.moc"
