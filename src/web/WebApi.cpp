/*
 * Answers the web view's HTTP API over the machines of a Server. A request passes head() first,
 * which from the head alone checks the Host, route, method, token and stated length and either
 * refuses it, answers it whole (GETs and restores) or lets its body be read; bodyKind() and
 * stageUpload() say where that body goes, and handle() ends in finish(), which dispatches by route
 * kind to handlers that build JSON or file downloads. A response may carry work, which handle()
 * runs; compare() puts its reading and diffing there. Wrong tokens are counted per peer in
 * m_failures, which blocks changes from a peer for a minute.
 */
#include "web/WebApi.h"

#include "core/FileName.h"
#include "serve/MachineServer.h"
#include "serve/ProgramCompare.h"
#include "serve/ProgramHistory.h"
#include "serve/ProgramName.h"
#include "serve/ServeLog.h"
#include "serve/Server.h"
#include "transfer/BlockRestart.h"
#include "transfer/StoreReceived.h"
#include "web/WebHead.h"
#include "web/WebRoute.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryFile>

#include <algorithm>

#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kJson("application/json; charset=utf-8");

WebResponse json(int status, const QJsonDocument &document)
{
    return {status, kJson, document.toJson(QJsonDocument::Compact), {}};
}

// Times as ISO 8601 with the offset from UTC, so that a browser elsewhere reads them right.
QString isoTime(const QDateTime &time)
{
    if (!time.isValid())
        return {};
    const QDateTime local = time.toLocalTime();
    // Fixing the offset makes ISODate write it into the string, so the time reads the same
    // wherever the browser is.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

// A name's bytes as they go into an address: a name that is not UTF-8 still finds its file.
QString nameRef(const QString &name)
{
    // The percent-encoding is plain ASCII, so fromLatin1 keeps every byte of it.
    return QString::fromLatin1(FileName::encode(name).toPercentEncoding());
}

// A download of the regular file at path (by its bytes), named name; nothing when it is not
// there or not a regular file.
std::optional<WebResponse> download(const QByteArray &path, const QString &name)
{
    // Opened read-only and closed on exec; the open descriptor is what the response sends, so the
    // file checked is the file served.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    struct stat st
    {
    };
    // fstat on the open descriptor checks the very file opened, not whatever the path names a
    // moment later; a folder or device is closed and not offered.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return std::nullopt;
    }
    WebResponse r{200,
                  "application/octet-stream",
                  {},
                  {{"Content-Disposition",
                    "attachment; filename*=UTF-8''" + FileName::encode(name).toPercentEncoding()}}};
    // The descriptor passes to the response with its size; it is closed here only on the failing
    // path.
    r.fd = fd;
    r.fdSize = qint64(st.st_size);
    return r;
}

QJsonObject machineJson(MachineServer &m)
{
    const MachineStatus status = m.status().status();
    // state, detail and since come from one status() read, so they describe the same moment.
    QJsonObject o{{QStringLiteral("name"), m.machine().name},
                  {QStringLiteral("port"), m.machine().port},
                  {QStringLiteral("state"), machineStateText(status.state)},
                  {QStringLiteral("detail"), status.detail},
                  {QStringLiteral("bytes"), status.bytes},
                  {QStringLiteral("since"), isoTime(status.since)}};
    // A send's size, when its file is known: the page shows how far it is.
    if (status.state == MachineState::Sending && !status.detail.isEmpty()) {
        const RequestedProgram found =
            findRequestedProgram(m.machine().folder, status.detail, m.machine().extension);
        // The size is read from disk now; when the program cannot be found the answer has no total
        // at all.
        if (!found.path.isEmpty())
            o.insert(QStringLiteral("total"), QFileInfo(found.path).size());
    }
    if (status.last) {
        o.insert(
            QStringLiteral("last"),
            QJsonObject{{QStringLiteral("time"), isoTime(status.last->time)},
                        {QStringLiteral("direction"), serveDirectionText(status.last->direction)},
                        {QStringLiteral("file"), status.last->file},
                        {QStringLiteral("bytes"), status.last->bytes},
                        {QStringLiteral("result"), status.last->result}});
    } else {
        // The key is always present, null when nothing has been sent or received, so the page need
        // not test for it.
        o.insert(QStringLiteral("last"), QJsonValue::Null);
    }
    // Programs the machine punched back changed, until someone opens their comparison.
    QJsonArray changes;
    for (const MachineChange &c : status.changes) {
        changes.append(
            QJsonObject{{QStringLiteral("name"), FileName::shown(c.name)},
                        {QStringLiteral("ref"), nameRef(c.name)},
                        {QStringLiteral("time"), isoTime(c.time)},
                        {QStringLiteral("added"), qint64(c.added)},
                        {QStringLiteral("removed"), qint64(c.removed)},
                        {QStringLiteral("text"), machineChangeText(c)},
                        {QStringLiteral("sentName"), FileName::shown(c.sentName)},
                        {QStringLiteral("storedSha256"), QString::fromLatin1(c.storedSha256)},
                        {QStringLiteral("sentSha256"), QString::fromLatin1(c.sentSha256)}});
    }
    o.insert(QStringLiteral("changes"), changes);
    return o;
}

// The regular files of folder, hidden ones left out, by their names' bytes; sorted by name.
struct ProgramEntry
{
    QByteArray name;
    qint64 size = 0;
    qint64 modified = 0; // seconds since the epoch
};

std::optional<std::vector<ProgramEntry>> listPrograms(const QString &folder)
{
    // nullopt when the folder cannot be read, which programs() answers with 500.
    const std::optional<QStringList> names = FileName::entries(folder);
    if (!names)
        return std::nullopt;
    const QByteArray path = FileName::encode(folder);
    std::vector<ProgramEntry> entries;
    for (const QString &n : *names) {
        const QByteArray name = FileName::encode(n);
        // Names starting with '.' are hidden, so they are never listed.
        if (name.startsWith('.'))
            continue;
        struct stat st
        {
        };
        // A link is listed for what it leads to; a request follows the same rule.
        if (::stat((path + '/' + name).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        entries.push_back({name, qint64(st.st_size), qint64(st.st_mtime)});
    }
    // Sorting compares the encoded bytes, so "B" comes before "a".
    std::sort(entries.begin(), entries.end(),
              [](const ProgramEntry &a, const ProgramEntry &b) { return a.name < b.name; });
    return entries;
}

} // namespace

// The page's resources live in this static library: a program that links it must be told.
static void initPageResources()
{
    // Without this call the ":/web/" files are not found and finish() answers 500.
    Q_INIT_RESOURCE(web);
}

WebResponse webError(int status, const QString &text)
{
    return json(status, QJsonDocument(QJsonObject{{QStringLiteral("error"), text}}));
}

bool sameToken(const QByteArray &given, const QByteArray &token)
{
    // Digests of equal length compared byte by byte without an early end: the time says
    // nothing about the token's length or where a guess goes wrong.
    const QByteArray a = QCryptographicHash::hash(given, QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(token, QCryptographicHash::Sha256);
    unsigned char diff = 0;
    // Both digests are SHA-256, so a and b always have 32 bytes; diff stays 0 only when every byte
    // matches.
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The token is kept as UTF-8 bytes, the form in which it is compared with the header; uploads are
// staged in the folder Serve under home.
WebApi::WebApi(Server &server, ServeLog &log, QString logPath, QString token, QString home,
               WebLimits limits, QString listen)
    : m_server(server), m_log(log), m_logPath(std::move(logPath)), m_token(token.toUtf8()),
      m_uploads(QDir(home).filePath(QStringLiteral("Serve"))), m_limits(std::move(limits)),
      m_listen(std::move(listen))
{
    initPageResources();
}

WebApi::~WebApi() = default;

namespace {

// The name in a Host header, without its port and the brackets of an IPv6 address; lower case.
QString hostName(const QByteArray &host)
{
    // "Example.org:8080" gives "example.org" and "[::1]:8080" gives "::1"; a bracket that is never
    // closed gives an empty name.
    QByteArray h = host.trimmed().toLower();
    if (h.startsWith('[')) {
        const qsizetype close = h.indexOf(']');
        if (close < 0)
            return {};
        return QString::fromLatin1(h.mid(1, close - 1));
    }
    const qsizetype colon = h.indexOf(':');
    if (colon >= 0)
        h.truncate(colon);
    return QString::fromLatin1(h);
}

// Names the server uses for itself in a machine's folder: never a program's name.
bool reservedName(const QString &name)
{
    // Case is ignored, so "backup" and "SERVE" are reserved too; every name that starts with a dot
    // is.
    return name.compare(QLatin1String("Backup"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("Serve"), Qt::CaseInsensitive) == 0 ||
           name.startsWith(QLatin1Char('.'));
}

} // namespace

QString WebApi::hostProblem(const WebRequest &request) const
{
    if (request.host.isEmpty())
        return QStringLiteral("the request names no Host");
    const QString name = hostName(request.host);
    // Taken are localhost, the address the server listens on, the address the request arrived at
    // and the names in the limits' hosts; the empty answer means the host is fine.
    if (name == QLatin1String("localhost") || name == m_listen.toLower() ||
        name == request.local.toLower() || m_limits.hosts.contains(name))
        return {};
    return QStringLiteral("this server does not answer for \"%1\"; [Serve] WebHosts names the "
                          "names it answers for")
        .arg(name);
}

std::optional<WebResponse> WebApi::head(const WebRequest &request)
{
    // The Host is checked before anything else, so a request for a name the server does not answer
    // for learns nothing of its routes.
    if (const QString why = hostProblem(request); !why.isEmpty())
        return webError(421, why);
    const WebRoute route = routeWebRequest(request.path);
    if (route.kind == WebRouteKind::NotFound)
        return webError(404, QStringLiteral("nothing here"));
    const QString method = QString::fromLatin1(request.method);
    if (!route.methods.contains(method)) {
        WebResponse r = webError(405, QStringLiteral("%1 is not taken here").arg(method));
        r.headers.append(
            qMakePair(QByteArray("Allow"), route.methods.join(QStringLiteral(", ")).toLatin1()));
        return r;
    }
    const bool change = method != QLatin1String("GET");
    if (!change) {
        if (request.contentLength.value_or(0) > 0)
            return webError(400, QStringLiteral("a GET has no body"));
        // A GET is answered here in full; handle() then uses this answer and does not call
        // finish() again.
        return finish(request);
    }
    // The token is checked before the machine is looked up, so a change without the right token
    // learns nothing of which machines exist.
    if (std::optional<WebResponse> refused = refuseChange(request))
        return *refused;
    MachineServer *machine = m_server.machine(route.machine);
    if (!machine)
        return webError(404, QStringLiteral("no machine \"%1\"").arg(route.machine));
    if (!route.badName.isEmpty()) {
        return webError(400, QStringLiteral("\"%1\" is not a program name: %2")
                                 .arg(FileName::shown(route.file), route.badName));
    }
    if (route.kind == WebRouteKind::Restore) {
        if (request.contentLength.value_or(0) > 0)
            return webError(400, QStringLiteral("a restore has no body"));
        // A restore has no body to wait for, so it is carried out here.
        return finish(request);
    }
    // Without a stated length the body's size is unknown before it is read, so 411.
    if (!request.contentLength) {
        return webError(411, QStringLiteral("a body must state its length (Content-Length)"));
    }
    if (route.kind == WebRouteKind::Send) {
        if (*request.contentLength > kMaxJsonBody)
            return webError(
                413, QStringLiteral("a send's body may have %1 bytes at most").arg(kMaxJsonBody));
        // nullopt lets the JSON body be read; send() then gets it through finish().
        return std::nullopt;
    }
    // An upload.
    const QString shown = FileName::shown(route.file);
    if (reservedName(route.file)) {
        return webError(400,
                        QStringLiteral("\"%1\" is a name the server keeps for itself").arg(shown));
    }
    // The message's 64 MB stands for WebHead::kMaxBody.
    if (*request.contentLength > WebHead::kMaxBody)
        return webError(413, QStringLiteral("a program may have 64 MB at most"));
    struct stat st
    {
    };
    const QByteArray target =
        FileName::encode(machine->machine().folder) + '/' + FileName::encode(route.file);
    // lstat does not follow a link, so a link at the target's name is not a regular file and is
    // refused with 409.
    const bool exists = ::lstat(target.constData(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return webError(400, QStringLiteral("\"%1\" is a folder's name").arg(shown));
    if (exists && !S_ISREG(st.st_mode)) {
        return webError(409,
                        QStringLiteral("%1 is there already and is not a program file").arg(shown));
    }
    // An empty body may create a new program but never replace one.
    if (exists && *request.contentLength == 0) {
        return webError(
            400, QStringLiteral("an empty upload does not replace the program %1").arg(shown));
    }
    return std::nullopt;
}

WebBody WebApi::bodyKind(const WebRequest &request) const
{
    // Every kind other than Send reads its body into a staged file.
    return routeWebRequest(request.path).kind == WebRouteKind::Send ? WebBody::Json
                                                                    : WebBody::Upload;
}

std::shared_ptr<QTemporaryFile> WebApi::stageUpload(QString *error) const
{
    if (!QDir().mkpath(m_uploads)) {
        *error = QStringLiteral("the folder %1 cannot be made").arg(m_uploads);
        return nullptr;
    }
    // QTemporaryFile fills the six X's with a unique name; the leading dot hides it.
    auto staged = std::make_shared<QTemporaryFile>(m_uploads + QStringLiteral("/.Upload-XXXXXX"));
    if (!staged->open()) {
        *error = QStringLiteral("the upload cannot be written: %1").arg(staged->errorString());
        return nullptr;
    }
    return staged;
}

WebResponse WebApi::handle(const WebRequest &request)
{
    WebResponse answer;
    if (std::optional<WebResponse> early = head(request))
        answer = std::move(*early);
    else
        answer = finish(request);
    // Work set by a handler, as compare() sets it, runs here before the answer goes back.
    return answer.work ? answer.work() : answer;
}

WebResponse WebApi::finish(const WebRequest &request)
{
    const WebRoute route = routeWebRequest(request.path);
    // Page, asset, machine list and log need no machine; every other kind is looked up by machine
    // below.
    switch (route.kind) {
    case WebRouteKind::Page:
    case WebRouteKind::Asset: {
        const QString name =
            route.kind == WebRouteKind::Page ? QStringLiteral("index.html") : route.asset;
        // A page asset comes from the ":/web/" resources, never from the disk.
        QFile file(QStringLiteral(":/web/") + name);
        if (!file.open(QIODevice::ReadOnly))
            return webError(500, QStringLiteral("the page is missing from the program"));
        const QByteArray type =
            name.endsWith(QLatin1String(".js"))    ? QByteArray("text/javascript; charset=utf-8")
            : name.endsWith(QLatin1String(".css")) ? QByteArray("text/css; charset=utf-8")
            : name.endsWith(QLatin1String(".svg")) ? QByteArray("image/svg+xml")
                                                   : QByteArray("text/html; charset=utf-8");
        // no-cache makes the browser ask again before it uses a stored copy.
        return {200, type, file.readAll(), {{"Cache-Control", "no-cache"}}};
    }
    case WebRouteKind::Machines:
        return machines();
    case WebRouteKind::Log:
        return log(request.query);
    default:
        break;
    }
    MachineServer *machine = m_server.machine(route.machine);
    // finish() is reached from head() only for GETs and restores, so the machine and the name are
    // checked again here.
    if (!machine)
        return webError(404, QStringLiteral("no machine \"%1\"").arg(route.machine));
    const MachineConfig &config = machine->machine();
    if (!route.badName.isEmpty()) {
        return webError(400, QStringLiteral("\"%1\" is not a program name: %2")
                                 .arg(FileName::shown(route.file), route.badName));
    }
    switch (route.kind) {
    case WebRouteKind::Programs:
        return programs(config.folder);
    case WebRouteKind::Program:
        // A Program route with a method other than GET is an upload; head() let it through only
        // with a valid token.
        if (request.method != "GET")
            return upload(config.name, config.folder, route.file, request);
        return program(config.folder, route.file);
    case WebRouteKind::Send:
        return send(config.name, request);
    case WebRouteKind::History:
        return history(config.folder, route.file);
    case WebRouteKind::Version:
        return version(config.folder, route.file, route.version);
    case WebRouteKind::Restore:
        return restore(config.name, config.folder, route.file, route.version, request);
    case WebRouteKind::Compare:
        return compare(config.name, config.folder, route.file, request);
    default:
        break;
    }
    return webError(404, QStringLiteral("nothing here"));
}

void WebApi::tokenFailed(const QString &peer)
{
    using namespace std::chrono;
    // Per peer, failures are counted in a window of one minute; the failure that brings inWindow
    // to kMaxTokenFailures blocks the peer's changes for a minute.
    const steady_clock::time_point now = steady_clock::now();
    // What is remembered stays small: addresses quiet for two minutes are forgotten.
    if (m_failures.size() > 4096) {
        for (auto it = m_failures.begin(); it != m_failures.end();) {
            if (now - it->windowStart > minutes(2) && now > it->blockedUntil)
                it = m_failures.erase(it);
            else
                ++it;
        }
    }
    Failures &f = m_failures[peer];
    // A new entry has inWindow 0, so its window starts now; so does one whose window is a minute
    // old.
    if (f.inWindow == 0 || now - f.windowStart >= minutes(1)) {
        f.windowStart = now;
        f.inWindow = 0;
    }
    ++f.inWindow;
    ++f.sinceNote;
    if (f.inWindow >= kMaxTokenFailures)
        f.blockedUntil = now + minutes(1);
    // A default time point means the peer was never noted; after that, at most one note a minute,
    // counting the failures since the last one.
    if (f.lastNote == steady_clock::time_point() || now - f.lastNote >= minutes(1)) {
        m_log.note(QStringLiteral("Web view"),
                   QStringLiteral("%1 wrong or missing token%2 from %3 in the last minute%4")
                       .arg(f.sinceNote)
                       .arg(f.sinceNote == 1 ? QString() : QStringLiteral("s"))
                       .arg(peer)
                       .arg(now < f.blockedUntil
                                ? QStringLiteral("; its changes are refused for a minute")
                                : QString()));
        f.lastNote = now;
        f.sinceNote = 0;
    }
}

std::optional<WebResponse> WebApi::refuseChange(const WebRequest &request)
{
    // With no token configured, every change is refused, whatever the request carries.
    if (m_token.isEmpty()) {
        return webError(403, QStringLiteral("changes through the web view are off: the server's "
                                            "configuration has no [Serve] WebToken"));
    }
    const auto known = m_failures.constFind(request.peer);
    // A blocked peer is refused before its token is compared, so even the right token waits out
    // the minute.
    if (known != m_failures.constEnd() && std::chrono::steady_clock::now() < known->blockedUntil) {
        WebResponse r = webError(429, QStringLiteral("too many wrong tokens from %1; try again in "
                                                     "a minute")
                                          .arg(request.peer));
        r.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("60")));
        return r;
    }
    const QByteArray scheme("Bearer ");
    // Only the exact prefix "Bearer " counts; any other header gives an empty token.
    const QByteArray given = request.authorization.startsWith(scheme)
                                 ? request.authorization.mid(scheme.size()).trimmed()
                                 : QByteArray();
    // A missing token counts as a failure just as a wrong one does.
    if (given.isEmpty() || !sameToken(given, m_token)) {
        tokenFailed(request.peer);
        WebResponse r = webError(401, given.isEmpty() ? QStringLiteral("a change needs the token")
                                                      : QStringLiteral("the token is wrong"));
        r.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Bearer")));
        return r;
    }
    return std::nullopt;
}

WebResponse WebApi::machines() const
{
    QJsonArray list;
    for (const std::unique_ptr<MachineServer> &m : m_server.machines())
        list.append(machineJson(*m));
    return json(200, QJsonDocument(list));
}

WebResponse WebApi::log(const QUrlQuery &query) const
{
    int limit = kDefaultLogLines;
    if (query.hasQueryItem(QStringLiteral("limit"))) {
        bool ok = false;
        limit = query.queryItemValue(QStringLiteral("limit")).toInt(&ok);
        // limit must be a whole number from 1 to kMaxLogLines; without it kDefaultLogLines lines
        // are read.
        if (!ok || limit < 1 || limit > kMaxLogLines) {
            return webError(
                400, QStringLiteral("limit must be a number from 1 to %1").arg(kMaxLogLines));
        }
    }
    const QString machine = query.queryItemValue(QStringLiteral("machine"), QUrl::FullyDecoded);
    if (!machine.isEmpty() && !m_server.machine(machine))
        return webError(404, QStringLiteral("no machine \"%1\"").arg(machine));
    QString error;
    bool older = false;
    const QList<QStringList> rows = newestServeLogLines(m_logPath, machine, limit, &error, &older);
    // An error on a log file that does not exist yet is not one: the answer is an empty list.
    if (!error.isEmpty() && QFile::exists(m_logPath))
        return webError(500, QStringLiteral("the log cannot be read: %1").arg(error));
    // Each row's fields follow the log header's columns; "bytes" and "seconds" go out as numbers,
    // the rest as text.
    static const QStringList columns = QString::fromLatin1(kServeLogHeader).split('\t');
    QJsonArray list;
    for (const QStringList &row : rows) {
        QJsonObject o;
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (columns[i] == QLatin1String("bytes"))
                o.insert(columns[i], row[i].toLongLong());
            else if (columns[i] == QLatin1String("seconds"))
                o.insert(columns[i], row[i].toDouble());
            else
                o.insert(columns[i], row[i]);
        }
        list.append(o);
    }
    // The answer stays the list of lines; whether older ones exist rides beside it.
    WebResponse r = json(200, QJsonDocument(list));
    // X-Older-Lines says "yes" when the log holds lines older than those sent.
    r.headers.append(qMakePair(QByteArray("X-Older-Lines"), QByteArray(older ? "yes" : "no")));
    return r;
}

WebResponse WebApi::programs(const QString &folder) const
{
    const std::optional<std::vector<ProgramEntry>> entries = listPrograms(folder);
    if (!entries)
        return webError(500, QStringLiteral("the folder %1 cannot be read").arg(folder));
    QJsonArray list;
    for (const ProgramEntry &e : *entries) {
        list.append(QJsonObject{
            {QStringLiteral("name"), FileName::shown(FileName::decode(e.name))},
            {QStringLiteral("ref"), QString::fromLatin1(e.name.toPercentEncoding())},
            {QStringLiteral("size"), e.size},
            {QStringLiteral("modified"), isoTime(QDateTime::fromSecsSinceEpoch(e.modified))}});
    }
    return json(200, QJsonDocument(list));
}

WebResponse WebApi::program(const QString &folder, const QString &name) const
{
    const QString shown = FileName::shown(name);
    const QString notHere = QStringLiteral("no program \"%1\"").arg(shown);
    // By the name's bytes, and only a regular file that lies inside the folder (a link may
    // not lead out of it), as a request is answered.
    char resolved[PATH_MAX];
    char resolvedFolder[PATH_MAX];
    const QByteArray path = FileName::encode(folder) + '/' + FileName::encode(name);
    // realpath resolves links and "..", on both the program and the folder, so both are compared
    // in the same form.
    if (!::realpath(path.constData(), resolved) ||
        !::realpath(FileName::encode(folder).constData(), resolvedFolder))
        return webError(404, notHere);
    // The trailing '/' keeps a folder "/a/b" from taking a file in "/a/bc".
    const QByteArray inside = QByteArray(resolvedFolder) + '/';
    if (!QByteArray(resolved).startsWith(inside))
        return webError(404, notHere);
    // The resolved path is opened, so the file served is the one checked to lie inside the folder.
    if (std::optional<WebResponse> r = download(resolved, name))
        return *r;
    return webError(404, notHere);
}

WebResponse WebApi::upload(const QString &machine, const QString &folder, const QString &name,
                           const WebRequest &request)
{
    // staged is what stageUpload() made for the body; without it nothing can be stored.
    if (!request.staged)
        return webError(500, QStringLiteral("the upload's body went nowhere"));
    QTemporaryFile &staged = *request.staged;
    // Gone before the answer, stored or not.
    const auto removeStaged = qScopeGuard([&staged] { (void)staged.remove(); });
    // Flushed first, so that its size and the store see every byte.
    if (!staged.flush()) {
        return webError(
            500, QStringLiteral("the upload cannot be written: %1").arg(staged.errorString()));
    }
    const qint64 size = staged.size();
    // The staged file is the server's own; the store copies it beside the target and renames
    // it into place, the old program moved to Backup/ first, in turn with the machines' stores.
    StoreResult stored;
    QString journalError;
    // runAndWait queues the store with the machines' stores and blocks until it is done, so stored
    // and journalError are set after it.
    m_server.store().runAndWait([&] {
        stored = storeProgramVersion(
            ReceivedBytes(staged.fileName()), folder, name, QDateTime::currentDateTime(),
            QStringLiteral("uploaded from %1").arg(request.peer), QString(), &journalError);
    });
    // A journal problem is noted but does not fail the upload.
    if (!journalError.isEmpty())
        m_log.note(machine, QStringLiteral("history: ") + journalError);
    if (!stored.error.isEmpty()) {
        return webError(
            409, QStringLiteral("%1 is not stored: %2").arg(FileName::shown(name), stored.error));
    }
    m_log.note(machine, QStringLiteral("%1 (%2 bytes) stored from the web view (%3)%4")
                            .arg(stored.target)
                            .arg(size)
                            .arg(request.peer,
                                 stored.backup.isEmpty()
                                     ? QString()
                                     : QStringLiteral("; the old one is %1").arg(stored.backup)));
    QJsonObject o{{QStringLiteral("name"), FileName::shown(name)}, {QStringLiteral("size"), size}};
    if (!stored.backup.isEmpty())
        o.insert(QStringLiteral("backup"), QFileInfo(stored.backup).fileName());
    // 201 says the program was made or replaced.
    return json(201, QJsonDocument(o));
}

WebResponse WebApi::send(const QString &machine, const WebRequest &request)
{
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &parse);
    if (!doc.isObject())
        return webError(400, QStringLiteral("the body must be {\"file\": NAME, \"fromBlock\": N}"));
    const QJsonObject o = doc.object();
    // The program by its name, or by its ref from the list (the name's bytes, percent-encoded),
    // which finds a name that is not UTF-8 too.
    const QJsonValue fileValue = o.value(QStringLiteral("file"));
    const QJsonValue refValue = o.value(QStringLiteral("ref"));
    QString file;
    // A non-empty ref wins over file.
    if (refValue.isString() && !refValue.toString().isEmpty()) {
        file = FileName::decode(QByteArray::fromPercentEncoding(refValue.toString().toLatin1()));
    } else if (fileValue.isString()) {
        file = fileValue.toString();
    } else {
        return webError(400, QStringLiteral("\"file\" must be a program's name"));
    }
    if (const QString why = programNameProblem(file); !why.isEmpty())
        return webError(400, QStringLiteral("\"%1\" is not a program name: %2").arg(file, why));
    std::optional<qint64> fromBlock;
    const QJsonValue blockValue = o.value(QStringLiteral("fromBlock"));
    if (!blockValue.isUndefined() && !blockValue.isNull()) {
        const double n = blockValue.toDouble(-1);
        // fromBlock must be a JSON number, not text, whole, not negative and at most 1e15: 2.5, -1
        // and "3" are refused; 1e15 lies within the whole numbers a double holds exactly.
        if (!blockValue.isDouble() || n < 0 || n != double(qint64(n)) || n > 1e15)
            return webError(400, QStringLiteral("\"fromBlock\" must be a block number"));
        fromBlock = qint64(n);
    }
    MachineServer *m = m_server.machine(machine);
    const RequestedProgram found =
        findRequestedProgram(m->machine().folder, file, m->machine().extension);
    if (found.path.isEmpty())
        return webError(404, found.problem);
    if (fromBlock) {
        QString error;
        // A restart block is checked against the program before the send is queued, so a bad block
        // is a 400 and not a failed send.
        if (!planBlockRestart(found.path, *fromBlock, &error))
            return webError(400, error);
    }
    // queueSend returns why it cannot queue; empty means queued.
    const QString why = m->status().queueSend(
        {file, fromBlock, QStringLiteral("the web view (%1)").arg(request.peer)});
    if (!why.isEmpty())
        return webError(409, QStringLiteral("%1 is busy: %2").arg(m->machine().name, why));
    QJsonObject answer{{QStringLiteral("file"), file},
                       {QStringLiteral("machine"), m->machine().name}};
    if (fromBlock)
        answer.insert(QStringLiteral("fromBlock"), *fromBlock);
    // 202: the send is queued, not done.
    return json(202, QJsonDocument(answer));
}

WebResponse WebApi::history(const QString &folder, const QString &name) const
{
    const ProgramHistoryList list = programHistory(folder, name);
    // A journal error with no versions is 500; no versions and no error means no program.
    if (!list.error.isEmpty() && list.versions.isEmpty())
        return webError(500, list.error);
    if (list.versions.isEmpty())
        return webError(404, QStringLiteral("no program \"%1\"").arg(FileName::shown(name)));
    QJsonArray versions;
    for (const ProgramVersion &v : list.versions) {
        QJsonArray sends;
        for (const JournalEntry &e : v.sends) {
            sends.append(QJsonObject{{QStringLiteral("time"), isoTime(e.time)},
                                     {QStringLiteral("machine"), e.machine},
                                     {QStringLiteral("source"), e.source}});
        }
        versions.append(QJsonObject{{QStringLiteral("id"), v.id},
                                    {QStringLiteral("file"), FileName::shown(v.file)},
                                    {QStringLiteral("time"), isoTime(v.time)},
                                    {QStringLiteral("size"), v.size},
                                    {QStringLiteral("sha256"), QString::fromLatin1(v.sha256)},
                                    {QStringLiteral("source"), v.source},
                                    {QStringLiteral("sends"), sends}});
    }
    WebResponse r = json(200, QJsonDocument(versions));
    // A journal that could not be read whole still lists what it could; the client is told.
    if (!list.error.isEmpty())
        r.headers.append(qMakePair(QByteArray("X-History-Problem"), list.error.toUtf8()));
    return r;
}

WebResponse WebApi::version(const QString &folder, const QString &name, const QString &id) const
{
    QString error;
    // versionPath gives an empty path and error text for an unknown id.
    const QString path = versionPath(folder, name, id, &error);
    if (path.isEmpty())
        return webError(404, error);
    if (std::optional<WebResponse> r = download(FileName::encode(path), name))
        return *r;
    return webError(
        404, QStringLiteral("the version %1 of %2 is not there").arg(id, FileName::shown(name)));
}

WebResponse WebApi::restore(const QString &machine, const QString &folder, const QString &name,
                            const QString &id, const WebRequest &request)
{
    const QString shown = FileName::shown(name);
    // kCurrentVersion is refused: restoring it would change nothing.
    if (id == QLatin1String(kCurrentVersion))
        return webError(409, QStringLiteral("%1 is the current version already").arg(shown));
    QString error;
    // The id is checked before the store is touched, so an unknown id is 404.
    if (versionPath(folder, name, id, &error).isEmpty())
        return webError(404, error);
    QString journalError;
    const StoreResult stored = restoreVersion(m_server.store(), folder, name, id, &journalError);
    if (!journalError.isEmpty())
        m_log.note(machine, QStringLiteral("history: ") + journalError);
    if (!stored.error.isEmpty())
        return webError(409, QStringLiteral("%1 is not restored: %2").arg(shown, stored.error));
    m_log.note(machine, QStringLiteral("%1 restored from %2 from the web view (%3)%4")
                            .arg(stored.target, id, request.peer,
                                 stored.backup.isEmpty()
                                     ? QString()
                                     : QStringLiteral("; the old one is %1").arg(stored.backup)));
    QJsonObject o{{QStringLiteral("name"), shown}, {QStringLiteral("restored"), id}};
    if (!stored.backup.isEmpty())
        o.insert(QStringLiteral("backup"), QFileInfo(stored.backup).fileName());
    // The backup is given by its file name only.
    return json(200, QJsonDocument(o));
}

WebResponse WebApi::compare(const QString &machine, const QString &folder, const QString &name,
                            const WebRequest &request) const
{
    const QString from = request.query.queryItemValue(QStringLiteral("from"), QUrl::FullyDecoded);
    const QString to = request.query.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded);
    if (from.isEmpty() || to.isEmpty()) {
        return webError(400, QStringLiteral("from and to must name versions: an id from the "
                                            "history, or current"));
    }
    const QString lineEndsValue = request.query.queryItemValue(QStringLiteral("lineEnds"));
    CompareOptions options;
    // Any value of lineEnds other than empty or "0" turns it on.
    options.lineEnds = !lineEndsValue.isEmpty() && lineEndsValue != QLatin1String("0");
    // An Accept naming application/json gets hunks as JSON; anything else gets a unified diff as
    // text.
    const bool asJson = request.accept.contains("application/json");
    // Found here, so that a wrong id is answered at once; read and compared away from the
    // thread that serves every client.
    QStringList paths;
    for (const QString &id : {from, to}) {
        QString error;
        const QString path = versionPath(folder, name, id, &error);
        if (path.isEmpty())
            return webError(404, error);
        paths.append(path);
    }
    Server *server = &m_server;
    ServeLog *log = &m_log;
    WebResponse r;
    // The work keeps copies of everything it needs, with the server and log by pointer, and runs
    // when handle() calls it.
    r.work = [=]() -> WebResponse {
        QByteArray bytes[2];
        for (int i = 0; i < 2; ++i) {
            // A version too large to compare is not read into memory at all.
            if (QFileInfo(paths[i]).size() > options.maxBytes) {
                return webError(413, QStringLiteral("%1: a version of more than %2 MB")
                                         .arg(QString::fromLatin1(kTooDifferent))
                                         .arg(options.maxBytes / (1024 * 1024)));
            }
            QString error;
            if (!readVersion(paths[i], &bytes[i], &error))
                return webError(500, error);
        }
        const Comparison c = compareVersions(bytes[0], bytes[1], options);
        // Whoever looks at a program the machine changed has seen the change.
        QString seenError;
        (void)server->openChange(machine, name, &seenError);
        if (!seenError.isEmpty())
            log->note(machine, QStringLiteral("history: ") + seenError);
        if (c.outcome == CompareOutcome::TooDifferent) {
            return webError(413, c.why.isEmpty() ? QString::fromLatin1(kTooDifferent)
                                                 : QStringLiteral("%1: %2").arg(
                                                       QString::fromLatin1(kTooDifferent), c.why));
        }
        // Both answers carry the counts as X-Lines-Added and X-Lines-Removed.
        QList<QPair<QByteArray, QByteArray>> counts{
            {"X-Lines-Added", QByteArray::number(c.added)},
            {"X-Lines-Removed", QByteArray::number(c.removed)}};
        if (!asJson) {
            const QByteArray base = FileName::encode(name);
            // Each side of the diff is labelled with the name's bytes and its version, such as the
            // name then "current".
            return {200, "text/plain; charset=utf-8",
                    unifiedDiff(c, base + ' ' + from.toUtf8(), base + ' ' + to.toUtf8()), counts};
        }
        QJsonArray hunks;
        for (const DiffHunk &h : c.hunks) {
            QJsonArray lines;
            for (const DiffLine &l : h.lines) {
                lines.append(QJsonObject{
                    {QStringLiteral("kind"), QString(QLatin1Char(l.kind))},
                    {QStringLiteral("oldLine"), qint64(l.oldLine)},
                    {QStringLiteral("newLine"), qint64(l.newLine)},
                    // A program's bytes are not always UTF-8: shown as the list shows names.
                    {QStringLiteral("text"), FileName::shown(FileName::decode(l.text))}});
            }
            hunks.append(QJsonObject{{QStringLiteral("oldStart"), qint64(h.oldStart)},
                                     {QStringLiteral("oldCount"), qint64(h.oldCount)},
                                     {QStringLiteral("newStart"), qint64(h.newStart)},
                                     {QStringLiteral("newCount"), qint64(h.newCount)},
                                     {QStringLiteral("lines"), lines}});
        }
        const QJsonObject o{{QStringLiteral("from"), from},
                            {QStringLiteral("to"), to},
                            {QStringLiteral("same"), c.outcome == CompareOutcome::Same},
                            {QStringLiteral("added"), qint64(c.added)},
                            {QStringLiteral("removed"), qint64(c.removed)},
                            {QStringLiteral("hunks"), hunks}};
        WebResponse answer = json(200, QJsonDocument(o));
        // json() sets no headers, so the counts are all the headers this answer has.
        answer.headers = counts;
        return answer;
    };
    return r;
}
