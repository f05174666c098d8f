#pragma once

#include "core/ProgramFolder.h"
#include "transfer/LineHabits.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The configuration of the DNC server: an INI file with one section per machine and a section
// for the server itself, read with IniFile and checked value by value before anything starts.
//
//   [Machine Lathe 1]
//   Port=rfc2217://lathe1-port:4001   ; any port name the Port box takes
//   Settings=9600,7,E,2               ; a mode text, handshake letter allowed
//   Folder=/srv/cnc/lathe1            ; the programs this machine may request
//   ReceiveFolder=/srv/cnc/lathe1/in  ; default: Folder
//   Extension=NUM                     ; of stored and requested programs; default NUM
//   Header=%                          ; escapes \xHH \r \n \t \0 \\ allowed
//   Footer=\x13                       ; default DC3, as the window's box; empty: none
//   CharDelay=0
//   Leader=0, Trailer=0, StartOnXon=0, Xon=\x11, Xoff=\x13, LineEnd=, EndAtPercent=0
//                                     ; the line options, as in the settings file's [Serial]
//
//   [Serve]
//   Log=dorvane-serve.log             ; default: dorvane-serve.log in the program's folder
//   Web=127.0.0.1:8080                ; the web view and its API; default: none
//   WebToken=SECRET                   ; what a change through the web needs; default: none
//   WebHosts=dnc.shop.lan             ; Host names the web view answers besides its address
//   WebMaxClients=64                  ; web connections at once, WebClientsPerAddress=16 of
//                                     ; them from one address
//   WebHeadSeconds=10                 ; for a request's head, WebIdleSeconds=30 for a body or
//                                     ; a reply without progress
//
// Besides the rules of IniFile, a value ends before a ";" that starts it or follows a blank,
// outside double quotes (a comment after the value), blanks around what is left are removed, then
// one pair of quotes around it. Other sections (the window's settings, when the configuration is
// the settings file) are left alone. Pure but for looking at the folders and ports named; any
// thread.

struct MachineConfig
{
    QString name;          // the section's name without "Machine " ("Lathe 1")
    QString port;          // as given (a Port box text)
    QString settings;      // mode text as given
    QString folder;        // absolute, cleaned
    QString receiveFolder; // absolute, cleaned; default folder
    QString extension;     // default "NUM", without a dot
    QByteArray header;     // escapes decoded; default empty
    QByteArray footer;     // escapes decoded; default DC3 (0x13) when the key is missing
    QString charDelay;     // as given, default "0"
    LineHabits habits;     // the line options; defaults change nothing
};

// What is wrong with the configuration: the section (as written, "Machine Lathe 1"; empty for
// the file as a whole), the key (empty for the section as a whole) and what is wrong.
struct ConfigProblem
{
    QString section;
    QString key;
    QString text;
    // "[Machine Lathe 1] Port: ...", "[Machine Lathe 9]: ...", or the text alone.
    QString toString() const;
};

// The web view's bounds, each with a safe default.
struct WebLimits
{
    int maxClients = 64;        // connections at once; more are refused at accept
    int clientsPerAddress = 16; // of them from one address
    int headSeconds = 10;       // a head not complete by then closes the connection
    int idleSeconds = 30;       // a body or a reply without progress that long too
    QStringList hosts;          // Host names answered besides the address and localhost
};

struct ServeConfig
{
    QList<MachineConfig> machines;
    QString logPath;
    QString web;      // "ADDR:PORT" as given; empty: no web view
    QString webToken; // empty: the web view changes nothing
    WebLimits webLimits;
    QList<ConfigProblem> problems; // empty: the server may start
    QList<ConfigProblem> warnings; // what starts but should be set otherwise
};

// Where the web view listens: an IP address (not a name) and a port, 0 for any free one.
struct WebAddress
{
    QHostAddress address;
    quint16 port = 0;
};
// "127.0.0.1:8080", "0.0.0.0:80", "[::1]:8080"; none for anything else.
std::optional<WebAddress> parseWebAddress(const QString &text);
// Why text is not such an address; empty when it is.
QString webAddressProblem(const QString &text);

// The name of the server's log file in the program's folder, when [Serve] names none.
inline constexpr char kServeLogName[] = "dorvane-serve.log";

// Reads the configuration at path; the machines named in only (section names without
// "Machine ", in any case) are the ones kept and checked (a name that is not in the file is a
// problem); relative paths count from the configuration file's folder; the log path defaults to
// programFolder's "dorvane-serve.log". Port numbers resolve with the [Ports] section of
// programFolder's settings file, as in the window.
ServeConfig loadServeConfig(const QString &path, const ProgramFolder &programFolder,
                            const QStringList &only = {});
// The same for the program's folder at programFolderPath with the settings file "dorvane.INI".
ServeConfig loadServeConfig(const QString &path, const QString &programFolderPath,
                            const QStringList &only = {});
