/*
 * Maps a percent-encoded path to a WebRoute. The page and assets are matched exactly; anything
 * under /api is matched by segment count and fixed segment names, decoding the machine, program
 * and version segments only when they are reached. Each matched kind gets the methods it takes,
 * and every unmatched path comes back as NotFound with its name fields empty.
 */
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
        // The name is the path without its slash, e.g. "app.js".
        route.asset = QString::fromLatin1(encodedPath.mid(1));
        route.methods = kGet;
        return route;
    }
    // Split before decoding: an encoded "/" stays inside its segment (and makes a bad name).
    const QList<QByteArray> parts = encodedPath.mid(1).split('/');
    // After the leading slash is dropped, "/api/log" splits into "api" and "log". A trailing slash
    // adds an empty segment, so "/api/machines/" fails the empty-machine check.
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
    // The longest route, a restore, has eight segments:
    // api/machines/NAME/programs/FILE/history/VERSION/restore.
    if (parts[1] != "machines" || parts.size() > 8)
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
    } else if (parts.size() >= 5 && parts[3] == "programs") {
        route.file = FileName::decode(QByteArray::fromPercentEncoding(parts[4]));
        // badName only records the reason; the kind below is still set, so a bad name travels with
        // its route.
        route.badName = programNameProblem(route.file);
        // Compare takes its versions from the query instead.
        if (parts.size() > 6)
            route.version = QString::fromUtf8(QByteArray::fromPercentEncoding(parts[6]));
        if (parts.size() == 5) {
            route.kind = WebRouteKind::Program;
            route.methods = {QStringLiteral("GET"), QStringLiteral("PUT")};
        } else if (parts.size() == 6 && parts[5] == "history") {
            route.kind = WebRouteKind::History;
            route.methods = kGet;
        } else if (parts.size() == 6 && parts[5] == "compare") {
            route.kind = WebRouteKind::Compare;
            route.methods = kGet;
        } else if (parts.size() == 7 && parts[5] == "history" && !route.version.isEmpty()) {
            route.kind = WebRouteKind::Version;
            route.methods = kGet;
        } else if (parts.size() == 8 && parts[5] == "history" && !route.version.isEmpty() &&
                   parts[7] == "restore") {
            route.kind = WebRouteKind::Restore;
            route.methods = {QStringLiteral("POST")};
        }
        // Clearing an unmatched path such as .../programs/FILE/other means a NotFound carries no
        // decoded names or reason.
        if (route.kind == WebRouteKind::NotFound) {
            route.machine.clear();
            route.file.clear();
            route.version.clear();
            route.badName.clear();
        }
    } else {
        route.machine.clear();
    }
    return route;
}
