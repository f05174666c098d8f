#pragma once

#include "serve/ServeConfig.h"

#include <QAbstractHttpServer>
#include <QString>

class WebApi;

// The web view's HTTP server: Qt's own, on the thread that makes it (an event loop must run
// there), listening only on the address it is given. Each connection's bytes are watched as
// they come (BodyGuard): a request whose head announces a body beyond 64 MB, or a body of no
// stated length, is answered at its head and the connection closed, before the body is held in
// memory. Every other request goes to the WebApi.
class WebServer : public QAbstractHttpServer
{
    Q_OBJECT
public:
    explicit WebServer(WebApi &api, QObject *parent = nullptr);

    // Listens on address; false with *error set when it cannot.
    bool listenOn(const WebAddress &address, QString *error);
    // The port it listens on (the one chosen when 0 was asked for).
    quint16 port() const { return m_port; }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    WebApi &m_api;
    quint16 m_port = 0;
};
