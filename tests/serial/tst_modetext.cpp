/*
 * Tests ModeText::parse against tables of mode texts. Each accepted text must give a LineFormat
 * equal to one built by the local format helper, and each refused text must give an empty
 * optional. Accepted texts are either comma-separated positional fields with an optional fifth
 * handshake letter, or space-separated keyword=value pairs. A last test checks LineFormat's bits
 * per character and character time.
 */
#include "serial/ModeText.h"

#include <QTest>

// The device-control text: what it accepts (with the format it gives) and what it refuses.
class TestModeText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void characterTime();
};

namespace {

// Builds the expected LineFormat. The handshake defaults to NotGiven, which is what four
// positional fields or keywords without a handshake should give.
LineFormat format(qint32 baud, Parity parity, int data, StopBits stop,
                  Handshake handshake = Handshake::NotGiven)
{
    LineFormat f;
    f.baud = baud;
    f.parity = parity;
    f.dataBits = data;
    f.stopBits = stop;
    f.handshake = handshake;
    return f;
}

} // namespace

// Needed so LineFormat can serve as a QTest column type and be read back with QFETCH.
Q_DECLARE_METATYPE(LineFormat)

void TestModeText::accepted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<LineFormat>("expected");
    QTest::newRow("default") << "9600,E,8,1" << format(9600, Parity::Even, 8, StopBits::One);
    // A two-digit rate is an abbreviation: 96 becomes 9600, 11 becomes 110, 19 becomes 19200, and
    // 48 becomes 4800 (below).
    QTest::newRow("abbreviation 96") << "96,E,8,1" << format(9600, Parity::Even, 8, StopBits::One);
    QTest::newRow("abbreviation 11") << "11,n,7,2" << format(110, Parity::None, 7, StopBits::Two);
    QTest::newRow("abbreviation 19") << "19,o,8,1" << format(19200, Parity::Odd, 8, StopBits::One);
    QTest::newRow("leading blank") << " 96,E,8,1" << format(9600, Parity::Even, 8, StopBits::One);
    QTest::newRow("odd rate") << "250000,M,5,1.5"
                              << format(250000, Parity::Mark, 5, StopBits::OneAndHalf);
    QTest::newRow("space parity") << "115200,s,6,1"
                                  << format(115200, Parity::Space, 6, StopBits::One);
    QTest::newRow("handshake X") << "9600,E,8,1,X"
                                 << format(9600, Parity::Even, 8, StopBits::One,
                                           Handshake::XonXoff);
    QTest::newRow("handshake p") << "9600,E,8,1,p"
                                 << format(9600, Parity::Even, 8, StopBits::One,
                                           Handshake::Hardware);
    QTest::newRow("handshake N") << "9600,E,8,1,N"
                                 << format(9600, Parity::Even, 8, StopBits::One, Handshake::None);
    QTest::newRow("keywords") << "baud=9600 parity=E data=8 stop=1"
                              << format(9600, Parity::Even, 8, StopBits::One);
    // Keywords left out take defaults. Here parity becomes None, and in the next row data becomes
    // 8 and stop becomes 1.
    QTest::newRow("keywords, any order and case")
        << "STOP=2 Baud=48 DATA=7" << format(4800, Parity::None, 7, StopBits::Two);
    QTest::newRow("keywords with octs")
        << "baud=19200 octs=on"
        << format(19200, Parity::None, 8, StopBits::One, Handshake::Hardware);
}

void TestModeText::accepted()
{
    QFETCH(QString, text);
    QFETCH(LineFormat, expected);
    // A refused text gives an empty optional, so the QVERIFY stops the row before the dereference.
    const std::optional<LineFormat> f = ModeText::parse(text);
    QVERIFY(f);
    QCOMPARE(*f, expected);
}

void TestModeText::refused_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("baud zero") << "0,E,8,1";
    QTest::newRow("baud negative") << "-9600,E,8,1";
    QTest::newRow("baud not a number") << "96OO,E,8,1";
    // The rate is above the largest qint32, the type of LineFormat::baud.
    QTest::newRow("baud too large") << "99999999999,E,8,1";
    QTest::newRow("parity X") << "9600,X,8,1";
    QTest::newRow("parity two letters") << "9600,EE,8,1";
    // A letter whose capital is an ASCII one is still no ASCII letter.
    QTest::newRow("parity long s") << QStringLiteral("9600,\u017F,8,1");
    QTest::newRow("keyword long s")
        << QStringLiteral("baud=9600 parity=\u017F data=8 stop=1");
    QTest::newRow("data 4") << "9600,E,4,1";
    QTest::newRow("data 9") << "9600,E,9,1";
    QTest::newRow("stop 3") << "9600,E,8,3";
    // The stop field must be 1, 1.5 or 2 as written; "1.0" is refused even though it equals 1.
    QTest::newRow("stop 1.0") << "9600,E,8,1.0";
    QTest::newRow("three fields") << "9600,E,8";
    QTest::newRow("handshake Q") << "9600,E,8,1,Q";
    QTest::newRow("handshake empty") << "9600,E,8,1,";
    QTest::newRow("six fields") << "9600,E,8,1,X,X";
    // Fields are positional: a parity letter in the data-bits place makes the text invalid.
    QTest::newRow("operator order") << "9600,8,E,1";
    QTest::newRow("keywords without baud") << "parity=E data=8 stop=1";
    QTest::newRow("unknown keyword") << "baud=9600 speed=fast";
    QTest::newRow("keyword twice") << "baud=9600 baud=4800";
    QTest::newRow("keyword without value") << "baud= parity=E";
    // Software and hardware handshake exclude each other.
    QTest::newRow("xon and octs") << "baud=9600 xon=on octs=on";
}

void TestModeText::refused()
{
    QFETCH(QString, text);
    QVERIFY(!ModeText::parse(text));
}

void TestModeText::characterTime()
{
    // 11 bits at 8E1: 1100 characters a second at 12100 baud.
    QCOMPARE(format(12100, Parity::Even, 8, StopBits::One).characterTime().count(), 909091);
    // 8N1 has a start bit, 8 data bits and one stop bit, which makes 10 bits. The time checked
    // above is in nanoseconds: 1/1100 s is about 909091 ns.
    QCOMPARE(format(9600, Parity::None, 8, StopBits::One).bitsPerCharacter(), 10.0);
    // A start bit, 5 data bits, a parity bit and 1.5 stop bits make 8.5.
    QCOMPARE(format(300, Parity::Odd, 5, StopBits::OneAndHalf).bitsPerCharacter(), 8.5);
}

QTEST_GUILESS_MAIN(TestModeText)
#include "tst_modetext.moc"
