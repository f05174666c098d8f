#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

class ServeLog;
class Server;

// The DNC server's web view and its API, without the HTTP: a request in, a response out. Reads
// the machines' status (a copy under each machine's short mutex), the log file, and the
// machines' folders; stores an upload with the server's store and its backup rule, under the
// lock the machines store under; queues a send for a machine, which the machine sends once it
// is idle. A change (upload, send) needs the WebToken as "Authorization: Bearer TOKEN": 403
// when none is configured, 401 when it is missing or wrong; the token is compared in constant
// time and never logged. Every refusal is a status and {"error": "..."}.
//
// Runs on the web view's thread, never on a machine's.

struct WebRequest
{
    QByteArray method;
    QByteArray path; // percent-encoded, without the query
    QUrlQuery query;
    QByteArray authorization; // the Authorization header
    QByteArray body;
    QString peer; // the client's address, for the log
};

struct WebResponse
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // beside Content-Type and Content-Length
};

// A response {"error": text} with status.
WebResponse webError(int status, const QString &text);

// Whether given is the token, in a time that does not depend on where they differ.
bool sameToken(const QByteArray &given, const QByteArray &token);

class WebApi
{
public:
    // token: empty when no change is allowed.
    WebApi(Server &server, ServeLog &log, QString logPath, QString token, QString home);

    WebResponse handle(const WebRequest &request);

    // The most log lines one request gets, and the count when none is asked for.
    static constexpr int kMaxLogLines = 1000;
    static constexpr int kDefaultLogLines = 100;

private:
    WebResponse machines() const;
    WebResponse log(const QUrlQuery &query) const;
    WebResponse programs(const QString &folder) const;
    WebResponse program(const QString &folder, const QString &name) const;
    WebResponse upload(const QString &machine, const QString &folder, const QString &name,
                       const WebRequest &request);
    WebResponse send(const QString &machine, const WebRequest &request);
    // Empty when the request may change something; else the refusal.
    std::optional<WebResponse> refuseChange(const WebRequest &request) const;

    Server &m_server;
    ServeLog &m_log;
    QString m_logPath;
    QByteArray m_token;
    QString m_uploads; // where an upload waits before it is stored
};
