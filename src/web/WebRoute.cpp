#include "web/WebRoute.h"

#include "core/FileName.h"
#include "serve/ProgramName.h"

#include <QList>

namespace {

const QStringList kGet{QStringLiteral("GET")};

} // namespace

WebRoute routeWebRequest(const QByteArray &encodedPath)
{
    WebRoute route;
    if (!encodedPath.startsWith('/'))
        return route;
    if (encodedPath == "/") {
        route.kind = WebRouteKind::Page;
        route.methods = kGet;
        return route;
    }
    if (encodedPath == "/app.js" || encodedPath == "/app.css" || encodedPath == "/favicon.svg") {
        route.kind = WebRouteKind::Asset;
        route.asset = QString::fromLatin1(encodedPath.mid(1));
        route.methods = kGet;
        return route;
    }
    // Split before decoding: an encoded "/" stays inside its segment (and makes a bad name).
    const QList<QByteArray> parts = encodedPath.mid(1).split('/');
    if (parts.size() < 2 || parts[0] != "api")
        return route;
    if (parts.size() == 2) {
        if (parts[1] == "machines")
            route.kind = WebRouteKind::Machines;
        else if (parts[1] == "log")
            route.kind = WebRouteKind::Log;
        if (route.kind != WebRouteKind::NotFound)
            route.methods = kGet;
        return route;
    }
    if (parts[1] != "machines" || parts.size() > 5)
        return route;
    const QByteArray machine = QByteArray::fromPercentEncoding(parts[2]);
    if (machine.isEmpty())
        return route;
    route.machine = QString::fromUtf8(machine);
    if (parts.size() == 4 && parts[3] == "programs") {
        route.kind = WebRouteKind::Programs;
        route.methods = kGet;
    } else if (parts.size() == 4 && parts[3] == "send") {
        route.kind = WebRouteKind::Send;
        route.methods = {QStringLiteral("POST")};
    } else if (parts.size() == 5 && parts[3] == "programs") {
        route.kind = WebRouteKind::Program;
        route.methods = {QStringLiteral("GET"), QStringLiteral("PUT")};
        route.file = FileName::decode(QByteArray::fromPercentEncoding(parts[4]));
        route.badName = programNameProblem(route.file);
    } else {
        route.machine.clear();
    }
    return route;
}
