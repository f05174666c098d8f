#pragma once

#include <QLatin1String>

// Every section, key and default of the settings file (and the defaults the server's
// configuration shares with it), in one place: the window, the start-up, the command line, the
// transfer snapshot and the server read them from here. Keys are the system's own names.
namespace SettingsKeys {

// [Serial]: the line and the pacing of a send.
constexpr QLatin1String kSerial("Serial");
constexpr QLatin1String kPort("Port");
constexpr QLatin1String kSettings("Settings");
constexpr QLatin1String kCharDelay("CharDelay");
constexpr QLatin1String kLineDelay("LineDelay");
// [Serial] (and a server machine's section): the line options, a control's habits. Missing,
// they change nothing.
inline constexpr char kLeader[] = "Leader";
inline constexpr char kTrailer[] = "Trailer";
inline constexpr char kStartOnXon[] = "StartOnXon";
inline constexpr char kXon[] = "Xon";
inline constexpr char kXoff[] = "Xoff";
inline constexpr char kLineEnd[] = "LineEnd";
inline constexpr char kEndAtPercent[] = "EndAtPercent";

// [Directory]: the file list.
constexpr QLatin1String kDirectory("Directory");
constexpr QLatin1String kLastDirectory("LastDirectory");
constexpr QLatin1String kFileFilter("FileFilter");
constexpr QLatin1String kDefaultExtension("DefaultExtension");

// [Programs]: the text editor's command.
constexpr QLatin1String kPrograms("Programs");
constexpr QLatin1String kEditor("Editor");

// [Ports]: COMn names mapped to devices.
constexpr QLatin1String kPorts("Ports");

// [Serve] (the server's configuration): the web view's bounds. Each has a default that holds a
// shop's network off the machines; a shop sets them only to serve more browsers.
inline constexpr char kWebMaxClients[] = "WebMaxClients";               // connections at once
inline constexpr char kWebClientsPerAddress[] = "WebClientsPerAddress"; // of them from one address
inline constexpr char kWebHeadSeconds[] = "WebHeadSeconds"; // for a request's head to arrive
inline constexpr char kWebIdleSeconds[] = "WebIdleSeconds"; // a body or a reply without progress
inline constexpr char kWebHosts[] = "WebHosts"; // Host names the view answers besides its address
inline constexpr int kDefaultWebMaxClients = 64;
inline constexpr int kDefaultWebClientsPerAddress = 16;
inline constexpr int kDefaultWebHeadSeconds = 10;
inline constexpr int kDefaultWebIdleSeconds = 30;
// A WebToken shorter than this is warned about: it can be guessed.
inline constexpr int kWebTokenMinLength = 16;

// The defaults where a key is missing.
constexpr QLatin1String kDefaultPort("1");
constexpr QLatin1String kDefaultLineSettings("9600,8,E,1");
constexpr QLatin1String kDefaultCharDelay("0");
constexpr QLatin1String kDefaultLineDelay("0");
constexpr QLatin1String kDefaultFileFilter("*.*");
constexpr QLatin1String kDefaultFileExtension("TXT");
// The footer every start begins with, and a send's without another: the single character DC3.
constexpr char kDefaultFooter = '\x13';

} // namespace SettingsKeys
