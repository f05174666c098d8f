/*
 * Tests the Rfc2217 Parser by collecting its callbacks into text for streams fed whole and byte by
 * byte. It also checks that the escape, subnegotiation and option builders double IAC, and how a
 * Session answers a peer's WILL/WONT/DO/DONT in each role. Finally it connects a client Session to
 * a server Session through exchange(), which passes each side's queued output to the other until
 * both are silent, and then checks that commands and data arrive in order.
 */
#include "serial/Rfc2217.h"

#include <QTest>

// The Telnet side of RFC 2217: what the parser makes of a stream, fed whole or a byte at a
// time, the framing the builders produce, and the one negotiation that the network device
// (client) and the simulated control's server both run.
class TestRfc2217 : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void buildersDoubleIac();
    void negotiation_data();
    void negotiation();
    void clientAndServerAgree();
};

namespace {

// Everything the parser reported, as text: D<hex> for data, O<verb>,<opt>, S<hex>.
QStringList events(const QByteArray &stream, bool byteByByte)
{
    // Adjacent data bytes are gathered into one D entry and flushed before each option, before
    // each subnegotiation and at the end. This makes the list the same however the stream was
    // split; for example, 41 ff fb 2c 42 gives D41, O251,44, D42.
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
    // Feeding one byte at a time checks that the parser keeps its state across feed calls, for
    // example an IAC separated from its verb.
    if (byteByByte) {
        for (qsizetype i = 0; i < stream.size(); ++i)
            parser.feed(stream.constData() + i, 1);
    } else {
        parser.feed(stream.constData(), stream.size());
    }
    flushData();
    return out;
}

using Role = Rfc2217::Session::Role;

// Feeds peer bytes to a started session and returns what it answered (its opening offers
// taken away first).
QByteArray answersTo(Rfc2217::Session &session, const QByteArray &peer)
{
    // start() queues the session's opening offers, and the first takeOutput throws them away, so
    // only the reply to the peer's bytes is returned.
    session.start();
    session.takeOutput();
    session.feed(peer.constData(), peer.size());
    return session.takeOutput();
}

// Hands each session's output to the other until both fall silent; false when they keep
// answering each other.
bool exchange(Rfc2217::Session &a, Rfc2217::Session &b)
{
    // Both outputs are taken before either is fed, so each round moves one batch each way. A pair
    // that keeps answering each other uses up all ten rounds and returns false.
    for (int round = 0; round < 10; ++round) {
        const QByteArray fromA = a.takeOutput();
        const QByteArray fromB = b.takeOutput();
        if (fromA.isEmpty() && fromB.isEmpty())
            return true;
        b.feed(fromA.constData(), fromA.size());
        a.feed(fromB.constData(), fromB.size());
    }
    return false;
}

} // namespace

void TestRfc2217::parse_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("expected");
    // Inside data, ff ff stands for a single ff byte.
    QTest::newRow("data with doubled IAC")
        << QByteArray::fromHex("41ffff42") << QStringList{"D41ff42"};
    // Verb 251 is ff fb (WILL) and option 44 is 2c, the COM-PORT option.
    QTest::newRow("option between data")
        << QByteArray::fromHex("41fffb2c42") << QStringList{"D41", "O251,44", "D42"};
    // Inside a subnegotiation, ff ff also becomes one ff. The payload is reported without the IAC
    // SB and IAC SE framing, and the f0 after IAC SE is ordinary data.
    QTest::newRow("modem state 0xFF doubled inside")
        << QByteArray::fromHex("fffa2c6bfffffff0f0") << QStringList{"S2c6bff", "Df0"};
    QTest::newRow("baud rate answer")
        << QByteArray::fromHex("fffa2c650001c200fff0") << QStringList{"S2c650001c200"};
    // f1 and f9 give no event, so the data on both sides joins into one entry, D4142.
    QTest::newRow("NOP and GA carry nothing")
        << QByteArray::fromHex("41fff1fff942") << QStringList{"D4142"};
    // A 100-byte payload is more than the parser keeps: the whole subnegotiation is dropped, but
    // the data after IAC SE is still reported.
    QTest::newRow("oversized subnegotiation dropped")
        << QByteArray::fromHex("fffa2c07") + QByteArray(100, 'x') + QByteArray::fromHex("fff041")
        << QStringList{"D41"};
    // An IAC WILL inside an unfinished subnegotiation abandons it; the option and the data after
    // it are reported as usual.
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
    // Every ff is doubled: 00 ff 7f ff becomes 00 ff ff 7f ff ff.
    QCOMPARE(Rfc2217::escape(QByteArray::fromHex("00ff7fff")), QByteArray::fromHex("00ffff7fffff"));
    // The frame is IAC SB 2c, then the command (01), then the big-endian value 00 01 c2 ff with
    // its ff doubled, then IAC SE.
    QCOMPARE(Rfc2217::subnegotiation(Rfc2217::SetBaudRate, Rfc2217::uint32Value(0x0001C2FF)),
             QByteArray::fromHex("fffa2c010001c2fffffff0"));
    QCOMPARE(Rfc2217::option(Rfc2217::kWill, Rfc2217::kOptionComPort),
             QByteArray::fromHex("fffb2c"));
}

void TestRfc2217::negotiation_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<QByteArray>("peer");
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<bool>("agreed");
    QTest::addColumn<bool>("refused");
    // IAC WILL/WONT/DO/DONT = ff fb/fc/fd/fe; BINARY 00, ECHO 01, SGA 03, COM-PORT 2c.
    QTest::newRow("client: the server accepts every offer")
        << false << QByteArray::fromHex("fffd00fffb00fffb03fffd2c") << QByteArray() << true
        << false;
    // The server's DONT COM-PORT leaves the option refused rather than merely not agreed.
    QTest::newRow("client: the server refuses COM-PORT-OPTION")
        << false << QByteArray::fromHex("fffd00fffe2c") << QByteArray() << false << true;
    // The client turns down what it did not ask for: WILL ECHO gets DONT ECHO (fffe01), and DO 18
    // gets WONT 18 (fffc18).
    QTest::newRow("client: the server offers ECHO and asks for terminal type")
        << false << QByteArray::fromHex("fffb01fffd18") << QByteArray::fromHex("fffe01fffc18")
        << false << false;
    // Requests for options that are already on get no reply, so that the two ends cannot loop on
    // each other.
    QTest::newRow("client: asked again for what is on, no answer")
        << false << QByteArray::fromHex("fffd2cfffd2cfffb00fffb00") << QByteArray() << true
        << false;
    // Each offer gets its matching reply in the same order: WILL gets DO and DO gets WILL, for
    // BINARY, SGA and COM-PORT.
    QTest::newRow("server: a client's offers")
        << true << QByteArray::fromHex("fffb00fffd00fffd03fffb2c")
        << QByteArray::fromHex("fffd00fffb00fffb03fffd2c") << true << false;
    QTest::newRow("server: the same offer twice is answered once")
        << true << QByteArray::fromHex("fffb2cfffb2c") << QByteArray::fromHex("fffd2c") << true
        << false;
    // WONT after agreement is acknowledged with DONT and ends the agreement, but it does not set
    // the refused flag.
    QTest::newRow("server: the client takes COM-PORT-OPTION back")
        << true << QByteArray::fromHex("fffb2cfffc2c") << QByteArray::fromHex("fffd2cfffe2c")
        << false << false;
    QTest::newRow("server: refusals of what it never had are not answered")
        << true << QByteArray::fromHex("fffc01fffe01") << QByteArray() << false << false;
}

void TestRfc2217::negotiation()
{
    QFETCH(bool, server);
    QFETCH(QByteArray, peer);
    QFETCH(QByteArray, answers);
    QFETCH(bool, agreed);
    QFETCH(bool, refused);
    Rfc2217::Session session(server ? Role::Server : Role::Client);
    // Comparing in hex makes a failure print readable bytes.
    QCOMPARE(answersTo(session, peer).toHex(), answers.toHex());
    QCOMPARE(session.comPortAgreed(), agreed);
    QCOMPARE(session.comPortRefused(), refused);
}

void TestRfc2217::clientAndServerAgree()
{
    Rfc2217::Session client(Role::Client);
    Rfc2217::Session server(Role::Server);
    QStringList atServer;
    QStringList atClient;
    auto record = [](QStringList &log) {
        return [&log](quint8 command, const QByteArray &value) {
            log << QStringLiteral("C%1:%2").arg(command).arg(QString::fromLatin1(value.toHex()));
        };
    };
    auto recordData = [](QStringList &log) {
        return [&log](const char *bytes, qsizetype size) {
            log << "D" + QString::fromLatin1(QByteArray(bytes, size).toHex());
        };
    };
    server.onCommand = record(atServer);
    server.onData = recordData(atServer);
    client.onCommand = record(atClient);
    client.onData = recordData(atClient);
    // Both sides queue their offers before any exchange, and negotiation must settle within ten
    // rounds.
    client.start();
    server.start();
    QVERIFY(exchange(client, server));
    QVERIFY(client.comPortAgreed());
    QVERIFY(server.comPortAgreed());

    // Commands reach the other end under their own number, data with 0xFF intact, in order.
    client.queueData(QByteArray::fromHex("41ff42"));
    client.queueCommand(Rfc2217::SetBaudRate, Rfc2217::uint32Value(0x0001C2FF));
    client.queueData(QByteArray::fromHex("ff"));
    server.queueCommand(Rfc2217::NotifyModemState, QByteArray::fromHex("ff"));
    server.queueData(QByteArray::fromHex("00ff"));
    QVERIFY(exchange(client, server));
    // The server sees the data split around the command, in the order it was queued, and the ff
    // inside the baud value and inside the data arrives as a single byte. Command 1 is
    // SetBaudRate.
    QCOMPARE(atServer, (QStringList{"D41ff42", "C1:0001c2ff", "Dff"}));
    // On the client side, NotifyModemState arrives as command 7, ahead of the data that was queued
    // after it.
    QCOMPARE(atClient, (QStringList{"C7:ff", "D00ff"}));
}

QTEST_GUILESS_MAIN(TestRfc2217)
#include "tst_rfc2217.moc"
