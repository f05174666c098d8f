#include "serial/Rfc2217.h"

#include <QTest>

// The Telnet framing of RFC 2217: what the parser makes of a stream, fed whole or a byte at a
// time, and the framing the builders produce.
class TestRfc2217 : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void buildersDoubleIac();
};

namespace {

// Everything the parser reported, as text: D<hex> for data, O<verb>,<opt>, S<hex>.
QStringList events(const QByteArray &stream, bool byteByByte)
{
    QStringList out;
    QByteArray data;
    auto flushData = [&] {
        if (!data.isEmpty())
            out << "D" + QString::fromLatin1(data.toHex());
        data.clear();
    };
    Rfc2217::Parser parser;
    parser.onData = [&](char c) { data.append(c); };
    parser.onOption = [&](quint8 verb, quint8 opt) {
        flushData();
        out << QStringLiteral("O%1,%2").arg(verb).arg(opt);
    };
    parser.onSubnegotiation = [&](const QByteArray &p) {
        flushData();
        out << "S" + QString::fromLatin1(p.toHex());
    };
    if (byteByByte) {
        for (qsizetype i = 0; i < stream.size(); ++i)
            parser.feed(stream.constData() + i, 1);
    } else {
        parser.feed(stream.constData(), stream.size());
    }
    flushData();
    return out;
}

} // namespace

void TestRfc2217::parse_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("data with doubled IAC")
        << QByteArray::fromHex("41ffff42") << QStringList{"D41ff42"};
    QTest::newRow("option between data")
        << QByteArray::fromHex("41fffb2c42") << QStringList{"D41", "O251,44", "D42"};
    QTest::newRow("modem state 0xFF doubled inside")
        << QByteArray::fromHex("fffa2c6bfffffff0f0") << QStringList{"S2c6bff", "Df0"};
    QTest::newRow("baud rate answer")
        << QByteArray::fromHex("fffa2c650001c200fff0") << QStringList{"S2c650001c200"};
    QTest::newRow("NOP and GA carry nothing")
        << QByteArray::fromHex("41fff1fff942") << QStringList{"D4142"};
    QTest::newRow("oversized subnegotiation dropped")
        << QByteArray::fromHex("fffa2c07") + QByteArray(100, 'x') + QByteArray::fromHex("fff041")
        << QStringList{"D41"};
    QTest::newRow("broken subnegotiation, then an option")
        << QByteArray::fromHex("fffa2c07fffb0141") << QStringList{"O251,1", "D41"};
}

void TestRfc2217::parse()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, expected);
    QCOMPARE(events(stream, false), expected);
    QCOMPARE(events(stream, true), expected);
}

void TestRfc2217::buildersDoubleIac()
{
    QCOMPARE(Rfc2217::escape(QByteArray::fromHex("00ff7fff")), QByteArray::fromHex("00ffff7fffff"));
    QCOMPARE(Rfc2217::subnegotiation(Rfc2217::SetBaudRate, Rfc2217::uint32Value(0x0001C2FF)),
             QByteArray::fromHex("fffa2c010001c2fffffff0"));
    QCOMPARE(Rfc2217::option(Rfc2217::kWill, Rfc2217::kOptionComPort),
             QByteArray::fromHex("fffb2c"));
}

QTEST_GUILESS_MAIN(TestRfc2217)
#include "tst_rfc2217.moc"
