/*
 * Tests how FileName maps the bytes of a name on disk to a QString and back. decode followed by
 * encode must give back the exact bytes, valid UTF-8 or not. shown gives the display text, where
 * bytes that are not valid UTF-8 appear as U+FFFD. url and localPath convert between such names
 * and file URLs, percent-encoding the raw bytes.
 */
#include "core/FileName.h"

#include <QTest>

// File names as bytes: every name the disk can hold decodes to a text that encodes to the same
// bytes, also where the bytes are not UTF-8.
class TestFileName : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void urls_data();
    void urls();
};

void TestFileName::roundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");

    // The replacement character that shown puts in place of each byte it cannot display.
    const QString bad(QChar(0xFFFD));
    QTest::newRow("ASCII") << QByteArray("O1000.nc") << QStringLiteral("O1000.nc");
    // Valid UTF-8 is displayed unchanged.
    QTest::newRow("UTF-8") << QByteArray("m\xc3\xa4\xc3\x9f.nc") << QStringLiteral("mäß.nc");
    QTest::newRow("four-byte UTF-8")
        << QByteArray("\xf0\x9f\x94\xa7.nc") << QString::fromUtf8("\xf0\x9f\x94\xa7.nc");
    // A lone byte that is not UTF-8 shows as one replacement character, yet still encodes back to
    // itself.
    QTest::newRow("a Latin-1 letter") << QByteArray("caf\xe9.nc") << "caf" + bad + ".nc";
    QTest::newRow("a stray continuation byte") << QByteArray("\x80x") << bad + "x";
    // Each byte of an invalid sequence gets its own replacement character, so two bytes give two.
    QTest::newRow("an overlong slash") << QByteArray("a\xc0\xaf") << "a" + bad + bad;
    QTest::newRow("a surrogate written as UTF-8") << QByteArray("\xed\xa0\x80") << bad + bad + bad;
    QTest::newRow("a sequence cut at the end") << QByteArray("x\xe2\x82") << "x" + bad + bad;
    // The valid four-byte sequence shows normally, and only the trailing byte is replaced.
    QTest::newRow("a pair then an escaped byte")
        << QByteArray("\xf0\x9f\x94\xa7\xdc") << QString::fromUtf8("\xf0\x9f\x94\xa7") + bad;
    // Bytes whose UTF-8 reading resembles decode's form for an escaped byte, as the row name says,
    // must still round-trip and show as three replacements.
    QTest::newRow("bytes that look like an escaped byte in UTF-8")
        << QByteArray("\xed\xb3\xa9") << bad + bad + bad;
}

void TestFileName::roundTrip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    // decode then encode must give back exactly the bytes; shown is only for display.
    const QString name = FileName::decode(bytes);
    QCOMPARE(FileName::encode(name), bytes);
    QCOMPARE(FileName::shown(name), shown);
}

void TestFileName::urls_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("url");

    // A blank becomes %20.
    QTest::newRow("plain") << QByteArray("/w/a b.nc") << QByteArray("file:///w/a%20b.nc");
    QTest::newRow("UTF-8") << QByteArray("/w/\xc3\xa4.nc") << QByteArray("file:///w/%C3%A4.nc");
    // Bytes that are not UTF-8 go into the URL as their own percent escapes, not as replacement
    // characters.
    QTest::newRow("not UTF-8") << QByteArray("/w/caf\xe9.nc") << QByteArray("file:///w/caf%E9.nc");
    // The percent sign itself is escaped, so it is not read as an escape on the way back.
    QTest::newRow("a percent sign") << QByteArray("/w/50%.nc") << QByteArray("file:///w/50%25.nc");
}

void TestFileName::urls()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, url);
    const QUrl made = FileName::url(FileName::decode(path));
    QCOMPARE(made.toEncoded(), url);
    // The expected URL is parsed with fromEncoded, so the way back is checked on its own, apart
    // from url().
    const std::optional<QString> back = FileName::localPath(QUrl::fromEncoded(url));
    QVERIFY(back);
    QCOMPARE(FileName::encode(*back), path);
    // localPath gives no path for a non-file scheme or for a file URL with a host.
    QVERIFY(!FileName::localPath(QUrl(QStringLiteral("http://host/w/a.nc"))));
    QVERIFY(!FileName::localPath(QUrl(QStringLiteral("file://elsewhere/w/a.nc"))));
}

QTEST_GUILESS_MAIN(TestFileName)
#include "tst_filename.moc"
