#pragma once

#include "core/SettingsKeys.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class SettingsStore;

// What a control expects of the line beyond its line settings: a tape leader and trailer of
// NULs around a send, a send that starts only once the control has sent XON, the characters
// its XON/XOFF handshake uses, the line end it wants, and a reception that ends at the line
// closing the program instead of after the quiet time. Left at their defaults they change
// nothing. One set per settings file [Serial] section or server [Machine NAME] section; the
// command line's options override the settings file's keys. Plain values; any thread.
struct LineHabits
{
    enum class LineEnd
    {
        AsRead, // each line as the ASCII send reads it, ended by CR LF
        CrLf,
        Lf,
        Cr,
    };

    // The most NULs a leader or a trailer takes: some ten seconds of tape at 9600 baud, far
    // beyond what a control asks for.
    static constexpr int kMaxNuls = 10000;

    int leader = 0;  // NULs after the gate opens, before the first character of a send
    int trailer = 0; // NULs after the last character of a send (after the footer)
    bool startOnXon = false;
    char xon = '\x11';  // DC1
    char xoff = '\x13'; // DC3
    LineEnd lineEnd = LineEnd::AsRead;
    bool endAtPercent = false;

    bool operator==(const LineHabits &) const = default;
};

// The keys, as in the settings file's [Serial] section and the server's [Machine NAME] ones.
namespace HabitKey {
inline constexpr const char *Leader = SettingsKeys::kLeader;
inline constexpr const char *Trailer = SettingsKeys::kTrailer;
inline constexpr const char *StartOnXon = SettingsKeys::kStartOnXon;
inline constexpr const char *Xon = SettingsKeys::kXon;
inline constexpr const char *Xoff = SettingsKeys::kXoff;
inline constexpr const char *LineEnd = SettingsKeys::kLineEnd;
inline constexpr const char *EndAtPercent = SettingsKeys::kEndAtPercent;
} // namespace HabitKey

// Every key, in the order above.
QList<QString> lineHabitKeys();

// A value that is not what its key takes: the key, the value as given and what the key takes.
struct HabitProblem
{
    QString key;
    QString value;
    QString text;
    // "Leader \"ten\": a whole number of NULs from 0 to 10000".
    QString toString() const;
};

struct LineHabitsRead
{
    LineHabits habits;
    QList<HabitProblem> problems; // empty: habits holds every value given
};

// The one reading of the keys' texts. valueOf gives the text of a key, empty or nothing when
// the key is not given (its default then holds):
//   Leader, Trailer      a whole number of NULs, 0 to kMaxNuls
//   StartOnXon,
//   EndAtPercent         1, yes, true or on; 0, no, false or off (any case)
//   Xon, Xoff            one character, escapes as for the footer (\x11, \r, ...); not the same
//   LineEnd              CRLF, LF or CR (any case)
LineHabitsRead
parseLineHabits(const std::function<std::optional<QString>(const QString &key)> &valueOf);

// The keys of the settings file's [Serial] section, read through the store.
LineHabitsRead readLineHabits(const SettingsStore &settings);

// The bytes a line ends with on the wire: CR LF for AsRead and CrLf.
QByteArray lineEndBytes(LineHabits::LineEnd end);

// How a character is written in the settings file and on the command line: printable ASCII as
// it is (a backslash doubled), anything else as \xHH.
QString escapedCharacter(char c);
