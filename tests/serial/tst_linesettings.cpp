/*
 * Tests the checking of serial line settings: splitting a settings string at its first comma,
 * turning a port and a comma-separated settings string into a port name, a device-control text and
 * stop bits, and the wording of the port open error. CheckLineSettings reports through the given
 * operator, so each test reads back what op was told. A failed check yields no settings and
 * exactly one message, for the first step that fails.
 */
#include "serial/LineSettings.h"
#include "support/ScriptedOperator.h"

#include <QTest>

// CheckLineSettings: the port name, the reordered device-control text, and the first failing
// step's message.
class TestLineSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fields_data();
    void fields();
    void check_data();
    void check();
    void comOpenError();
};

// FirstField is the text before the first comma and OtherFields the text after it. Without a comma
// both are empty, so "9600" gives "" and "".
void TestLineSettings::fields_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("other");
    QTest::newRow("two fields") << "9600,8"
                                << "9600"
                                << "8";
    QTest::newRow("no comma") << "9600"
                              << ""
                              << "";
    QTest::newRow("leading comma") << ",8,E"
                                   << ""
                                   << "8,E";
    QTest::newRow("trailing comma") << "E,"
                                    << "E"
                                    << "";
}

void TestLineSettings::fields()
{
    QFETCH(QString, text);
    QFETCH(QString, first);
    QFETCH(QString, other);
    QCOMPARE(FirstField(text), first);
    QCOMPARE(OtherFields(text), other);
}

void TestLineSettings::check_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("message"); // empty: the check passes
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("dcbText");
    QTest::addColumn<QString>("stopBits");
    // Traced: port "1" becomes "COM1:"; the data bits and parity swap places, so "9600,8,E,1"
    // becomes "9600,E,8,1"; the stop bits are "1".
    QTest::newRow("default") << "1"
                             << "9600,8,E,1"
                             << ""
                             << "COM1:"
                             << "9600,E,8,1"
                             << "1";
    // A baud field of two characters is refused, while " 96" passes in the "blank counts" row
    // because its leading blank makes three characters.
    QTest::newRow("two-character baud") << "1"
                                        << "96,8,E,1"
                                        << "Baudrate Error"
                                        << ""
                                        << ""
                                        << "";
    // Only the first failing step is reported: with no comma the baud step already fails, before
    // the data bits are looked at.
    QTest::newRow("no comma") << "1"
                              << "9600"
                              << "Baudrate Error"
                              << ""
                              << ""
                              << "";
    QTest::newRow("two fields") << "1"
                                << "9600,8"
                                << "DataBits Error"
                                << ""
                                << ""
                                << "";
    QTest::newRow("three fields") << "1"
                                  << "9600,8,E"
                                  << "Parity Error"
                                  << ""
                                  << ""
                                  << "";
    QTest::newRow("empty data bits") << "1"
                                     << "9600,,E,1"
                                     << "DataBits Error"
                                     << ""
                                     << ""
                                     << "";
    QTest::newRow("empty parity") << "1"
                                  << "9600,8,,1"
                                  << "Parity Error"
                                  << ""
                                  << ""
                                  << "";
    // A trailing third comma leaves the stop bits empty. The expected message ends in a space, and
    // the comparison needs that space to match.
    QTest::newRow("ends in third comma") << "1"
                                         << "9600,8,E,"
                                         << "StopBits Error "
                                         << ""
                                         << ""
                                         << "";
    // The stop bits are everything after the third comma, so a fifth field stays attached, as in
    // "1,X", and ends the device-control text as well.
    QTest::newRow("fifth field") << "2"
                                 << "9600,8,E,1,X"
                                 << ""
                                 << "COM2:"
                                 << "9600,E,8,1,X"
                                 << "1,X";
    QTest::newRow("blank counts") << "1"
                                  << " 96,8,E,1"
                                  << ""
                                  << "COM1:"
                                  << " 96,E,8,1"
                                  << "1";
    // The port goes unchanged between "COM" and ":". An empty port gives "COM:" and a device path
    // gives "COM/dev/ttyUSB0:".
    QTest::newRow("empty port") << ""
                                << "9600,8,E,1"
                                << ""
                                << "COM:"
                                << "9600,E,8,1"
                                << "1";
    QTest::newRow("device path") << "/dev/ttyUSB0"
                                 << "19200,7,O,2"
                                 << ""
                                 << "COM/dev/ttyUSB0:"
                                 << "19200,O,7,2"
                                 << "2";
}

void TestLineSettings::check()
{
    QFETCH(QString, port);
    QFETCH(QString, settings);
    QFETCH(QString, message);
    QFETCH(QString, portName);
    QFETCH(QString, dcbText);
    QFETCH(QString, stopBits);
    ScriptedOperator op;
    const std::optional<LineSettings> s = CheckLineSettings(op, port, settings);
    // On failure no settings come back, and the single message has an empty title and no icon.
    if (!message.isEmpty()) {
        QVERIFY(!s);
        QCOMPARE(op.messages(), QStringList{message});
        QCOMPARE(op.shown().front().title, QString());
        QCOMPARE(op.shown().front().icon, Operator::Icon::None);
        return;
    }
    QVERIFY(s);
    QVERIFY(op.messages().isEmpty());
    QCOMPARE(s->PortName, portName);
    QCOMPARE(s->DcbText, dcbText);
    QCOMPARE(s->StopBits, stopBits);
}

// The open error puts the port name, the system's error text and a line about the ports command on
// separate lines.
void TestLineSettings::comOpenError()
{
    ScriptedOperator op;
    showComOpenError(op, QStringLiteral("COM3:"), QStringLiteral("/dev/ttyS2: no such device"));
    QCOMPARE(op.messages(),
             QStringList{QStringLiteral("COM open Error COM3:\n/dev/ttyS2: no such device\n"
                                        "\"dorvane ports\" lists the serial devices found and "
                                        "what COM1: to COM8: stand for.")});
}

// No window is needed, because every check reads its results from the returned settings and from
// op.
QTEST_GUILESS_MAIN(TestLineSettings)
#include "tst_linesettings.moc"
