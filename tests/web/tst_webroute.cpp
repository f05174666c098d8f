#include "core/FileName.h"
#include "web/BodyGuard.h"
#include "web/WebApi.h"
#include "web/WebRoute.h"

#include <QTest>

// The web view's routing of paths and names, and the guard that refuses a body at its head.
class TestWebRoute : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void routes_data();
    void routes();
    void guard_data();
    void guard();
    void tokens();
};

Q_DECLARE_METATYPE(WebRouteKind)
Q_DECLARE_METATYPE(BodyGuard::Verdict)

void TestWebRoute::routes_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<WebRouteKind>("kind");
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("badName");

    using K = WebRouteKind;
    QTest::newRow("page") << QByteArray("/") << K::Page << QString() << QString() << false;
    QTest::newRow("script") << QByteArray("/app.js") << K::Asset << QString() << QString() << false;
    QTest::newRow("another file") << QByteArray("/index.html") << K::NotFound << QString()
                                  << QString() << false;
    QTest::newRow("machines") << QByteArray("/api/machines") << K::Machines << QString()
                              << QString() << false;
    QTest::newRow("log") << QByteArray("/api/log") << K::Log << QString() << QString() << false;
    QTest::newRow("programs of a name with a blank")
        << QByteArray("/api/machines/Lathe%201/programs") << K::Programs << "Lathe 1" << QString()
        << false;
    QTest::newRow("a program") << QByteArray("/api/machines/Mill/programs/O1000.NUM") << K::Program
                               << "Mill"
                               << "O1000.NUM" << false;
    QTest::newRow("send") << QByteArray("/api/machines/Mill/send") << K::Send << "Mill" << QString()
                          << false;
    QTest::newRow("a name's bytes that are not UTF-8")
        << QByteArray("/api/machines/Mill/programs/caf%E9.NUM") << K::Program << "Mill"
        << FileName::decode("caf\xe9.NUM") << false;
    QTest::newRow("an encoded slash")
        << QByteArray("/api/machines/Mill/programs/a%2Fb") << K::Program << "Mill"
        << "a/b" << true;
    QTest::newRow("dots") << QByteArray("/api/machines/Mill/programs/..") << K::Program << "Mill"
                          << ".." << true;
    QTest::newRow("encoded dots") << QByteArray("/api/machines/Mill/programs/%2E%2E%2Fx")
                                  << K::Program << "Mill"
                                  << "../x" << true;
    QTest::newRow("hidden") << QByteArray("/api/machines/Mill/programs/.x") << K::Program << "Mill"
                            << ".x" << true;
    QTest::newRow("a NUL") << QByteArray("/api/machines/Mill/programs/O1%00") << K::Program
                           << "Mill" << QString("O1") + QChar(0) << true;
    QTest::newRow("an empty name")
        << QByteArray("/api/machines/Mill/programs/") << K::Program << "Mill" << QString() << true;
    QTest::newRow("a path below a program") << QByteArray("/api/machines/Mill/programs/a/b")
                                            << K::NotFound << QString() << QString() << false;
    QTest::newRow("no machine name")
        << QByteArray("/api/machines//programs") << K::NotFound << QString() << QString() << false;
    QTest::newRow("unknown below a machine")
        << QByteArray("/api/machines/Mill/other") << K::NotFound << QString() << QString() << false;
    QTest::newRow("no slash first")
        << QByteArray("api/machines") << K::NotFound << QString() << QString() << false;
    QTest::newRow("a slash at the end")
        << QByteArray("/api/machines/") << K::NotFound << QString() << QString() << false;
}

// Each path reaches its route with the machine and program decoded; a program name that breaks
// the request rules is marked, before any file is touched.
void TestWebRoute::routes()
{
    QFETCH(QByteArray, path);
    QFETCH(WebRouteKind, kind);
    QFETCH(QString, machine);
    QFETCH(QString, file);
    QFETCH(bool, badName);

    const WebRoute route = routeWebRequest(path);
    QCOMPARE(route.kind, kind);
    QCOMPARE(route.machine, machine);
    QCOMPARE(route.file, file);
    QCOMPARE(!route.badName.isEmpty(), badName);
    QCOMPARE(route.methods.isEmpty(), kind == WebRouteKind::NotFound);
}

void TestWebRoute::guard_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<BodyGuard::Verdict>("verdict");

    using V = BodyGuard::Verdict;
    const QByteArray put = "PUT /x HTTP/1.1\r\nHost: h\r\n";
    QTest::newRow("a small body") << QList<QByteArray>{put + "Content-Length: 3\r\n\r\nabc"}
                                  << V::Fine;
    QTest::newRow("64 MB exactly")
        << QList<QByteArray>{put + "Content-Length: 67108864\r\n\r\n"} << V::Fine;
    QTest::newRow("one byte more")
        << QList<QByteArray>{put + "content-length: 67108865\r\n\r\n"} << V::TooLarge;
    QTest::newRow("the head in pieces, the blank line split")
        << QList<QByteArray>{put + "Content-Len", "gth: 99999999999\r", "\n\r", "\n"}
        << V::TooLarge;
    QTest::newRow("chunked") << QList<QByteArray>{put + "Transfer-Encoding: chunked\r\n\r\n"}
                             << V::LengthRequired;
    QTest::newRow("a length that is not one")
        << QList<QByteArray>{put + "Content-Length: -1\r\n\r\n"} << V::BadLength;
    QTest::newRow("two lengths that differ")
        << QList<QByteArray>{put + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n"}
        << V::BadLength;
    // A body that looks like a head is a body: it is counted, not read as headers.
    QTest::newRow("a body holding a head")
        << QList<QByteArray>{put + "Content-Length: 47\r\n\r\n",
                             "GET / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n"}
        << V::Fine;
    QTest::newRow("the second request of a connection")
        << QList<QByteArray>{"GET / HTTP/1.1\r\n\r\n" + put + "Content-Length: 67108865\r\n\r\n"}
        << V::TooLarge;
    QTest::newRow("a head that does not end")
        << QList<QByteArray>{put + QByteArray(BodyGuard::kMaxHead, 'x')} << V::HeadTooLarge;
}

void TestWebRoute::guard()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(BodyGuard::Verdict, verdict);

    BodyGuard guard;
    BodyGuard::Verdict got = BodyGuard::Verdict::Fine;
    for (const QByteArray &piece : pieces)
        got = guard.feed(piece);
    QCOMPARE(got, verdict);
}

// The token matches only itself, not a prefix of it nor a longer text.
void TestWebRoute::tokens()
{
    QVERIFY(sameToken("s3cret", "s3cret"));
    QVERIFY(!sameToken("s3cre", "s3cret"));
    QVERIFY(!sameToken("s3cret ", "s3cret"));
    QVERIFY(!sameToken("S3cret", "s3cret"));
    QVERIFY(!sameToken({}, "s3cret"));
}

QTEST_GUILESS_MAIN(TestWebRoute)
#include "tst_webroute.moc"
