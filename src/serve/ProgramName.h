#pragma once

#include "transfer/BlockRestart.h" // programNumber

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The names the DNC server works with: the name a program received from a machine is stored
// under, the request a machine makes for a program with a comment "(LOAD NAME)", and the file
// that answers it. Pure functions (findRequestedProgram reads the folder); any thread.

// The file name a received program is stored under: "O" + digits + "." + extension from the
// first program-number line among lines (programNumber), else "Received-YYYYMMDD-HHMMSS." +
// extension with the local time now (the extension is that of every stored program, so that a
// reception without a number lists with the others).
QString receivedProgramName(const QList<QByteArray> &lines, const QString &extension,
                            const QDateTime &now);

struct RemoteRequest
{
    QString name;                    // as the machine wrote it: "O1234", perhaps "../x"
    std::optional<qint64> fromBlock; // (LOAD O1234 N1230): the restart's block number
};

// The number of lines at the start of a reception that are searched for a request.
inline constexpr qsizetype kRequestLines = 5;

// A request when one of the first five lines holds "(LOAD NAME)" or "(LOAD NAME N1230)": LOAD
// and N in either case, blanks allowed inside the parentheses, NAME printable characters other
// than blanks, parentheses and "%". Nothing when no line does.
std::optional<RemoteRequest> parseRemoteRequest(const QList<QByteArray> &lines);

struct RequestedProgram
{
    QString path;    // the file to send; empty when there is none
    QString problem; // why there is none
};

// The file that answers a request for name: NAME or NAME.extension in folder, matched without
// regard to case (an exact match before others, NAME before NAME.extension). Only a regular
// file inside folder answers: a name holding a separator, "..", or a control character, a
// directory, and a symbolic link that leads out of the folder do not.
RequestedProgram findRequestedProgram(const QString &folder, const QString &name,
                                      const QString &extension);

// The answer to a request for a name that was not found: the short program "(NAME NOT FOUND)"
// between "%" lines, each line ended by CR LF, without the footer (the send adds it).
QByteArray notFoundProgram(const QString &name);
