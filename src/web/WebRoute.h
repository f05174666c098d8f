#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Which part of the DNC server's web view a request's path asks for, before anything is looked
// up: the page and its files, the machines, the log, a machine's programs, one program, a send,
// a program's versions, one version, its restore, a comparison of two.
// A path's segments are percent-decoded one by one: a machine's name as UTF-8, a program's name
// as the bytes of a file name (FileName), so that a name that is not UTF-8 finds its file. A
// program's name follows the request rules (programNameProblem); a name that breaks them is
// refused here, before any file is touched. Pure; any thread.

enum class WebRouteKind
{
    NotFound,
    Page,     // GET /
    Asset,    // GET /app.js, /app.css, /favicon.svg
    Machines, // GET /api/machines
    Log,      // GET /api/log
    Programs, // GET /api/machines/NAME/programs
    Program,  // GET, PUT /api/machines/NAME/programs/FILE
    Send,     // POST /api/machines/NAME/send
    History,  // GET /api/machines/NAME/programs/FILE/history
    Version,  // GET /api/machines/NAME/programs/FILE/history/VERSION
    Restore,  // POST /api/machines/NAME/programs/FILE/history/VERSION/restore
    Compare,  // GET /api/machines/NAME/programs/FILE/compare?from=VERSION&to=VERSION
};

struct WebRoute
{
    WebRouteKind kind = WebRouteKind::NotFound;
    QString machine;     // as decoded; looked up later
    QString file;        // Program: the program's name (FileName)
    QString asset;       // Asset: the file's name
    QString version;     // Version, Restore: the version's id as decoded; looked up later
    QStringList methods; // the methods the path takes
    QString badName;     // why the program's name is refused; empty when it is not
};

// encodedPath: the path as it came, percent-encoded, without the query.
WebRoute routeWebRequest(const QByteArray &encodedPath);
