#include "web/WebServer.h"

#include "web/WebApi.h"
#include "web/WebHead.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>

#include <microhttpd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long a refused connection is still read from (and what it sends thrown away), so that its
// answer is not lost to a reset while the client is still sending.
constexpr auto kDrainTime = std::chrono::seconds(2);

QString addressText(const sockaddr *address)
{
    QHostAddress a(address);
    if (a.protocol() == QAbstractSocket::IPv6Protocol) {
        bool mapped = false;
        const quint32 v4 = a.toIPv4Address(&mapped);
        if (mapped)
            a = QHostAddress(v4);
    }
    return a.toString();
}

QByteArray errorAnswer(int status, const QString &text)
{
    const char *phrase = status == 400   ? "Bad Request"
                         : status == 411 ? "Length Required"
                         : status == 413 ? "Content Too Large"
                         : status == 431 ? "Request Header Fields Too Large"
                                         : "Error";
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("error"), text}}).toJson(QJsonDocument::Compact);
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + phrase +
           "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(body.size()) +
           "\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" + body;
}

// One request under way in the library, from its head to its answer.
struct Exchange
{
    WebRequest request;
    bool answered = false;
    QString failed; // why the body could not be kept
    // A long answer made on the worker while the connection waits (suspended): set by the
    // worker before the connection is resumed.
    std::optional<WebResponse> worked;
};

} // namespace

struct WebServer::Impl
{
    // A connection whose head is awaited, or that is refused and drained before its close.
    struct Waiting
    {
        int fd = -1;
        sockaddr_storage address{};
        socklen_t addressSize = 0;
        QString peer;
        Clock::time_point since; // accepted
        Clock::time_point deadline;
        bool draining = false;
    };

    WebApi &api;
    WebLimits limits;
    int fdReserve;
    int fdLimit = 0; // the soft limit of open files
    int listenFd = -1;
    int stopFd = -1;
    quint16 port = 0;
    MHD_Daemon *daemon = nullptr;
    std::thread gate;

    std::mutex mutex;
    int clients = 0;            // under mutex: connections held, waiting or in the library
    QHash<QString, int> byPeer; // under mutex

    // The long answers (WebResponse::work), one at a time.
    std::mutex workMutex;
    bool working = false; // under workMutex
    std::thread worker;   // started and joined under workMutex

    std::vector<Waiting> waiting; // the gate's thread only
    // The system has no handle left for a new connection: the listening socket is not looked
    // at until then (it would wake the gate at once, again and again).
    Clock::time_point acceptPausedUntil; // the gate's thread only

    Impl(WebApi &a, WebLimits l, int reserve) : api(a), limits(std::move(l)), fdReserve(reserve) {}

    enum class Admission
    {
        Yes,
        Full,    // WebMaxClients are connected
        Refused, // its address has its share, or the machines' handles would be used
    };
    Admission admit(int fd, const QString &peer)
    {
        // Handles are given lowest first: a number this high means the ones below are taken.
        if (fdLimit > 0 && fd >= fdLimit - fdReserve)
            return Admission::Refused;
        std::lock_guard lock(mutex);
        int &mine = byPeer[peer];
        if (clients >= limits.maxClients || mine >= limits.clientsPerAddress) {
            const bool full = mine < limits.clientsPerAddress;
            if (mine == 0)
                byPeer.remove(peer);
            return full ? Admission::Full : Admission::Refused;
        }
        ++clients;
        ++mine;
        return Admission::Yes;
    }
    // When every place is taken, one whose head has been slow to come (a client sends its head
    // at once) gives way to a new connection: slow clients from many addresses cannot keep the
    // view from everyone else. True when one was closed.
    bool closeASlowHead();

    void release(const QString &peer)
    {
        std::lock_guard lock(mutex);
        --clients;
        auto it = byPeer.find(peer);
        if (it != byPeer.end() && --*it <= 0)
            byPeer.erase(it);
    }

    void runGate();
    void acceptAll();
    // Looks at what the connection sent so far; false when it is done with (handed on, or
    // closed).
    bool lookAtHead(Waiting &w);
    void refuse(Waiting &w, int status, const QString &reason);
    void close(Waiting &w)
    {
        ::close(w.fd);
        release(w.peer);
    }

    static MHD_Result onRequest(void *cls, MHD_Connection *connection, const char *url,
                                const char *method, const char *version, const char *uploadData,
                                size_t *uploadSize, void **context);
    static void onCompleted(void *cls, MHD_Connection *connection, void **context,
                            MHD_RequestTerminationCode code);
    static void onConnection(void *cls, MHD_Connection *connection, void **socketContext,
                             MHD_ConnectionNotificationCode code);
    static size_t keepEscaped(void *cls, MHD_Connection *connection, char *text);
    MHD_Result answer(MHD_Connection *connection, Exchange &x, const WebResponse &response);
    // Starts a long answer on the worker, the connection suspended until it is made; 503 when
    // another is under way.
    MHD_Result startWork(MHD_Connection *connection, Exchange &x,
                         const std::function<WebResponse()> &work);
    void joinWorker()
    {
        std::thread last;
        {
            std::lock_guard lock(workMutex);
            last.swap(worker);
        }
        if (last.joinable())
            last.join();
    }
};

WebServer::WebServer(WebApi &api, WebLimits limits, int fdReserve)
    : m(std::make_unique<Impl>(api, std::move(limits), fdReserve))
{
}

WebServer::~WebServer()
{
    stop();
}

quint16 WebServer::port() const
{
    return m->port;
}

bool WebServer::listenOn(const WebAddress &address, QString *error)
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        m->fdLimit = int(std::min<rlim_t>(files.rlim_cur, 1 << 30));

    const bool v6 = address.address.protocol() == QAbstractSocket::IPv6Protocol;
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (v6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(address.port);
        const Q_IPV6ADDR bytes = address.address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        size = sizeof *in6;
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(address.port);
        in4->sin_addr.s_addr = htonl(address.address.toIPv4Address());
        size = sizeof *in4;
    }
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (v6)
        (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&storage), size) != 0 || ::listen(fd, 128) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t boundSize = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &boundSize) == 0) {
        m->port = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                           : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    }

    // The bounds of clients are the gate's: the library's own limits only back them up, with
    // room for connections it still counts while it lets them go (else it would close a
    // connection the gate had taken).
    const unsigned backstop = unsigned(m->limits.maxClients) * 2 + 16;
    m->daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_NO_LISTEN_SOCKET |
            MHD_ALLOW_SUSPEND_RESUME,
        0, nullptr, nullptr, &Impl::onRequest, m.get(), MHD_OPTION_CONNECTION_LIMIT, backstop,
        MHD_OPTION_CONNECTION_TIMEOUT, unsigned(m->limits.idleSeconds),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t(WebHead::kMaxHead * 4),
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, m.get(), MHD_OPTION_NOTIFY_CONNECTION,
        &Impl::onConnection, m.get(), MHD_OPTION_UNESCAPE_CALLBACK, &Impl::keepEscaped, nullptr,
        MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_END);
    if (!m->daemon) {
        *error = QStringLiteral("the HTTP library does not start");
        ::close(fd);
        return false;
    }
    m->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m->stopFd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        MHD_stop_daemon(m->daemon);
        m->daemon = nullptr;
        ::close(fd);
        return false;
    }
    m->listenFd = fd;
    m->gate = std::thread([this] { m->runGate(); });
    return true;
}

void WebServer::stop()
{
    if (m->gate.joinable()) {
        const uint64_t one = 1;
        (void)!::write(m->stopFd, &one, sizeof one);
        m->gate.join();
    }
    for (Impl::Waiting &w : m->waiting)
        m->close(w);
    m->waiting.clear();
    // A long answer under way ends within its bounds and resumes its connection first.
    m->joinWorker();
    if (m->daemon) {
        MHD_stop_daemon(m->daemon);
        m->daemon = nullptr;
    }
    for (int *fd : {&m->listenFd, &m->stopFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void WebServer::Impl::runGate()
{
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({stopFd, POLLIN, 0});
        const bool acceptPaused = Clock::now() < acceptPausedUntil;
        fds.push_back({listenFd, short(acceptPaused ? 0 : POLLIN), 0});
        Clock::time_point next = acceptPaused ? acceptPausedUntil : Clock::time_point::max();
        for (const Waiting &w : waiting) {
            fds.push_back({w.fd, POLLIN, 0});
            next = std::min(next, w.deadline);
        }
        int timeout = -1;
        if (next != Clock::time_point::max()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            timeout = int(std::clamp<long long>(left + 1, 0, 60000));
        }
        if (::poll(fds.data(), nfds_t(fds.size()), timeout) < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        // The waiting connections first (their places in fds follow the first two).
        std::vector<Waiting> still;
        still.reserve(waiting.size());
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            Waiting &w = waiting[i];
            bool keep = true;
            if (fds[i + 2].revents)
                keep = lookAtHead(w);
            if (keep && Clock::now() >= w.deadline) {
                // A head that did not come in time, or a refused client's last bytes.
                close(w);
                keep = false;
            }
            if (keep)
                still.push_back(w);
        }
        waiting.swap(still);
        if (fds[1].revents)
            acceptAll();
    }
}

void WebServer::Impl::acceptAll()
{
    for (;;) {
        Waiting w;
        w.addressSize = sizeof w.address;
        w.fd = ::accept4(listenFd, reinterpret_cast<sockaddr *>(&w.address), &w.addressSize,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (w.fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // EAGAIN: all taken. No handle left (EMFILE, ENFILE, ENOBUFS, ENOMEM): the
            // machines' handles come first; the connections wait in the backlog a while.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                acceptPausedUntil = Clock::now() + std::chrono::milliseconds(250);
            return;
        }
        w.peer = addressText(reinterpret_cast<sockaddr *>(&w.address));
        Admission admission = admit(w.fd, w.peer);
        if (admission == Admission::Full && closeASlowHead())
            admission = admit(w.fd, w.peer);
        if (admission != Admission::Yes) {
            ::close(w.fd);
            continue;
        }
        w.since = Clock::now();
        w.deadline = w.since + std::chrono::seconds(limits.headSeconds);
        waiting.push_back(w);
    }
}

bool WebServer::Impl::closeASlowHead()
{
    constexpr auto kSlowHead = std::chrono::seconds(1);
    const Clock::time_point now = Clock::now();
    auto oldest = waiting.end();
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        if (!it->draining && now - it->since >= kSlowHead &&
            (oldest == waiting.end() || it->since < oldest->since))
            oldest = it;
    }
    if (oldest == waiting.end())
        return false;
    close(*oldest);
    waiting.erase(oldest);
    return true;
}

bool WebServer::Impl::lookAtHead(Waiting &w)
{
    char buffer[WebHead::kMaxHead];
    if (w.draining) {
        // What a refused client still sends is thrown away until it closes or its time is up.
        const ssize_t n = ::recv(w.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            close(w);
            return false;
        }
        return true;
    }
    // Looked at, not taken: the library reads the same bytes once the head is accepted.
    const ssize_t n = ::recv(w.fd, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    if (n <= 0) {
        close(w);
        return false;
    }
    const WebHeadVerdict verdict = WebHead::check(QByteArray::fromRawData(buffer, n));
    switch (verdict.kind) {
    case WebHeadVerdict::Kind::Incomplete: {
        // Woken again only once more than this has arrived.
        const int more = int(n) + 1;
        (void)::setsockopt(w.fd, SOL_SOCKET, SO_RCVLOWAT, &more, sizeof more);
        return true;
    }
    case WebHeadVerdict::Kind::Refused:
        refuse(w, verdict.status, verdict.reason);
        return true;
    case WebHeadVerdict::Kind::Fine:
        break;
    }
    const int one = 1;
    (void)::setsockopt(w.fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    // The library takes the socket and closes it, whatever it answers; the connection's count
    // is released when the library tells it closed (onConnection), or here when it never
    // started there.
    if (MHD_add_connection(daemon, w.fd, reinterpret_cast<const sockaddr *>(&w.address),
                           w.addressSize) != MHD_YES)
        release(w.peer);
    return false;
}

void WebServer::Impl::refuse(Waiting &w, int status, const QString &reason)
{
    const QByteArray bytes = errorAnswer(status, reason);
    // A few hundred bytes into an empty socket buffer: they go at once or not at all.
    (void)::send(w.fd, bytes.constData(), size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)::shutdown(w.fd, SHUT_WR);
    const int one = 1;
    (void)::setsockopt(w.fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    w.draining = true;
    w.deadline = Clock::now() + kDrainTime;
}

void WebServer::Impl::onConnection(void *cls, MHD_Connection *connection, void **socketContext,
                                   MHD_ConnectionNotificationCode code)
{
    auto *self = static_cast<Impl *>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo *info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        *socketContext = new QString(info ? addressText(info->client_addr) : QString());
        return;
    }
    auto *peer = static_cast<QString *>(*socketContext);
    if (peer) {
        self->release(*peer);
        delete peer;
        *socketContext = nullptr;
    }
}

size_t WebServer::Impl::keepEscaped(void *, MHD_Connection *, char *text)
{
    // The path and the query stay as they came: the routing decodes them segment by segment.
    return std::strlen(text);
}

MHD_Result WebServer::Impl::onRequest(void *cls, MHD_Connection *connection, const char *url,
                                      const char *method, const char *, const char *uploadData,
                                      size_t *uploadSize, void **context)
{
    auto *self = static_cast<Impl *>(cls);
    auto *x = static_cast<Exchange *>(*context);
    if (!x) {
        // The head is complete; nothing of the body has been read.
        x = new Exchange;
        *context = x;
        WebRequest &r = x->request;
        r.method = method;
        r.path = url;
        QByteArray query;
        MHD_get_connection_values(
            connection, MHD_GET_ARGUMENT_KIND,
            [](void *cls, MHD_ValueKind, const char *key, const char *value) {
                auto *q = static_cast<QByteArray *>(cls);
                if (!q->isEmpty())
                    *q += '&';
                *q += key;
                if (value)
                    *q += QByteArray("=") + value;
                return MHD_YES;
            },
            &query);
        r.query = QUrlQuery(QString::fromLatin1(query));
        r.authorization = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Authorization");
        r.host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host");
        r.accept = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Accept");
        if (const char *length =
                MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length"))
            r.contentLength = QByteArray(length).toLongLong();
        if (const MHD_ConnectionInfo *info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
            r.peer = addressText(info->client_addr);
        if (const MHD_ConnectionInfo *info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
            sockaddr_storage local{};
            socklen_t size = sizeof local;
            if (::getsockname(info->connect_fd, reinterpret_cast<sockaddr *>(&local), &size) == 0)
                r.local = addressText(reinterpret_cast<sockaddr *>(&local));
        }
        if (std::optional<WebResponse> early = self->api.head(r))
            return self->answer(connection, *x, *early);
        if (self->api.bodyKind(r) == WebBody::Upload) {
            QString error;
            r.staged = self->api.stageUpload(&error);
            if (!r.staged)
                return self->answer(connection, *x, webError(500, error));
        }
        return MHD_YES;
    }
    if (*uploadSize > 0) {
        // A piece of the body, as it arrived. The head's length bounds it (the library reads
        // no more than that), and that length is within the limit.
        if (!x->answered && x->failed.isEmpty()) {
            WebRequest &r = x->request;
            if (r.staged) {
                if (r.staged->write(uploadData, qint64(*uploadSize)) != qint64(*uploadSize))
                    x->failed = QStringLiteral("the upload cannot be written: %1")
                                    .arg(r.staged->errorString());
            } else {
                r.body.append(uploadData, qsizetype(*uploadSize));
            }
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    if (x->worked) {
        // Resumed: the long answer is made.
        const WebResponse made = std::move(*x->worked);
        x->worked.reset();
        x->answered = false;
        return self->answer(connection, *x, made);
    }
    if (x->answered)
        return MHD_YES;
    if (!x->failed.isEmpty())
        return self->answer(connection, *x, webError(500, x->failed));
    return self->answer(connection, *x, self->api.finish(x->request));
}

MHD_Result WebServer::Impl::answer(MHD_Connection *connection, Exchange &x,
                                   const WebResponse &response)
{
    x.answered = true;
    if (response.work)
        return startWork(connection, x, response.work);
    MHD_Response *r = nullptr;
    if (response.fd >= 0) {
        // Sent from the file as the client takes it; the library closes the descriptor.
        r = MHD_create_response_from_fd64(uint64_t(response.fdSize), response.fd);
        if (!r)
            ::close(response.fd);
    } else {
        r = MHD_create_response_from_buffer(size_t(response.body.size()),
                                            const_cast<char *>(response.body.constData()),
                                            MHD_RESPMEM_MUST_COPY);
    }
    if (!r)
        return MHD_NO;
    MHD_add_response_header(r, "Content-Type", response.contentType.constData());
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    for (const auto &[key, value] : response.headers)
        MHD_add_response_header(r, key.constData(), value.constData());
    MHD_add_response_header(r, "Connection", "close");
    const MHD_Result queued = MHD_queue_response(connection, unsigned(response.status), r);
    MHD_destroy_response(r);
    return queued;
}

void WebServer::Impl::onCompleted(void *, MHD_Connection *, void **context,
                                  MHD_RequestTerminationCode)
{
    delete static_cast<Exchange *>(*context);
    *context = nullptr;
}

MHD_Result WebServer::Impl::startWork(MHD_Connection *connection, Exchange &x,
                                      const std::function<WebResponse()> &work)
{
    {
        std::lock_guard lock(workMutex);
        if (!working) {
            // The last one has resumed its connection: its thread ends at once.
            if (worker.joinable())
                worker.join();
            working = true;
            MHD_suspend_connection(connection);
            Exchange *exchange = &x;
            worker = std::thread([this, connection, exchange, work] {
                WebResponse made = work();
                exchange->worked = std::move(made);
                // From here on the exchange is the library's again.
                MHD_resume_connection(connection);
                std::lock_guard done(workMutex);
                working = false;
            });
            return MHD_YES;
        }
    }
    WebResponse busy =
        webError(503, QStringLiteral("another comparison is under way; try again in a moment"));
    busy.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1")));
    return answer(connection, x, busy);
}
