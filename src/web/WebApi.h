#pragma once

#include "serve/ServeConfig.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ServeLog;
class Server;

// The DNC server's web view and its API, without the HTTP: a request's head in, then perhaps
// its body, a response out. Reads the machines' status (a copy under each machine's short
// mutex), the log file, and the machines' folders; stores an upload with the server's store
// queue and its backup rule; queues a send for a machine, which the machine sends once it is
// idle.
//
// Every request's head is judged before any of its body is read (head()): the Host must be the
// view's own address, "localhost" or a name of WebHosts (421: a page of another site that
// renamed itself to the view's address gets nothing); a change (upload, send) needs the
// WebToken as "Authorization: Bearer TOKEN" (403 when none is configured, 401 when it is
// missing or wrong; compared in constant time and never logged); an address that gave a wrong
// token kMaxTokenFailures times within a minute gets 429 for its changes for a minute, and the
// failures of an address are noted once a minute with their count. An upload must state its
// length (411), may not be named as the server's own files or a folder (400), and an empty one
// never replaces a program (400). Every refusal is a status and {"error": "..."}.
//
// A program's versions (ProgramHistory) are listed newest first, each one's bytes can be had,
// two of them compared (a unified diff, or its hunks as JSON when the client accepts
// application/json; 413 when they are too different to show), and an older one made current
// again with the token. A comparison is made away from the thread that serves every client
// (WebResponse::work); opening the comparison of a program a machine changed takes its mark
// away.
//
// Runs on the web view's thread, never on a machine's.

struct WebRequest
{
    QByteArray method;
    QByteArray path; // percent-encoded, without the query
    QUrlQuery query;
    QByteArray authorization; // the Authorization header
    QByteArray host;          // the Host header
    QByteArray accept;        // the Accept header
    QString peer;             // the client's address, for the log
    QString local;            // the address the connection came in on
    std::optional<qint64> contentLength;
    QByteArray body;                        // a send's body, once it is in
    std::shared_ptr<QTemporaryFile> staged; // an upload's body, once it is in
};

struct WebResponse
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // beside Content-Type and Content-Length
    // A download: the file the body is read from as it goes out, and its size (body empty).
    // Whoever sends the response closes it.
    int fd = -1;
    qint64 fdSize = 0;
    // An answer that takes long (a comparison): made by calling work away from the thread that
    // serves every client, one at a time; while one is under way another gets 503.
    std::function<WebResponse()> work{};
};

// A response {"error": text} with status.
WebResponse webError(int status, const QString &text);

// Whether given is the token, in a time that does not depend on where they differ.
bool sameToken(const QByteArray &given, const QByteArray &token);

// What a request's body is, once its head is accepted.
enum class WebBody
{
    Json,   // a send: a small JSON object, held in memory
    Upload, // a program: written to a staged file as it arrives
};

class WebApi
{
public:
    // token: empty when no change is allowed. listen: the address the view listens on.
    WebApi(Server &server, ServeLog &log, QString logPath, QString token, QString home,
           WebLimits limits = {}, QString listen = {});
    ~WebApi();

    // The answer to a request whose head is complete, before any of its body is read: a
    // refusal, or the whole answer of a request without a body. Nothing when the body is
    // wanted: then bodyKind() says where it goes, and finish() answers once it is in.
    std::optional<WebResponse> head(const WebRequest &request);
    WebBody bodyKind(const WebRequest &request) const;
    // A hidden file of the server's own that an upload's body streams into; nullptr with
    // *error set when it cannot be made.
    std::shared_ptr<QTemporaryFile> stageUpload(QString *error) const;
    // The answer once the body of a request head() let through is in.
    WebResponse finish(const WebRequest &request);
    // head() then finish(): for a request whose body is at hand.
    WebResponse handle(const WebRequest &request);

    // The most log lines one request gets, and the count when none is asked for.
    static constexpr int kMaxLogLines = 1000;
    static constexpr int kDefaultLogLines = 100;
    // The largest body of a send.
    static constexpr qint64 kMaxJsonBody = 64 * 1024;
    // Wrong tokens from one address in a minute before its changes get 429 for a minute.
    static constexpr int kMaxTokenFailures = 10;

private:
    WebResponse machines() const;
    WebResponse log(const QUrlQuery &query) const;
    WebResponse programs(const QString &folder) const;
    WebResponse program(const QString &folder, const QString &name) const;
    WebResponse upload(const QString &machine, const QString &folder, const QString &name,
                       const WebRequest &request);
    WebResponse send(const QString &machine, const WebRequest &request);
    WebResponse history(const QString &folder, const QString &name) const;
    WebResponse version(const QString &folder, const QString &name, const QString &id) const;
    WebResponse restore(const QString &machine, const QString &folder, const QString &name,
                        const QString &id, const WebRequest &request);
    WebResponse compare(const QString &machine, const QString &folder, const QString &name,
                        const WebRequest &request) const;
    // Empty when the request may change something; else the refusal.
    std::optional<WebResponse> refuseChange(const WebRequest &request);
    // Why the Host header is not one this view answers; empty when it is.
    QString hostProblem(const WebRequest &request) const;

    struct Failures
    {
        std::chrono::steady_clock::time_point windowStart; // of the minute counted
        int inWindow = 0;
        std::chrono::steady_clock::time_point blockedUntil;
        std::chrono::steady_clock::time_point lastNote; // the last line about this address
        int sinceNote = 0;                              // failures not yet noted
    };
    void tokenFailed(const QString &peer);

    Server &m_server;
    ServeLog &m_log;
    QString m_logPath;
    QByteArray m_token;
    QString m_uploads; // where an upload waits before it is stored
    WebLimits m_limits;
    QString m_listen;                    // the listening address as a Host names it
    QHash<QString, Failures> m_failures; // by address
};
