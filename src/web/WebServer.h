#pragma once

#include "serve/ServeConfig.h"

#include <QString>

#include <memory>

class WebApi;

// The web view's HTTP server, on GNU libmicrohttpd, listening only on the address it is given.
//
// A thread of its own accepts the connections: one over WebMaxClients, over
// WebClientsPerAddress from its address, or that would use a file handle of the reserve kept
// for the machines is closed at once, never queued. It then waits (poll) for the connection's
// request head, at most WebHeadSeconds, and reads it strictly (WebHead) before the library
// sees it; a head the two could read differently is refused there. Only then is the connection
// handed to the library's thread (epoll), which parses the head, asks the WebApi, and streams
// a body that is wanted into the WebApi's staged file as it arrives (never held whole), with
// WebIdleSeconds as the longest pause. A download is sent from its file descriptor. Every
// answer closes its connection: each request passes the strict reading, and a client that does
// not read its answer never gets a second one queued.
class WebServer
{
public:
    // fdReserve: file handles kept free for the machines.
    WebServer(WebApi &api, WebLimits limits, int fdReserve = 0);
    ~WebServer();
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

    // Listens on address and starts serving; false with *error set when it cannot.
    bool listenOn(const WebAddress &address, QString *error);
    // The port it listens on (the one chosen when 0 was asked for).
    quint16 port() const;
    // Stops accepting and serving; closes every connection. Also done when destroyed.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> m;
};
