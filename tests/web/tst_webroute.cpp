/*
 * Checks two functions of the web view's request handling with data-driven Qt tests.
 * routeWebRequest turns a raw path into a WebRoute holding a kind, the decoded machine and file, a
 * badName reason and the allowed methods. WebHead::check gives a verdict on the bytes received so
 * far as a request head. Each *_data slot builds a table whose columns the matching slot reads
 * back with QFETCH, so a new case is a new row rather than new code. tokens calls sameToken
 * directly, and no socket or file is opened anywhere here.
 */
#include "core/FileName.h"
#include "web/WebApi.h"
#include "web/WebHead.h"
#include "web/WebRoute.h"

#include <QTest>

// The web view's routing of paths and names, and the strict reading of a request's head.
class TestWebRoute : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void routes_data();
    void routes();
    void heads_data();
    void heads();
    void tokens();
};

// Registers WebRouteKind as a metatype so that addColumn<WebRouteKind> and QFETCH can carry it as
// a table column.
Q_DECLARE_METATYPE(WebRouteKind)

void TestWebRoute::routes_data()
{
    // The columns are streamed by newRow in this order. machine and file are the decoded strings
    // expected, and badName says only whether a reason is expected, not its wording.
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<WebRouteKind>("kind");
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("badName");

    using K = WebRouteKind;
    // Only "/" and "/app.js" are served outside the API. Any other file path, as the "/index.html"
    // row shows, is NotFound.
    QTest::newRow("page") << QByteArray("/") << K::Page << QString() << QString() << false;
    QTest::newRow("script") << QByteArray("/app.js") << K::Asset << QString() << QString() << false;
    QTest::newRow("another file") << QByteArray("/index.html") << K::NotFound << QString()
                                  << QString() << false;
    QTest::newRow("machines") << QByteArray("/api/machines") << K::Machines << QString()
                              << QString() << false;
    QTest::newRow("log") << QByteArray("/api/log") << K::Log << QString() << QString() << false;
    // Percent escapes in the machine segment are decoded, %20 becoming a blank, so "Lathe%201"
    // yields the machine "Lathe 1".
    QTest::newRow("programs of a name with a blank")
        << QByteArray("/api/machines/Lathe%201/programs") << K::Programs << "Lathe 1" << QString()
        << false;
    QTest::newRow("a program") << QByteArray("/api/machines/Mill/programs/O1000.NUM") << K::Program
                               << "Mill"
                               << "O1000.NUM" << false;
    QTest::newRow("send") << QByteArray("/api/machines/Mill/send") << K::Send << "Mill" << QString()
                          << false;
    // A lone byte E9 is not valid UTF-8. The expected name is built by FileName::decode from that
    // raw byte, so the route must give exactly what that function gives.
    QTest::newRow("a name's bytes that are not UTF-8")
        << QByteArray("/api/machines/Mill/programs/caf%E9.NUM") << K::Program << "Mill"
        << FileName::decode("caf\xe9.NUM") << false;
    // A bad name still routes as Program with its decoded name filled in, and only badName is set.
    // An encoded slash decodes to "a/b" and is marked, while a plain slash (the row "a path below
    // a program") gives NotFound instead.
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
    // %00 decodes to a real QChar(0) as the name's third character, and the name is marked.
    QTest::newRow("a NUL") << QByteArray("/api/machines/Mill/programs/O1%00") << K::Program
                           << "Mill" << QString("O1") + QChar(0) << true;
    // An empty program segment is still Program, with an empty file and a reason. Compare "no
    // version", where an empty version segment gives NotFound.
    QTest::newRow("an empty name")
        << QByteArray("/api/machines/Mill/programs/") << K::Program << "Mill" << QString() << true;
    QTest::newRow("a path below a program") << QByteArray("/api/machines/Mill/programs/a/b")
                                            << K::NotFound << QString() << QString() << false;
    QTest::newRow("a program's history")
        << QByteArray("/api/machines/Mill/programs/O1000.NUM/history") << K::History << "Mill"
        << "O1000.NUM" << false;
    QTest::newRow("a version of a name that is not UTF-8")
        << QByteArray("/api/machines/Mill/programs/caf%E9.NUM/history/20261215-101500")
        << K::Version << "Mill" << FileName::decode("caf\xe9.NUM") << false;
    QTest::newRow("a restore")
        << QByteArray("/api/machines/Mill/programs/O1.NUM/history/20261215-101500/restore")
        << K::Restore << "Mill"
        << "O1.NUM" << false;
    QTest::newRow("a comparison") << QByteArray("/api/machines/Mill/programs/O1.NUM/compare")
                                  << K::Compare << "Mill"
                                  << "O1.NUM" << false;
    // The same name rules hold below a program, so a history route marks ".." just as the program
    // route does.
    QTest::newRow("a history's bad name")
        << QByteArray("/api/machines/Mill/programs/%2E%2E/history") << K::History << "Mill"
        << ".." << true;
    // An empty version segment, or any segment after a version other than restore, gives NotFound
    // with empty machine and file.
    QTest::newRow("no version") << QByteArray("/api/machines/Mill/programs/O1.NUM/history/")
                                << K::NotFound << QString() << QString() << false;
    QTest::newRow("something else below a version")
        << QByteArray("/api/machines/Mill/programs/O1.NUM/history/current/other") << K::NotFound
        << QString() << QString() << false;
    // The path must begin with a slash and hold no empty segment and no trailing slash; each of
    // these rows is NotFound.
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

    // routeWebRequest works on the raw path bytes, so the decoding checked above happens inside
    // it.
    const WebRoute route = routeWebRequest(path);
    QCOMPARE(route.kind, kind);
    QCOMPARE(route.machine, machine);
    QCOMPARE(route.file, file);
    QCOMPARE(!route.badName.isEmpty(), badName);
    // Ties the two together: a found route always lists at least one method, and NotFound lists
    // none.
    QCOMPARE(route.methods.isEmpty(), kind == WebRouteKind::NotFound);
}

void TestWebRoute::heads_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // A status of 0 means Incomplete, 200 means Fine, and any other number is the status of a
    // refusal. A length of -1 means no Content-Length and is compared through value_or(-1).
    QTest::addColumn<int>("status");    // 0: incomplete, 200: fine
    QTest::addColumn<qint64>("length"); // -1: none stated

    const QByteArray put = "PUT /x HTTP/1.1\r\nHost: h\r\n";
    QTest::newRow("a small body") << put + "Content-Length: 3\r\n\r\nabc" << 200 << qint64(3);
    QTest::newRow("no body") << QByteArray("GET / HTTP/1.1\r\nHost: h\r\n\r\n") << 200
                             << qint64(-1);
    // 67108864 is 64 × 1024 × 1024. It is accepted while one byte more gets 413, so the limit is
    // inclusive. The lower-case header name in the next row is still recognised.
    QTest::newRow("64 MB exactly") << put + "Content-Length: 67108864\r\n\r\n"
                                   << 200 << qint64(67108864);
    QTest::newRow("one byte more") << put + "content-length: 67108865\r\n\r\n" << 413 << qint64(-1);
    // The head ends at CR LF CR LF. With the last LF not in yet the verdict is Incomplete, meaning
    // more bytes are needed, not a refusal.
    QTest::newRow("the blank line not in yet")
        << put + "Content-Length: 3\r\n\r" << 0 << qint64(-1);
    // A chunked body gets 411, so every accepted body has a length stated up front.
    QTest::newRow("chunked") << put + "Transfer-Encoding: chunked\r\n\r\n" << 411 << qint64(-1);
    // Only plain digits count as a length. A sign, a minus, a list, or a second Content-Length
    // (even with the same value) each give 400.
    QTest::newRow("a sign") << put + "Content-Length: +3\r\n\r\nabc" << 400 << qint64(-1);
    QTest::newRow("below 0") << put + "Content-Length: -1\r\n\r\n" << 400 << qint64(-1);
    QTest::newRow("a list") << put + "Content-Length: 3, 3\r\n\r\nabc" << 400 << qint64(-1);
    QTest::newRow("given twice, the same") << put + "Content-Length: 3\r\nContent-Length: 3\r\n\r\n"
                                           << 400 << qint64(-1);
    QTest::newRow("given twice, different")
        << put + "Content-Length: 1\r\ncontent-length: 2\r\n\r\n"
        << 400 << qint64(-1);
    // Folded lines, a CR or LF alone, and a blank before the colon are each refused with 400.
    QTest::newRow("a folded line")
        << put + "Content-Length: 3\r\nX-A: 1\r\n 2\r\n\r\nabc" << 400 << qint64(-1);
    QTest::newRow("a folded length")
        << put + "Content-Length:\r\n\t3\r\n\r\nabc" << 400 << qint64(-1);
    QTest::newRow("a bare CR") << put + "X-A: 1\rContent-Length: 3\r\n\r\nabc" << 400 << qint64(-1);
    QTest::newRow("a bare LF") << QByteArray("GET / HTTP/1.1\nHost: h\n\n") << 400 << qint64(-1);
    QTest::newRow("a blank before the colon")
        << put + "Content-Length : 3\r\n\r\nabc" << 400 << qint64(-1);
    // Only HTTP/1 request lines are accepted.
    QTest::newRow("not HTTP/1") << QByteArray("GET / HTTP/2.0\r\n\r\n") << 400 << qint64(-1);
    // A body that looks like a head is a body: only the head is read.
    QTest::newRow("a body holding a head")
        << put + "Content-Length: 47\r\n\r\nGET / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n"
        << 200 << qint64(47);
    // A head with no blank line within WebHead::kMaxHead bytes gets 431 rather than Incomplete,
    // which bounds how much is buffered while waiting for a head.
    QTest::newRow("a head that does not end")
        << put + QByteArray(WebHead::kMaxHead, 'x') << 431 << qint64(-1);
}

// A head is read strictly: what a proxy and the HTTP library could read differently is refused,
// and a body's length is had only from one plain Content-Length.
void TestWebRoute::heads()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(qint64, length);

    // For Fine, v.size is the head's length including its closing CR LF CR LF. For example, in "a
    // small body" it stops just before "abc", so the four bytes before v.size must be that ending.
    const WebHeadVerdict v = WebHead::check(bytes);
    if (status == 0) {
        QCOMPARE(v.kind, WebHeadVerdict::Kind::Incomplete);
        return;
    }
    if (status == 200) {
        QCOMPARE(v.kind, WebHeadVerdict::Kind::Fine);
        QCOMPARE(v.contentLength.value_or(-1), length);
        QCOMPARE(bytes.mid(v.size - 4, 4), QByteArray("\r\n\r\n"));
        return;
    }
    // Any other status must be a refusal carrying that status and a non-empty reason.
    QCOMPARE(v.kind, WebHeadVerdict::Kind::Refused);
    QCOMPARE(v.status, status);
    QVERIFY(!v.reason.isEmpty());
}

// The token matches only itself, not a prefix of it nor a longer text.
void TestWebRoute::tokens()
{
    // Only the whole text in the same case matches. A prefix, a trailing blank, a change of case
    // and an empty token are all refused.
    QVERIFY(sameToken("s3cret", "s3cret"));
    QVERIFY(!sameToken("s3cre", "s3cret"));
    QVERIFY(!sameToken("s3cret ", "s3cret"));
    QVERIFY(!sameToken("S3cret", "s3cret"));
    QVERIFY(!sameToken({}, "s3cret"));
}

QTEST_GUILESS_MAIN(TestWebRoute)
#include "tst_webroute.moc"
