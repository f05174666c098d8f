#include "support/SimProcess.h"
#include "support/TestFiles.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <limits>

// A long part program received by `dorvane receive` from `dorvane sim` over RFC 2217 on
// loopback: after reading, buffering and storing 10 MB, the target must hold exactly what the
// header and footer rules keep, not one character dropped, doubled or changed. The suite paces
// the simulated control as fast as it goes; DORVANE_LONG_RECEPTION_BAUD=115200 (`./check --long`)
// paces it as a real control's line, a quarter of an hour of reading. Labelled `long`
// (`./check --quick` leaves it out). DORVANE_LONG_RECEPTION_BYTES sets a smaller size for a
// quick look.
class TestLongReception : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void tenMegabytesByteExact();
};

namespace {

constexpr qsizetype kDefaultSize = 10 * 1024 * 1024;
// The line settings of the reception, and the slowest pace the test allows time for.
constexpr int kBaud = 115200;
// The fastest pace the simulated control takes.
constexpr qint32 kFastestBaud = 0x7FFFFFFF;
// 8 data bits, no parity, one stop bit: ten bits a character.
constexpr int kBitsPerCharacter = 10;

// What the control sends, and what the rules of an ASCII reception with the header "%" and the
// footer DC3 must store of it.
struct Stream
{
    QByteArray wire;
    QByteArray stored;
};

// Roughly size bytes of a part program as a control punches it: a tape leader of NULs and
// junk before the "%", lines ended by CR LF or by a line feed alone, NULs between lines, bytes
// above 127 (0xFF among them, which RFC 2217 doubles), a "%" and a lone CR inside lines; at the
// end the footer in the middle of a line, noise after it, and a second program behind a second
// "%", which is stored again.
Stream partProgram(qsizetype size)
{
    Stream s;
    s.wire.reserve(size + 4096);
    s.stored.reserve(size + 4096);
    s.wire += QByteArray(64, '\0') + "leader, not stored\r\nmore junk%O4711 (LONG PROGRAM)\r\n";
    s.stored += "O4711 (LONG PROGRAM)\r\n";
    for (qint64 n = 1; s.wire.size() < size; ++n) {
        QByteArray line = "N" + QByteArray::number(n) + " G01 X" + QByteArray::number(n % 997) +
                          ".125 Y-" + QByteArray::number(n % 613) + ".5 F" +
                          QByteArray::number(100 + n % 1900);
        if (n % 101 == 0)
            line += " (FEED 50% \xC4\xD6\xDC \xFF\xFE\x80)";
        if (n % 503 == 0)
            line += " A\rB";
        s.stored += line + "\r\n";
        s.wire += line + (n % 7 == 0 ? "\n" : "\r\n");
        if (n % 13 == 0)
            s.wire += QByteArray(int(n % 5) + 1, '\0');
    }
    s.wire += "M30\x13 after the footer\r\nnoise, not stored\r\n%O2 (SECOND)\r\nM30\r\n%\r\n";
    s.stored += "M30\r\nO2 (SECOND)\r\nM30\r\n%\r\n";
    return s;
}

qsizetype sizeToReceive()
{
    bool ok = false;
    const qsizetype n = qEnvironmentVariable("DORVANE_LONG_RECEPTION_BYTES").toLongLong(&ok);
    return ok && n > 0 ? n : kDefaultSize;
}

qint32 paceBaud()
{
    bool ok = false;
    const qint64 n = qEnvironmentVariable("DORVANE_LONG_RECEPTION_BAUD").toLongLong(&ok);
    return ok && n > 0 && n <= kFastestBaud ? qint32(n) : kFastestBaud;
}

// How long size characters take on the line at 115200 baud.
qint64 lineTimeMs(qsizetype size)
{
    return qint64(size) * kBitsPerCharacter * 1000 / kBaud;
}

// Where got first differs from expected, with a little of both around it.
QByteArray firstDifference(const QByteArray &got, const QByteArray &expected)
{
    qsizetype at = 0;
    const qsizetype common = std::min(got.size(), expected.size());
    while (at < common && got[at] == expected[at])
        ++at;
    const qsizetype from = std::max<qsizetype>(0, at - 20);
    return "stored " + QByteArray::number(got.size()) + " bytes, expected " +
           QByteArray::number(expected.size()) + "; first difference at byte " +
           QByteArray::number(at) + ": got \"" + got.mid(from, 40).toPercentEncoding(" ") +
           "\", expected \"" + expected.mid(from, 40).toPercentEncoding(" ") + '"';
}

} // namespace

void TestLongReception::tenMegabytesByteExact()
{
    const Stream stream = partProgram(sizeToReceive());
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString source = home.filePath(QStringLiteral("source.bin"));
    put(source, stream.wire);
    QTemporaryDir simHome;
    QVERIFY(simHome.isValid());
    SimProcess sim(simHome.path(), {"--baud", QString::number(paceBaud()), "--send-file", source,
                                    "--receive-dir", simHome.filePath(QStringLiteral("in"))});
    QVERIFY2(sim.isUp(), sim.failure());

    const QString target = home.filePath(QStringLiteral("LONG.NUM"));
    put(target, "old program");
    QProcess receive;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DORVANE_HOME"));
    receive.setProcessEnvironment(env);
    receive.start(DORVANE_BINARY,
                  {"--home", home.path(), "receive", "--port", sim.url(), "--settings",
                   "115200,8,N,1", "--header", "%", "--footer", "\\x13", target});
    QVERIFY2(receive.waitForStarted(), qPrintable(receive.errorString()));
    // The line's own time, the reception's three quiet seconds, and as much again to spare:
    // a bound for a hung reception, not a speed check.
    const int boundMs = int(std::min<qint64>(2 * lineTimeMs(stream.wire.size()) + 60000,
                                             std::numeric_limits<int>::max()));
    const bool ended = receive.waitForFinished(boundMs);
    if (!ended)
        receive.kill();
    const QByteArray err = receive.readAllStandardError();
    QVERIFY2(ended, err.constData());
    QCOMPARE(receive.exitStatus(), QProcess::NormalExit);
    QVERIFY2(receive.exitCode() == 0, err.constData());
    // The start and the end line only.
    const QList<QByteArray> said = err.trimmed().split('\n');
    QCOMPARE(said.size(), 2);
    QVERIFY2(said[1].endsWith(" s: done"), err.constData());
    const QByteArray stored = content(target);
    QVERIFY2(stored == stream.stored, firstDifference(stored, stream.stored).constData());
}

// Qt Test ends a test function after five minutes unless told otherwise: this one may take
// the line's time twice over and more.
int main(int argc, char *argv[])
{
    qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(2 * lineTimeMs(sizeToReceive()) + 300000));
    QCoreApplication app(argc, argv);
    TestLongReception test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_longreception.moc"
