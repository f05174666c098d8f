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

// The file name a received program is stored under: "O" + digits + "." + extension from its
// first program-number line (programNumber), else "Received-YYYYMMDD-HHMMSS." + extension with
// the local time now (the extension is that of every stored program, so that a reception
// without a number lists with the others).
QString receivedProgramName(const std::optional<QString> &number, const QString &extension,
                            const QDateTime &now);
// The same for the number of the first program-number line among lines.
QString receivedProgramName(const QList<QByteArray> &lines, const QString &extension,
                            const QDateTime &now);

struct RemoteRequest
{
    QString name;                    // as the machine wrote it: "O1234", perhaps "../x"
    std::optional<qint64> fromBlock; // (LOAD O1234 N1230): the restart's block number
};

// Tells, line by line, whether a reception is a request for a program. It is one only when it
// holds nothing but "%" lines, blank lines, comment lines ("(" ... ")", blanks around allowed)
// and at most one program-number line (a comment may follow the number on it: a control can
// punch only a program it holds), and one of those comments is "(LOAD NAME)" or
// "(LOAD NAME N1230)": LOAD and N in either case, blanks allowed inside the parentheses, NAME
// printable characters other than blanks, parentheses and "%". A block anywhere, such as
// "M00 (LOAD PART)", makes it a program. Keeps no line: a program of any size passes through.
class RequestReader
{
public:
    // The next line, without its end (a lone line feed or CR LF).
    void addLine(const QByteArray &line);
    // The request, when every line so far fits one.
    std::optional<RemoteRequest> request() const;

private:
    bool m_other = false;  // a line that a request cannot hold
    bool m_number = false; // the program-number line has been seen
    std::optional<RemoteRequest> m_request;
};

// RequestReader over lines.
std::optional<RemoteRequest> parseRemoteRequest(const QList<QByteArray> &lines);

// Why name cannot be a program's file directly in a machine's folder, as a request, the web
// view or an upload gives it: empty, a path separator, "..", a leading "." (hidden: a store's
// copy on its way, an editor's backup) or a control character. Empty when it can.
QString programNameProblem(const QString &name);

struct RequestedProgram
{
    QString path;    // the file to send; empty when there is none
    QString problem; // why there is none
};

// The file that answers a request for name: NAME or NAME.extension in folder, matched without
// regard to case (an exact match before others, NAME before NAME.extension). Only a regular
// file inside folder answers: a name holding a separator, "..", or a control character, a
// hidden name (starting with "."), a directory, and a symbolic link that leads out of the
// folder do not.
RequestedProgram findRequestedProgram(const QString &folder, const QString &name,
                                      const QString &extension);

// The answer to a request that cannot be served: the short program "(NAME NOT FOUND)" between
// "%" lines, each line ended by CR LF, without the footer (the send adds it). name is what was
// asked for: "O1234", or "O1234 N99" for a block that does not occur.
QByteArray notFoundProgram(const QString &name);
