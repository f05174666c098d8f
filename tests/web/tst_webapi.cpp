#include "serve/ProgramJournal.h"
#include "support/HttpCall.h"
#include "support/ServeProcess.h"
#include "support/SimProcess.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>

// The web view's API end to end: `dorvane serve --web` as its own process, each machine a
// `dorvane sim` on loopback, and an HTTP client.
class TestWebApi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void machinesAndLog();
    void refusals_data();
    void refusals();
    void changesOffWithoutToken();
    void bodyRefusedAtItsHead_data();
    void bodyRefusedAtItsHead();
    void programsListAndDownload();
    void uploadThenRequestFromTheControl();
    void sendReachesTheControl_data();
    void sendReachesTheControl();
    void busyMachineRefusesASend();
    void heldBodyRefusedAtItsHead();
    void idleHeadClosed();
    void ambiguousHeadsRefused_data();
    void ambiguousHeadsRefused();
    void uploadWithoutLengthWritesNothing();
    void uploadCutByAKillIsKept();
    void reservedNamesRefused_data();
    void reservedNamesRefused();
    void wrongHostRefused_data();
    void wrongHostRefused();
    void wrongTokensLimited();
    void clientsOverTheLimitRefused();
    void continueAnsweredAtOnce();
    void handlesKeptForTheMachines();
    void historyVersionsAndComparison();
    void restoreNeedsTheToken();
    void tooDifferentToShow();
    void historyOfANameThatIsNotUtf8();
    void changedAtTheMachineMarkedUntilCompared();

private:
    QString section(const QString &name, const QString &port, const QString &folder) const;
    void writeConfig(const QString &sections, const QString &token = QStringLiteral("s3cret"));
    // One machine "Mill" on a sim that sends nothing and stores what it gets in control/, the
    // server with the web view on.
    bool serveMill(const QStringList &simOptions = {},
                   const QString &token = QStringLiteral("s3cret"));
    HttpAnswer call(const QByteArray &method, const QString &path, const QByteArray &body = {},
                    const QByteArray &token = {},
                    const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        return httpCall(method, m_server->url() + path, body, token, {}, headers);
    }
    // Two uploads of O5000.NUM (old, then current) to the server started with serveMill();
    // the older one's version id, empty when they did not go in.
    QString uploadTwoVersions(const QByteArray &old, const QByteArray &current);

    // A connection to the web view with bytes sent on it.
    std::unique_ptr<QTcpSocket> connectAndSend(const QByteArray &bytes);
    // What came back on socket until the server closed it, or until it held text.
    static QByteArray readUntil(QTcpSocket &socket, const QByteArray &text = {});
    // bytes on a connection of their own, and everything that came back until it was closed.
    QByteArray exchange(const QByteArray &bytes);
    QByteArray hostLine() const
    {
        return "Host: " + QUrl(m_server->url()).authority().toLatin1() + "\r\n";
    }

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<ServeProcess> m_server;
    QString m_config;
    QString m_serveExtra; // more lines of [Serve]
    QString m_folder;
    QString m_control;
};

namespace {

const QByteArray kToken = "s3cret";
const QByteArray kProgram = "%\r\nO1234 (SHAFT)\r\nN10 G0 X0 Z2\r\nN20 G1 Z-30 F0.2\r\n"
                            "N30 G0 X50\r\nN40 M30\r\n%\r\n";

// Every file under dir with its content, hidden ones and subfolders' too.
QMap<QString, QByteArray> tree(const QString &dir)
{
    QMap<QString, QByteArray> all;
    const QDir d(dir);
    for (const QString &name : d.entryList(QDir::Files | QDir::Hidden, QDir::Name))
        all.insert(name, content(d.filePath(name)));
    for (const QString &sub : d.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QMap<QString, QByteArray> inner = tree(d.filePath(sub));
        for (auto it = inner.cbegin(); it != inner.cend(); ++it)
            all.insert(sub + '/' + it.key(), it.value());
    }
    return all;
}

QJsonObject machineNamed(const QJsonDocument &list, const QString &name)
{
    for (const QJsonValue &v : list.array()) {
        if (v.toObject().value("name").toString() == name)
            return v.toObject();
    }
    return {};
}

} // namespace

void TestWebApi::init()
{
    m_server.reset();
    m_sim.reset();
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    m_config = m_home->filePath("serve.ini");
    m_folder = m_home->filePath("mill");
    m_control = m_home->filePath("control");
    QVERIFY(QDir().mkpath(m_folder));
    m_server = std::make_unique<ServeProcess>();
    m_serveExtra.clear();
}

QString TestWebApi::section(const QString &name, const QString &port, const QString &folder) const
{
    return QStringLiteral("[Machine %1]\nPort=%2\nSettings=115200,8,N,1\nFolder=%3\n")
        .arg(name, port, folder);
}

void TestWebApi::writeConfig(const QString &sections, const QString &token)
{
    QString serve =
        QStringLiteral("[Serve]\nLog=%1\n").arg(m_home->filePath("serve.log")) + m_serveExtra;
    if (!token.isEmpty())
        serve += QStringLiteral("WebToken=%1\n").arg(token);
    put(m_config, (serve + sections).toUtf8());
}

std::unique_ptr<QTcpSocket> TestWebApi::connectAndSend(const QByteArray &bytes)
{
    const QUrl url(m_server->url());
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(url.host(), quint16(url.port()));
    if (!socket->waitForConnected(ServeProcess::kWaitMs))
        return nullptr;
    socket->write(bytes);
    if (!bytes.isEmpty() && !socket->waitForBytesWritten(ServeProcess::kWaitMs))
        return nullptr;
    return socket;
}

QByteArray TestWebApi::readUntil(QTcpSocket &socket, const QByteArray &text)
{
    QByteArray answer = socket.readAll();
    while ((text.isEmpty() || !answer.contains(text)) &&
           socket.state() == QAbstractSocket::ConnectedState &&
           socket.waitForReadyRead(ServeProcess::kWaitMs))
        answer += socket.readAll();
    return answer + socket.readAll();
}

QByteArray TestWebApi::exchange(const QByteArray &bytes)
{
    const std::unique_ptr<QTcpSocket> socket = connectAndSend(bytes);
    return socket ? readUntil(*socket) : QByteArray();
}

bool TestWebApi::serveMill(const QStringList &simOptions, const QString &token)
{
    const QString nothing = m_home->filePath("nothing.bin");
    put(nothing, {});
    m_sim = std::make_unique<SimProcess>(
        m_home->path(),
        QStringList{"--send-file", nothing, "--receive-dir", m_control} + simOptions);
    if (!m_sim->isUp()) {
        qWarning("%s", m_sim->failure());
        return false;
    }
    writeConfig(section("Mill", m_sim->url(), m_folder), token);
    if (!m_server->startWeb(m_home->path(), m_config))
        return false;
    // Listening once its port is open and its reception file is had.
    QDeadlineTimer deadline(ServeProcess::kWaitMs);
    while (!deadline.hasExpired()) {
        const QJsonObject mill = machineNamed(call("GET", "/api/machines").json(), "Mill");
        if (mill.value("state").toString() == QLatin1String("listening"))
            return true;
        QTest::qWait(20);
    }
    return false;
}

// The machines with their state, the port problem of one that is down, the last transfer of
// one that received a program; the log newest first, by machine, as many lines as asked.
void TestWebApi::machinesAndLog()
{
    put(m_home->filePath("p.nc"), kProgram);
    SimProcess lathe(m_home->path(), {"--program", m_home->filePath("p.nc")});
    QVERIFY2(lathe.isUp(), lathe.failure());
    QString deadUrl;
    {
        SimProcess probe(m_home->path(), {});
        QVERIFY2(probe.isUp(), probe.failure());
        deadUrl = probe.url();
    }
    writeConfig(section("Lathe", lathe.url(), m_folder) +
                section("Down", deadUrl, m_home->filePath("down")));
    QVERIFY(QDir().mkpath(m_home->filePath("down")));
    QVERIFY(m_server->startWeb(m_home->path(), m_config));
    QVERIFY2(m_server->said("\tLathe\treceived\t"), m_server->output().constData());
    QVERIFY2(m_server->said("\tDown\terror\t"), m_server->output().constData());

    HttpAnswer answer = call("GET", "/api/machines");
    QCOMPARE(answer.status, 200);
    QVERIFY(answer.contentType.startsWith("application/json"));
    QCOMPARE(answer.json().array().size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(
        machineNamed(call("GET", "/api/machines").json(), "Lathe").value("state").toString(),
        QString("listening"), ServeProcess::kWaitMs);
    answer = call("GET", "/api/machines");
    const QJsonObject lathe1 = machineNamed(answer.json(), "Lathe");
    QCOMPARE(lathe1.value("port").toString(), lathe.url());
    const QJsonObject last = lathe1.value("last").toObject();
    QCOMPARE(last.value("direction").toString(), QString("received"));
    QCOMPARE(last.value("file").toString(), m_folder + "/O1234.NUM");
    QCOMPARE(last.value("bytes").toInteger(), qint64(kProgram.size()));
    QCOMPARE(last.value("result").toString(), QString("stored"));
    QVERIFY(QDateTime::fromString(last.value("time").toString(), Qt::ISODate).isValid());
    const QJsonObject down = machineNamed(answer.json(), "Down");
    QCOMPARE(down.value("state").toString(), QString("down"));
    QVERIFY2(down.value("detail").toString().contains("cannot be opened"),
             qPrintable(down.value("detail").toString()));
    QVERIFY(down.value("last").isNull());
    QCOMPARE(down.value("bytes").toInteger(), 0);

    answer = call("GET", "/api/log");
    QCOMPARE(answer.status, 200);
    const QJsonArray all = answer.json().array();
    QVERIFY(all.size() >= 2);
    for (const QJsonValue &row : all) {
        const QJsonObject o = row.toObject();
        QCOMPARE(o.keys(), QStringList({"bytes", "direction", "file", "machine", "result",
                                        "seconds", "time"}));
    }
    for (qsizetype i = 1; i < all.size(); ++i)
        QVERIFY(all[i - 1].toObject().value("time").toString() >=
                all[i].toObject().value("time").toString());
    const QJsonArray downOnly = call("GET", "/api/log?machine=down").json().array();
    QVERIFY(!downOnly.isEmpty());
    for (const QJsonValue &row : downOnly) {
        QCOMPARE(row.toObject().value("machine").toString(), QString("Down"));
        QCOMPARE(row.toObject().value("direction").toString(), QString("error"));
    }
    const QJsonArray one = call("GET", "/api/log?machine=Lathe&limit=1").json().array();
    QCOMPARE(one.size(), 1);
    QCOMPARE(one[0].toObject().value("direction").toString(), QString("received"));
    QCOMPARE(one[0].toObject().value("bytes").toInteger(), qint64(kProgram.size()));
}

void TestWebApi::refusals_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<int>("status");

    const QString programs = "/api/machines/Mill/programs/";
    const QString send = "/api/machines/Mill/send";
    QTest::newRow("no such route")
        << QByteArray("GET") << "/api/nothing" << QByteArray() << QByteArray() << 404;
    QTest::newRow("no such machine") << QByteArray("GET") << "/api/machines/Nope/programs"
                                     << QByteArray() << QByteArray() << 404;
    QTest::newRow("no such program")
        << QByteArray("GET") << programs + "O9.NUM" << QByteArray() << QByteArray() << 404;
    QTest::newRow("a name leading out")
        << QByteArray("GET") << programs + "..%2Fsecret" << QByteArray() << QByteArray() << 400;
    QTest::newRow("a hidden name")
        << QByteArray("GET") << programs + ".hidden" << QByteArray() << QByteArray() << 400;
    QTest::newRow("a control character")
        << QByteArray("GET") << programs + "O1%0A.NUM" << QByteArray() << QByteArray() << 400;
    QTest::newRow("a link out of the folder")
        << QByteArray("GET") << programs + "LINK.NUM" << QByteArray() << QByteArray() << 404;
    QTest::newRow("log: limit 0") << QByteArray("GET") << "/api/log?limit=0" << QByteArray()
                                  << QByteArray() << 400;
    QTest::newRow("log: limit not a number")
        << QByteArray("GET") << "/api/log?limit=ten" << QByteArray() << QByteArray() << 400;
    QTest::newRow("log: no such machine")
        << QByteArray("GET") << "/api/log?machine=Nope" << QByteArray() << QByteArray() << 404;
    QTest::newRow("a method not taken")
        << QByteArray("DELETE") << programs + "O1000.NUM" << QByteArray() << kToken << 405;
    QTest::newRow("upload without the token")
        << QByteArray("PUT") << programs + "O2.NUM" << QByteArray("O2") << QByteArray() << 401;
    QTest::newRow("upload with a wrong token") << QByteArray("PUT") << programs + "O2.NUM"
                                               << QByteArray("O2") << QByteArray("s3crex") << 401;
    QTest::newRow("upload with a longer token") << QByteArray("PUT") << programs + "O2.NUM"
                                                << QByteArray("O2") << QByteArray("s3cret2") << 401;
    QTest::newRow("upload of a name leading out")
        << QByteArray("PUT") << programs + "..%2FO2.NUM" << QByteArray("O2") << kToken << 400;
    QTest::newRow("upload of a hidden name")
        << QByteArray("PUT") << programs + ".O2.NUM" << QByteArray("O2") << kToken << 400;
    QTest::newRow("upload to no such machine")
        << QByteArray("PUT") << "/api/machines/Nope/programs/O2.NUM" << QByteArray("O2") << kToken
        << 404;
    QTest::newRow("upload onto the backup folder")
        << QByteArray("PUT") << programs + "Backup" << QByteArray("O2") << kToken << 400;
    QTest::newRow("upload named as the backup folder, another case")
        << QByteArray("PUT") << programs + "bACKUP" << QByteArray("O2") << kToken << 400;
    QTest::newRow("upload named as the server's folder")
        << QByteArray("PUT") << programs + "Serve" << QByteArray("O2") << kToken << 400;
    QTest::newRow("upload onto a folder")
        << QByteArray("PUT") << programs + "sub" << QByteArray("O2") << kToken << 400;
    QTest::newRow("send without the token")
        << QByteArray("POST") << send << QByteArray(R"({"file":"O1000.NUM"})") << QByteArray()
        << 401;
    QTest::newRow("send: not JSON")
        << QByteArray("POST") << send << QByteArray("O1000.NUM") << kToken << 400;
    QTest::newRow("send: file not a text")
        << QByteArray("POST") << send << QByteArray(R"({"file":5})") << kToken << 400;
    QTest::newRow("send: a name leading out")
        << QByteArray("POST") << send << QByteArray(R"({"file":"../secret"})") << kToken << 400;
    QTest::newRow("send: no such program")
        << QByteArray("POST") << send << QByteArray(R"({"file":"O9.NUM"})") << kToken << 404;
    QTest::newRow("send: a block below 0")
        << QByteArray("POST") << send << QByteArray(R"({"file":"O1000.NUM","fromBlock":-1})")
        << kToken << 400;
    QTest::newRow("send: a block not a number")
        << QByteArray("POST") << send << QByteArray(R"({"file":"O1000.NUM","fromBlock":"N30"})")
        << kToken << 400;
    QTest::newRow("send: a block that does not occur")
        << QByteArray("POST") << send << QByteArray(R"({"file":"O1000.NUM","fromBlock":99})")
        << kToken << 400;
    QTest::newRow("send to no such machine")
        << QByteArray("POST") << "/api/machines/Nope/send" << QByteArray(R"({"file":"O1000.NUM"})")
        << kToken << 404;
}

// Each refusal is its status with a JSON error, and changes nothing in the machine's folder nor
// at the control.
void TestWebApi::refusals()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, token);
    QFETCH(int, status);

    put(m_folder + "/O1000.NUM", "%\r\nO1000\r\nN10 G0 X0\r\nN20 M30\r\n%\r\n");
    put(m_folder + "/.hidden", "(HALF A COPY)");
    QVERIFY(QDir().mkpath(m_folder + "/sub"));
    put(m_home->filePath("secret"), "(SECRET)");
    QVERIFY(QFile::link(m_home->filePath("secret"), m_folder + "/LINK.NUM"));
    QVERIFY(serveMill());
    const QMap<QString, QByteArray> before = tree(m_home->filePath("mill"));

    const HttpAnswer answer = call(method, path, body, token);
    QCOMPARE(answer.status, status);
    QVERIFY(answer.contentType.startsWith("application/json"));
    QVERIFY2(!answer.error().isEmpty(), answer.body.constData());
    QVERIFY2(!answer.body.contains(kToken), answer.body.constData());
    QCOMPARE(tree(m_home->filePath("mill")), before);
    QVERIFY(!QFile::exists(m_home->filePath("O2.NUM")));
    QCOMPARE(allFilesIn(m_control), QByteArray());
    QVERIFY2(!m_server->output().contains(kToken), m_server->output().constData());
    QVERIFY(!content(m_home->filePath("serve.log")).contains(kToken));
}

// Without a WebToken in the configuration every change is refused, whatever is given; looking
// is allowed, the page too.
void TestWebApi::changesOffWithoutToken()
{
    put(m_folder + "/O1000.NUM", "%\r\nO1000\r\nM30\r\n%\r\n");
    QVERIFY(serveMill({}, QString()));
    QVERIFY(m_server->output().contains("read only"));
    QCOMPARE(call("GET", "/api/machines/Mill/programs").status, 200);
    // The page and its files, all the server's own.
    const HttpAnswer page = call("GET", "/");
    QCOMPARE(page.status, 200);
    QVERIFY(page.contentType.startsWith("text/html"));
    QVERIFY2(page.body.contains("<html lang=\"en\">"), page.body.constData());
    for (const char *file : {"/app.js", "/app.css"}) {
        const HttpAnswer asset = call("GET", file);
        QCOMPARE(asset.status, 200);
        QVERIFY(!asset.body.isEmpty());
    }
    QCOMPARE(call("PUT", "/api/machines/Mill/programs/O2.NUM", "O2", "").status, 403);
    QCOMPARE(call("PUT", "/api/machines/Mill/programs/O2.NUM", "O2", "anything").status, 403);
    QCOMPARE(call("POST", "/api/machines/Mill/send", R"({"file":"O1000.NUM"})", "x").status, 403);
    QVERIFY(!QFile::exists(m_folder + "/O2.NUM"));
}

void TestWebApi::bodyRefusedAtItsHead_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("status");

    const QByteArray start = "PUT /api/machines/Mill/programs/O2.NUM HTTP/1.1\r\nHost: x\r\n"
                             "Authorization: Bearer s3cret\r\n";
    QTest::newRow("a body over 64 MB") << start + "Content-Length: 67108865\r\n\r\n"
                                       << QByteArray("413");
    QTest::newRow("a body without a length") << start + "Transfer-Encoding: chunked\r\n\r\n"
                                             << QByteArray("411");
    QTest::newRow("a length that is not one") << start + "Content-Length: 12x\r\n\r\n"
                                              << QByteArray("400");
}

// A body the view will not take is refused as soon as the request's head is in, before any of
// it is sent; nothing is stored.
void TestWebApi::bodyRefusedAtItsHead()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, status);

    QVERIFY(serveMill());
    const QUrl url(m_server->url());
    QTcpSocket socket;
    socket.connectToHost(url.host(), quint16(url.port()));
    QVERIFY(socket.waitForConnected(ServeProcess::kWaitMs));
    socket.write(head);
    QVERIFY(socket.waitForBytesWritten(ServeProcess::kWaitMs));
    QByteArray answer;
    while (!answer.contains("\r\n\r\n") && socket.waitForReadyRead(ServeProcess::kWaitMs))
        answer += socket.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 " + status), answer.constData());
    QVERIFY2(answer.contains("application/json"), answer.constData());
    QVERIFY(!QFile::exists(m_folder + "/O2.NUM"));
    // The server goes on.
    QCOMPARE(call("GET", "/api/machines").status, 200);
}

// The programs of a machine's folder: regular files only, hidden ones left out, with size and
// time; each downloads byte for byte by its ref, a name that is not UTF-8 too.
void TestWebApi::programsListAndDownload()
{
    const QByteArray first = "%\nO1000\nN10 G0 X0\nM30\n%\n";
    const QByteArray second("O7 \x00\xff binary\r\n", 14);
    put(m_folder + "/O1000.NUM", first);
    put(m_folder + "/.O1000.NUM.part", "half");
    QVERIFY(QDir().mkpath(m_folder + "/sub"));
    const QByteArray latin1Name = QFile::encodeName(m_folder) + "/caf\xe9.NUM";
    const int fd = ::open(latin1Name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    // QTemporaryDir cannot remove a name that is not UTF-8.
    const auto removeIt = qScopeGuard([&latin1Name] { ::unlink(latin1Name.constData()); });
    QCOMPARE(::write(fd, second.constData(), size_t(second.size())), ssize_t(second.size()));
    QCOMPARE(::close(fd), 0);
    QVERIFY(serveMill());

    const HttpAnswer answer = call("GET", "/api/machines/mill/programs");
    QCOMPARE(answer.status, 200);
    const QJsonArray list = answer.json().array();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].toObject().value("name").toString(), QString("O1000.NUM"));
    QCOMPARE(list[0].toObject().value("size").toInteger(), qint64(first.size()));
    QVERIFY(QDateTime::fromString(list[0].toObject().value("modified").toString(), Qt::ISODate)
                .isValid());
    QCOMPARE(list[1].toObject().value("name").toString(), QString::fromUtf8("caf\uFFFD.NUM"));
    QCOMPARE(list[1].toObject().value("size").toInteger(), qint64(second.size()));

    const QList<QByteArray> contents{first, second};
    for (qsizetype i = 0; i < 2; ++i) {
        const QString ref = list[i].toObject().value("ref").toString();
        const HttpAnswer program = call("GET", "/api/machines/Mill/programs/" + ref);
        QCOMPARE(program.status, 200);
        QCOMPARE(program.body, contents[i]);
    }
}

// An upload is stored in the machine's folder, an older program of its name moved to Backup/
// first; the control asks for it and gets it byte for byte, with the footer.
void TestWebApi::uploadThenRequestFromTheControl()
{
    QString listen;
    QString url;
    {
        SimProcess probe(m_home->path(), {});
        QVERIFY2(probe.isUp(), probe.failure());
        url = probe.url();
        listen = url.mid(QStringLiteral("rfc2217://").size());
    }
    writeConfig(section("Mill", url, m_folder));
    QVERIFY(m_server->startWeb(m_home->path(), m_config));

    const QByteArray old = "%\r\nO5000 (OLD)\r\nM30\r\n%\r\n";
    const QByteArray program = "%\r\nO5000 (FROM THE OFFICE)\r\nN10 G0 X1\r\nN20 M30\r\n%\r\n";
    const QString path = "/api/machines/Mill/programs/O5000.NUM";
    HttpAnswer answer = call("PUT", path, old, kToken);
    QCOMPARE(answer.status, 201);
    QCOMPARE(content(m_folder + "/O5000.NUM"), old);
    answer = call("PUT", path, program, kToken);
    QCOMPARE(answer.status, 201);
    QCOMPARE(content(m_folder + "/O5000.NUM"), program);
    const QStringList backups = QDir(m_folder + "/Backup").entryList({"O5000.NUM.*"}, QDir::Files);
    QCOMPARE(backups.size(), 1);
    const QList<JournalEntry> journal = readJournal(m_folder);
    QCOMPARE(journal.size(), 2);
    QVERIFY2(journal[1].source.startsWith("uploaded from "), qPrintable(journal[1].source));
    QCOMPARE(answer.json().object().value("backup").toString(), backups[0]);
    QCOMPARE(content(m_folder + "/Backup/" + backups[0]), old);
    QCOMPARE(QDir(m_folder).entryList(QDir::Files | QDir::Hidden), QStringList{"O5000.NUM"});
    QCOMPARE(QDir(m_home->filePath("Serve")).entryList(QDir::Files | QDir::Hidden), QStringList());

    put(m_home->filePath("ask.nc"), "(LOAD O5000)\r\n");
    SimProcess control(m_home->path(),
                       {"--program", m_home->filePath("ask.nc"), "--receive-dir", m_control},
                       listen);
    QVERIFY2(control.isUp(), control.failure());
    QTRY_COMPARE_WITH_TIMEOUT(allFilesIn(m_control), program + "\x13", ServeProcess::kWaitMs);
}

void TestWebApi::sendReachesTheControl_data()
{
    QTest::addColumn<QByteArray>("name"); // the program file's name, its bytes
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArray>("logged");

    QTest::newRow("the whole program") << QByteArray("O1234.NUM")
                                       << QByteArray(R"({"file":"O1234.NUM"})") << kProgram + "\x13"
                                       << QByteArray("\tMill\trequest\tO1234.NUM\t");
    QTest::newRow("by its ref") << QByteArray("O1234.NUM") << QByteArray(R"({"ref":"O1234.NUM"})")
                                << kProgram + "\x13" << QByteArray("\tMill\trequest\tO1234.NUM\t");
    // Latin-1, as an old PC named it: found by its bytes.
    QTest::newRow("by its ref, a name that is not UTF-8")
        << QByteArray("O1234 R\xe9vision.NUM") << QByteArray(R"({"ref":"O1234%20R%E9vision.NUM"})")
        << kProgram + "\x13" << QByteArray("\tMill\trequest\tO1234 R?vision.NUM\t");
    QTest::newRow("from a block") << QByteArray("O1234.NUM")
                                  << QByteArray(R"({"file":"O1234.NUM","fromBlock":30})")
                                  << QByteArray(
                                         "%\r\nO1234 (SHAFT)\r\nN30 G0 X50\r\nN40 M30\r\n%\r\n\x13")
                                  << QByteArray("\tMill\trequest\tO1234.NUM N30\t");
}

// A send asked for in the web view goes out once the machine listens, with the window's send
// rules and the footer, byte for byte at the control, and is logged as a request.
void TestWebApi::sendReachesTheControl()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, logged);

    // By its bytes (Qt's own names lose what is not UTF-8), and removed so, too.
    const QByteArray path = QFile::encodeName(m_folder) + '/' + name;
    const auto removeIt = qScopeGuard([&path] { ::unlink(path.constData()); });
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, kProgram.constData(), size_t(kProgram.size())), ssize_t(kProgram.size()));
    QCOMPARE(::close(fd), 0);
    QVERIFY(serveMill());
    const HttpAnswer answer = call("POST", "/api/machines/Mill/send", body, kToken);
    QCOMPARE(answer.status, 202);
    QTRY_COMPARE_WITH_TIMEOUT(allFilesIn(m_control), expected, ServeProcess::kWaitMs);
    QVERIFY2(m_server->said("\tMill\tsent\t"), m_server->output().constData());
    const QByteArray log = content(m_home->filePath("serve.log"));
    QVERIFY2(log.contains(logged), log.constData());
    QVERIFY2(log.contains("web view (127.0.0.1)"), log.constData());
    QTRY_COMPARE_WITH_TIMEOUT(machineNamed(call("GET", "/api/machines").json(), "Mill")
                                  .value("last")
                                  .toObject()
                                  .value("direction")
                                  .toString(),
                              QString("sent"), ServeProcess::kWaitMs);
    // The machine listens again: a program punched now is received as ever.
    QCOMPARE(machineNamed(call("GET", "/api/machines").json(), "Mill").value("state").toString(),
             QString("listening"));
}

// While a send is under way (the control holds CTS off) the machine is sending, with the file
// named, and a second send is refused.
void TestWebApi::busyMachineRefusesASend()
{
    put(m_folder + "/O1234.NUM", kProgram);
    QVERIFY(serveMill({"--cts-off"}));
    QCOMPARE(call("POST", "/api/machines/Mill/send", R"({"file":"O1234.NUM"})", kToken).status,
             202);
    QTRY_COMPARE_WITH_TIMEOUT(
        machineNamed(call("GET", "/api/machines").json(), "Mill").value("state").toString(),
        QString("sending"), ServeProcess::kWaitMs);
    const QJsonObject mill = machineNamed(call("GET", "/api/machines").json(), "Mill");
    QCOMPARE(mill.value("detail").toString(), QString("O1234.NUM"));
    const HttpAnswer second =
        call("POST", "/api/machines/Mill/send", R"({"file":"O1234.NUM"})", kToken);
    QCOMPARE(second.status, 409);
    QVERIFY2(second.error().contains("sending"), second.body.constData());
}

// An upload without the token whose body is held back is refused as soon as its head is in: the
// server answers at once, reads none of the body and keeps none of it.
void TestWebApi::heldBodyRefusedAtItsHead()
{
    QVERIFY(serveMill());
    const std::unique_ptr<QTcpSocket> socket =
        connectAndSend("PUT /api/machines/Mill/programs/O2.NUM HTTP/1.1\r\n" + hostLine() +
                       "Content-Length: 67108864\r\n\r\n" + QByteArray(4096, 'x'));
    QVERIFY(socket);
    const QByteArray answer = readUntil(*socket, "\r\n\r\n");
    QVERIFY2(answer.startsWith("HTTP/1.1 401"), answer.constData());
    QVERIFY(!QFile::exists(m_folder + "/O2.NUM"));
    QCOMPARE(QDir(m_home->filePath("Serve")).entryList({".Upload-*"}, QDir::Files | QDir::Hidden),
             QStringList());
}

// A head that does not come whole within WebHeadSeconds closes its connection.
void TestWebApi::idleHeadClosed()
{
    m_serveExtra = "WebHeadSeconds=1\n";
    QVERIFY(serveMill());
    const std::unique_ptr<QTcpSocket> socket =
        connectAndSend("GET /api/machines HTTP/1.1\r\n" + hostLine());
    QVERIFY(socket);
    QVERIFY(socket->state() == QAbstractSocket::ConnectedState);
    const QByteArray answer = readUntil(*socket);
    QCOMPARE(answer, QByteArray());
    QVERIFY(socket->state() != QAbstractSocket::ConnectedState);
    // The server goes on.
    QCOMPARE(call("GET", "/api/machines").status, 200);
}

void TestWebApi::ambiguousHeadsRefused_data()
{
    QTest::addColumn<QByteArray>("head");

    const QByteArray start = "PUT /api/machines/Mill/programs/O2.NUM HTTP/1.1\r\n"
                             "Authorization: Bearer s3cret\r\n";
    QTest::newRow("a folded line") << start + "X-Note: a\r\n b\r\nContent-Length: 2\r\n\r\nO2";
    QTest::newRow("a folded length") << start + "Content-Length:\r\n 2\r\n\r\nO2";
    QTest::newRow("a bare CR") << start + "X-Note: a\rContent-Length: 2\r\n\r\nO2";
    QTest::newRow("the length twice") << start + "Content-Length: 2\r\nContent-Length: 2\r\n\r\nO2";
    QTest::newRow("a signed length") << start + "Content-Length: +2\r\n\r\nO2";
}

// A head that the server and a proxy in front of it could read differently is refused with 400,
// its body unread and nothing stored.
void TestWebApi::ambiguousHeadsRefused()
{
    QFETCH(QByteArray, head);

    QVERIFY(serveMill());
    const QByteArray answer =
        exchange(head.replace("\r\nAuthorization", "\r\n" + hostLine() + "Authorization"));
    QVERIFY2(answer.startsWith("HTTP/1.1 400"), answer.constData());
    QVERIFY2(answer.contains("application/json"), answer.constData());
    QVERIFY(!QFile::exists(m_folder + "/O2.NUM"));
    QCOMPARE(call("GET", "/api/machines").status, 200);
}

// An upload without a Content-Length is refused with 411 and writes nothing, an empty one onto a
// program with 400: the program stays as it was.
void TestWebApi::uploadWithoutLengthWritesNothing()
{
    const QByteArray program = "%\r\nO1000\r\nM30\r\n%\r\n";
    put(m_folder + "/O1000.NUM", program);
    QVERIFY(serveMill());
    const QByteArray head = "PUT /api/machines/Mill/programs/O1000.NUM HTTP/1.1\r\n" + hostLine() +
                            "Authorization: Bearer s3cret\r\n";
    QByteArray answer = exchange(head + "\r\n");
    QVERIFY2(answer.startsWith("HTTP/1.1 411"), answer.constData());
    answer = exchange(head + "Content-Length: 0\r\n\r\n");
    QVERIFY2(answer.startsWith("HTTP/1.1 400"), answer.constData());
    QCOMPARE(content(m_folder + "/O1000.NUM"), program);
    QVERIFY(!QDir(m_folder + "/Backup").exists());
    // A new program may be empty.
    answer = exchange("PUT /api/machines/Mill/programs/O7.NUM HTTP/1.1\r\n" + hostLine() +
                      "Authorization: Bearer s3cret\r\nContent-Length: 0\r\n\r\n");
    QVERIFY2(answer.startsWith("HTTP/1.1 201"), answer.constData());
    QCOMPARE(content(m_folder + "/O7.NUM"), QByteArray());
}

// The server is killed (SIGKILL) while an upload comes in: nothing of it is stored. Where the
// system gives no unnamed temporary files the staged upload is left in Serve/ under its hidden
// name: the next start, before the web view listens, keeps what it holds in a file the log
// names, and removes one that holds nothing.
void TestWebApi::uploadCutByAKillIsKept()
{
    QVERIFY(serveMill());
    const QByteArray body(64 * 1024, 'x');
    const std::unique_ptr<QTcpSocket> socket =
        connectAndSend("PUT /api/machines/Mill/programs/O2.NUM HTTP/1.1\r\n" + hostLine() +
                       "Authorization: Bearer s3cret\r\nContent-Length: 1048576\r\n\r\n" + body);
    QVERIFY(socket);
    QTest::qWait(200);
    m_server->process().kill();
    QVERIFY(m_server->process().waitForFinished(ServeProcess::kWaitMs));
    const QString serve = m_home->filePath("Serve");
    put(serve + "/.Upload-Ab12Cd", body);
    put(serve + "/.Upload-Ef34Gh", {});

    m_server = std::make_unique<ServeProcess>();
    QVERIFY(m_server->startWeb(m_home->path(), m_config));
    QCOMPARE(QDir(serve).entryList({".Upload-*"}, QDir::Files | QDir::Hidden), QStringList());
    const QStringList kept = QDir(serve).entryList({"Failed-*"}, QDir::Files);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(content(serve + '/' + kept[0]), body);
    const QByteArray log = content(m_home->filePath("serve.log"));
    QVERIFY2(log.contains("recovered after an unclean stop: kept in " + serve.toUtf8() + '/' +
                          kept[0].toUtf8()),
             log.constData());
    QVERIFY(!QFile::exists(m_folder + "/O2.NUM"));
}

void TestWebApi::reservedNamesRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("Backup") << "Backup";
    QTest::newRow("another case") << "BACKUP";
    QTest::newRow("the server's own") << "serve";
}

// The names the server keeps for itself are no program's, whatever their case: after such an
// upload was refused, a program stored over another still gets its backup.
void TestWebApi::reservedNamesRefused()
{
    QFETCH(QString, name);

    QVERIFY(serveMill());
    const HttpAnswer answer = call("PUT", "/api/machines/Mill/programs/" + name, "O2", kToken);
    QCOMPARE(answer.status, 400);
    QVERIFY2(answer.error().contains("keeps for itself"), answer.body.constData());
    QVERIFY(!QFileInfo::exists(m_folder + '/' + name));
    QCOMPARE(call("PUT", "/api/machines/Mill/programs/O3.NUM", "O3", kToken).status, 201);
    QCOMPARE(call("PUT", "/api/machines/Mill/programs/O3.NUM", "O3 NEW", kToken).status, 201);
    QCOMPARE(QDir(m_folder + "/Backup").entryList({"O3.NUM.*"}, QDir::Files).size(), 1);
}

void TestWebApi::wrongHostRefused_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("another site's name") << QByteArray("evil.example:8080") << QByteArray("421");
    QTest::newRow("none") << QByteArray() << QByteArray("400");
    QTest::newRow("localhost") << QByteArray("localhost:8080") << QByteArray("200");
    QTest::newRow("a name of WebHosts") << QByteArray("DNC.shop.lan") << QByteArray("200");
    QTest::newRow("the address") << QByteArray("127.0.0.1") << QByteArray("200");
}

// The view answers only for its own names: a page of another site that had its name lead to
// the view's address (DNS rebinding) reads nothing.
void TestWebApi::wrongHostRefused()
{
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, status);

    m_serveExtra = "WebHosts=other.lan, dnc.shop.lan\n";
    QVERIFY(serveMill());
    const QByteArray answer =
        exchange("GET /api/machines HTTP/1.1\r\n" +
                 (host.isEmpty() ? QByteArray() : "Host: " + host + "\r\n") + "\r\n");
    QVERIFY2(answer.startsWith("HTTP/1.1 " + status), answer.constData());
    QCOMPARE(answer.contains("\"Mill\""), status == "200");
}

// After 10 wrong tokens from one address within a minute its changes get 429, the right token
// too; the failures are noted once with their count, the token never.
void TestWebApi::wrongTokensLimited()
{
    put(m_folder + "/O1000.NUM", "%\r\nO1000\r\nM30\r\n%\r\n");
    QVERIFY(serveMill());
    for (int i = 0; i < 10; ++i)
        QCOMPARE(call("POST", "/api/machines/Mill/send", R"({"file":"O1000.NUM"})",
                      "guess" + QByteArray::number(i))
                     .status,
                 401);
    const HttpAnswer answer =
        call("POST", "/api/machines/Mill/send", R"({"file":"O1000.NUM"})", kToken);
    QCOMPARE(answer.status, 429);
    QCOMPARE(call("GET", "/api/machines").status, 200);
    QVERIFY2(m_server->said("wrong or missing token from 127.0.0.1"),
             m_server->output().constData());
    QCOMPARE(m_server->output().count("wrong or missing token"), 1);
    QVERIFY(!m_server->output().contains("guess"));
    QCOMPARE(allFilesIn(m_control), QByteArray());
}

// Connections over WebClientsPerAddress are closed at accept, without an answer; the others are
// served, and a place that is freed is taken again.
void TestWebApi::clientsOverTheLimitRefused()
{
    m_serveExtra = "WebMaxClients=3\nWebClientsPerAddress=2\n";
    QVERIFY(serveMill());
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(connectAndSend("GET /api/machines HTTP/1.1\r\n"));
        QVERIFY(held.back());
    }
    QCOMPARE(exchange("GET /api/machines HTTP/1.1\r\n" + hostLine() + "\r\n"), QByteArray());
    held.front()->write(hostLine() + "\r\n");
    const QByteArray answer = readUntil(*held.front());
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
    held.erase(held.begin());
    // The place is free once the server has seen the connection end.
    QByteArray again;
    QDeadlineTimer deadline(ServeProcess::kWaitMs);
    while (!(again = exchange("GET /api/machines HTTP/1.1\r\n" + hostLine() + "\r\n"))
                .startsWith("HTTP/1.1 200") &&
           !deadline.hasExpired())
        QTest::qWait(20);
    QVERIFY2(again.startsWith("HTTP/1.1 200"), again.constData());
}

// A client that asks before it sends its body hears at once that it may, when the head is good;
// the body then stores.
void TestWebApi::continueAnsweredAtOnce()
{
    QVERIFY(serveMill());
    const std::unique_ptr<QTcpSocket> socket =
        connectAndSend("PUT /api/machines/Mill/programs/O2.NUM HTTP/1.1\r\n" + hostLine() +
                       "Authorization: Bearer s3cret\r\nContent-Length: 2\r\n"
                       "Expect: 100-continue\r\n\r\n");
    QVERIFY(socket);
    const QByteArray interim = readUntil(*socket, "\r\n\r\n");
    QVERIFY2(interim.startsWith("HTTP/1.1 100"), interim.constData());
    socket->write("O2");
    const QByteArray answer = readUntil(*socket);
    QVERIFY2(answer.contains("HTTP/1.1 201"), answer.constData());
    QCOMPARE(content(m_folder + "/O2.NUM"), QByteArray("O2"));
}

// With few file handles allowed, web connections that would take the ones kept for the machines
// are refused: a control that comes while the view is flooded is still served, its program
// stored.
void TestWebApi::handlesKeptForTheMachines()
{
    QString listen;
    QString url;
    {
        SimProcess probe(m_home->path(), {});
        QVERIFY2(probe.isUp(), probe.failure());
        url = probe.url();
        listen = url.mid(QStringLiteral("rfc2217://").size());
    }
    writeConfig(section("Mill", url, m_folder));
    m_server->process().setChildProcessModifier([] {
        const rlimit few{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &few);
    });
    QVERIFY(m_server->startWeb(m_home->path(), m_config));

    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 70; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QUrl(m_server->url()).host(), quint16(QUrl(m_server->url()).port()));
        QVERIFY(socket->waitForConnected(ServeProcess::kWaitMs));
        socket->write("GET /api/machines HTTP/1.1\r\n");
        flood.push_back(std::move(socket));
    }
    // Some were closed at once, without an answer.
    const auto refused = [&flood] {
        int n = 0;
        for (const auto &socket : flood) {
            socket->waitForReadyRead(0);
            n += socket->state() != QAbstractSocket::ConnectedState ? 1 : 0;
        }
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT(refused() > 0, ServeProcess::kWaitMs);

    put(m_home->filePath("p.nc"), kProgram);
    SimProcess control(m_home->path(), {"--program", m_home->filePath("p.nc")}, listen);
    QVERIFY2(control.isUp(), control.failure());
    QTRY_COMPARE_WITH_TIMEOUT(content(m_folder + "/O1234.NUM"), kProgram, ServeProcess::kWaitMs);
    QVERIFY2(!m_server->output().contains("Too many open files"), m_server->output().constData());
}

QTEST_GUILESS_MAIN(TestWebApi)
#include "tst_webapi.moc"

namespace {

const QByteArray kOld = "%\r\nO5000 (OLD)\r\nN10 G0 X0\r\nN20 G1 Z-12 F0.1\r\nN30 M30\r\n%\r\n";
const QByteArray kNew = "%\r\nO5000 (OLD)\r\nN10 G0 X0\r\nN20 G1 Z-14 F0.1\r\nN30 M30\r\n%\r\n";
const QString kHistory = QStringLiteral("/api/machines/Mill/programs/O5000.NUM/history");
const QString kCompare = QStringLiteral("/api/machines/Mill/programs/O5000.NUM/compare");

} // namespace

QString TestWebApi::uploadTwoVersions(const QByteArray &old, const QByteArray &current)
{
    const QString path = "/api/machines/Mill/programs/O5000.NUM";
    if (call("PUT", path, old, kToken).status != 201)
        return {};
    const HttpAnswer second = call("PUT", path, current, kToken);
    if (second.status != 201)
        return {};
    // "O5000.NUM.20261215-101500": the version's id is the stamp.
    return second.json().object().value("backup").toString().mid(QString("O5000.NUM.").size());
}

// The versions newest first with where each came from; each version's bytes; the comparison as
// a unified diff and as hunks, line ends left out unless asked for.
void TestWebApi::historyVersionsAndComparison()
{
    QVERIFY(serveMill());
    QByteArray current = kNew;
    current.replace("N30 M30\r\n", "N30 M30\n"); // a line end changed too
    const QString oldId = uploadTwoVersions(kOld, current);
    QVERIFY(!oldId.isEmpty());

    HttpAnswer answer = call("GET", kHistory);
    QCOMPARE(answer.status, 200);
    const QJsonArray versions = answer.json().array();
    QCOMPARE(versions.size(), 2);
    QCOMPARE(versions[0].toObject().value("id").toString(), QString("current"));
    QCOMPARE(versions[1].toObject().value("id").toString(), oldId);
    for (qsizetype i = 0; i < 2; ++i) {
        const QJsonObject v = versions[i].toObject();
        QVERIFY2(v.value("source").toString().startsWith("uploaded from "),
                 qPrintable(v.value("source").toString()));
        QCOMPARE(v.value("size").toInteger(), qint64(i == 0 ? current.size() : kOld.size()));
        QCOMPARE(v.value("sha256").toString().size(), 64);
        QVERIFY(QDateTime::fromString(v.value("time").toString(), Qt::ISODate).isValid());
    }
    answer = call("GET", kHistory + "/" + oldId);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, kOld);
    QCOMPARE(call("GET", kHistory + "/current").body, current);
    QCOMPARE(call("GET", kHistory + "/20200101-000000").status, 404);
    QCOMPARE(call("GET", kHistory + "/..%2Fx").status, 404);
    QCOMPARE(call("GET", "/api/machines/Mill/programs/O9.NUM/history").status, 404);

    answer = call("GET", kCompare + "?from=" + oldId + "&to=current");
    QCOMPARE(answer.status, 200);
    QVERIFY2(answer.contentType.startsWith("text/plain"), answer.contentType.constData());
    QVERIFY2(answer.body.contains("\n-N20 G1 Z-12 F0.1\n+N20 G1 Z-14 F0.1\n"),
             answer.body.constData());
    QVERIFY2(!answer.body.contains("-N30 M30"), answer.body.constData());
    // With the line ends, the line whose end changed differs too.
    answer = call("GET", kCompare + "?from=" + oldId + "&to=current&lineEnds=1");
    QCOMPARE(answer.status, 200);
    QVERIFY2(answer.body.contains("-N30 M30"), answer.body.constData());

    answer = call("GET", kCompare + "?from=" + oldId + "&to=current", {}, {},
                  {{"Accept", "application/json"}});
    QCOMPARE(answer.status, 200);
    const QJsonObject diff = answer.json().object();
    QCOMPARE(diff.value("added").toInteger(), 1);
    QCOMPARE(diff.value("removed").toInteger(), 1);
    const QJsonArray hunks = diff.value("hunks").toArray();
    QCOMPARE(hunks.size(), 1);
    QList<QString> changed;
    for (const QJsonValue &l : hunks[0].toObject().value("lines").toArray()) {
        const QJsonObject line = l.toObject();
        if (line.value("kind").toString() != " ") {
            changed.append(QStringLiteral("%1%2:%3 %4")
                               .arg(line.value("kind").toString())
                               .arg(line.value("oldLine").toInteger())
                               .arg(line.value("newLine").toInteger())
                               .arg(line.value("text").toString()));
        }
    }
    QCOMPARE(changed, (QList<QString>{"-4:0 N20 G1 Z-12 F0.1", "+0:4 N20 G1 Z-14 F0.1"}));
    answer = call("GET", kCompare + "?from=current&to=current", {}, {},
                  {{"Accept", "application/json"}});
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.json().object().value("same").toBool(), true);
    QCOMPARE(call("GET", kCompare + "?from=" + oldId).status, 400);
    QCOMPARE(call("GET", kCompare + "?from=20200101-000000&to=current").status, 404);
}

// A restore needs the token; the older version becomes current byte for byte, the one it
// replaces goes to Backup/, and nothing is ever removed. The current version is not restored.
void TestWebApi::restoreNeedsTheToken()
{
    QVERIFY(serveMill());
    const QString oldId = uploadTwoVersions(kOld, kNew);
    QVERIFY(!oldId.isEmpty());
    const QString restore = kHistory + "/" + oldId + "/restore";

    HttpAnswer answer = call("POST", restore);
    QCOMPARE(answer.status, 401);
    QCOMPARE(call("POST", restore, {}, "wrong").status, 401);
    QCOMPARE(content(m_folder + "/O5000.NUM"), kNew);
    QCOMPARE(call("POST", kHistory + "/current/restore", {}, kToken).status, 409);
    QCOMPARE(call("POST", kHistory + "/20200101-000000/restore", {}, kToken).status, 404);
    QCOMPARE(call("GET", restore).status, 405);
    QCOMPARE(content(m_folder + "/O5000.NUM"), kNew);

    answer = call("POST", restore, {}, kToken);
    QCOMPARE(answer.status, 200);
    QCOMPARE(content(m_folder + "/O5000.NUM"), kOld);
    const QString backup = answer.json().object().value("backup").toString();
    QCOMPARE(content(m_folder + "/Backup/" + backup), kNew);
    QCOMPARE(content(m_folder + "/Backup/O5000.NUM." + oldId), kOld);
    const QJsonArray versions = call("GET", kHistory).json().array();
    QCOMPARE(versions.size(), 3);
    QCOMPARE(versions[0].toObject().value("source").toString(), "restored from " + oldId);
}

// Two unrelated programs are too different to show: 413 with why, in text and in JSON alike.
void TestWebApi::tooDifferentToShow()
{
    QVERIFY(serveMill());
    QByteArray a;
    QByteArray b;
    for (int i = 0; i < 30000; ++i) {
        a += "N" + QByteArray::number(i) + " G1 X" + QByteArray::number(i) + "\r\n";
        b += "N" + QByteArray::number(i) + " G0 Y" + QByteArray::number(i) + "\r\n";
    }
    const QString oldId = uploadTwoVersions(a, b);
    QVERIFY(!oldId.isEmpty());
    for (const QByteArray &accept : {QByteArray("text/plain"), QByteArray("application/json")}) {
        const HttpAnswer answer =
            call("GET", kCompare + "?from=" + oldId + "&to=current", {}, {}, {{"Accept", accept}});
        QCOMPARE(answer.status, 413);
        QVERIFY2(answer.error().startsWith("too different to show"), answer.body.constData());
    }
    // The view still answers.
    QCOMPARE(call("GET", "/api/machines").status, 200);
}

// A program whose name is not UTF-8 has its history, versions and comparison by its ref; a
// backup made before the journal is listed with its source unknown.
void TestWebApi::historyOfANameThatIsNotUtf8()
{
    const QByteArray folder = QFile::encodeName(m_folder);
    const QByteArray name = "caf\xe9.NUM";
    QVERIFY(QDir().mkpath(m_folder + "/Backup"));
    const QByteArray current = "%\nO7 (NEW)\n%\n";
    const QByteArray older = "%\nO7 (OLD)\n%\n";
    const QList<QPair<QByteArray, QByteArray>> files{
        {folder + "/" + name, current}, {folder + "/Backup/" + name + ".20261215-101500", older}};
    const auto removeThem = qScopeGuard([&files] {
        for (const auto &f : files)
            ::unlink(f.first.constData());
    });
    for (const auto &[path, bytes] : files) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
        QCOMPARE(::close(fd), 0);
    }
    QVERIFY(serveMill());
    const QJsonArray list = call("GET", "/api/machines/Mill/programs").json().array();
    QCOMPARE(list.size(), 1);
    const QString base =
        "/api/machines/Mill/programs/" + list[0].toObject().value("ref").toString();
    HttpAnswer answer = call("GET", base + "/history");
    QCOMPARE(answer.status, 200);
    const QJsonArray versions = answer.json().array();
    QCOMPARE(versions.size(), 2);
    QCOMPARE(versions[1].toObject().value("id").toString(), QString("20261215-101500"));
    QCOMPARE(versions[1].toObject().value("source").toString(), QString());
    QCOMPARE(call("GET", base + "/history/20261215-101500").body, older);
    answer = call("GET", base + "/compare?from=20261215-101500&to=current");
    QCOMPARE(answer.status, 200);
    QVERIFY2(answer.body.contains("\n-O7 (OLD)\n+O7 (NEW)\n"), answer.body.constData());
}

// A program the control punches back changed is marked on its machine, with the caption, until
// its comparison is opened.
void TestWebApi::changedAtTheMachineMarkedUntilCompared()
{
    const QByteArray first = "%\r\nO1000 (FLANGE)\r\nN10 G0 X0 Z2\r\nN20 G1 Z-12 F0.1\r\n"
                             "N30 M30\r\n%\r\n";
    QByteArray edited = first;
    edited.replace("Z-12 F0.1", "Z-14 F0.1");
    put(m_folder + "/O1000.NUM", first);
    put(m_home->filePath("request.nc"), "%\r\n(LOAD O1000)\r\n%\r\n");
    put(m_home->filePath("edited.nc"), edited);
    m_sim = std::make_unique<SimProcess>(
        m_home->path(),
        QStringList{"--send-file", m_home->filePath("request.nc"), "--receive-dir", m_control});
    QVERIFY2(m_sim->isUp(), m_sim->failure());
    const QString listen = m_sim->url().mid(QStringLiteral("rfc2217://").size());
    writeConfig(section("Mill", m_sim->url(), m_folder));
    QVERIFY(m_server->startWeb(m_home->path(), m_config));
    QTRY_VERIFY_WITH_TIMEOUT(allFilesIn(m_control).startsWith(first), ServeProcess::kWaitMs);
    m_sim.reset();
    m_sim = std::make_unique<SimProcess>(
        m_home->path(), QStringList{"--program", m_home->filePath("edited.nc")}, listen);
    QVERIFY2(m_sim->isUp(), m_sim->failure());

    QJsonArray changes;
    QDeadlineTimer deadline(ServeProcess::kWaitMs);
    while (changes.isEmpty() && !deadline.hasExpired()) {
        changes =
            machineNamed(call("GET", "/api/machines").json(), "Mill").value("changes").toArray();
        if (changes.isEmpty())
            QTest::qWait(20);
    }
    QCOMPARE(changes.size(), 1);
    const QJsonObject change = changes[0].toObject();
    QCOMPARE(change.value("name").toString(), QString("O1000.NUM"));
    QCOMPARE(change.value("ref").toString(), QString("O1000.NUM"));
    QCOMPARE(change.value("text").toString(),
             QStringLiteral("changed at the machine: +1 \u22121 lines"));
    // Still marked after the history is looked at; gone once the comparison is opened.
    const QJsonArray versions =
        call("GET", "/api/machines/Mill/programs/O1000.NUM/history").json().array();
    QCOMPARE(versions.size(), 2);
    QCOMPARE(versions[0].toObject().value("source").toString(), QString("punched by Mill"));
    QCOMPARE(
        machineNamed(call("GET", "/api/machines").json(), "Mill").value("changes").toArray().size(),
        1);
    const HttpAnswer diff =
        call("GET", "/api/machines/Mill/programs/O1000.NUM/compare?from=" +
                        versions[1].toObject().value("id").toString() + "&to=current");
    QCOMPARE(diff.status, 200);
    QVERIFY2(diff.body.contains("\n-N20 G1 Z-12 F0.1\n+N20 G1 Z-14 F0.1\n"), diff.body.constData());
    QCOMPARE(
        machineNamed(call("GET", "/api/machines").json(), "Mill").value("changes").toArray().size(),
        0);
}
