#include "web/WebServer.h"

#include "web/BodyGuard.h"
#include "web/WebApi.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace {

// Hands each connection to the HTTP server with a BodyGuard watching it first: its readyRead
// slot is connected before the HTTP server's, so it sees every byte before the server reads it.
class GuardedTcpServer : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr handle) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        auto guard = std::make_shared<BodyGuard>();
        connect(socket, &QTcpSocket::readyRead, socket, [socket, guard] {
            if (socket->property("refused").toBool()) {
                socket->readAll(); // what a refused client still sends goes nowhere
                return;
            }
            const BodyGuard::Verdict verdict = guard->feed(socket->peek(socket->bytesAvailable()));
            if (verdict != BodyGuard::Verdict::Fine)
                refuse(socket, verdict);
        });
        addPendingConnection(socket);
    }

private:
    static void refuse(QTcpSocket *socket, BodyGuard::Verdict verdict)
    {
        socket->setProperty("refused", true);
        socket->readAll();
        QByteArray status;
        QString text;
        switch (verdict) {
        case BodyGuard::Verdict::TooLarge:
            status = "413 Content Too Large";
            text = QStringLiteral("a program may have 64 MB at most");
            break;
        case BodyGuard::Verdict::LengthRequired:
            status = "411 Length Required";
            text = QStringLiteral("a body must state its length (Content-Length)");
            break;
        case BodyGuard::Verdict::HeadTooLarge:
            status = "431 Request Header Fields Too Large";
            text = QStringLiteral("the request's head is too long");
            break;
        case BodyGuard::Verdict::BadLength:
        case BodyGuard::Verdict::Fine:
            status = "400 Bad Request";
            text = QStringLiteral("the request's Content-Length is not a length");
            break;
        }
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("error"), text}})
                                    .toJson(QJsonDocument::Compact);
        socket->write("HTTP/1.1 " + status +
                      "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }
};

} // namespace

WebServer::WebServer(WebApi &api, QObject *parent) : QAbstractHttpServer(parent), m_api(api) {}

bool WebServer::listenOn(const WebAddress &address, QString *error)
{
    auto *tcp = new GuardedTcpServer(this);
    if (!tcp->listen(address.address, address.port)) {
        *error = tcp->errorString();
        delete tcp;
        return false;
    }
    m_port = tcp->serverPort();
    bind(tcp);
    return true;
}

bool WebServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    if (socket->property("refused").toBool())
        return true;
    WebRequest r;
    const QMetaEnum methods = QMetaEnum::fromType<QHttpServerRequest::Method>();
    r.method = QByteArray(methods.valueToKey(int(request.method()))).toUpper();
    r.path = request.url().path(QUrl::FullyEncoded).toLatin1();
    r.query = request.query();
    r.authorization = request.value("authorization");
    r.body = request.body();
    r.peer = request.remoteAddress().toString();
    const WebResponse response = m_api.handle(r);

    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(QHttpServerResponder::StatusCode(response.status));
    responder.writeHeader("Content-Type", response.contentType);
    responder.writeHeader("Content-Length", QByteArray::number(response.body.size()));
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    for (const auto &[key, value] : response.headers)
        responder.writeHeader(key, value);
    responder.writeBody(response.body);
    return true;
}

void WebServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const WebResponse response = webError(404, QStringLiteral("nothing here"));
    makeResponder(request, socket)
        .write(response.body, response.contentType, QHttpServerResponder::StatusCode::NotFound);
}
