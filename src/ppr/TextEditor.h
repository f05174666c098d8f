#pragma once

#include "core/SettingsStore.h"

#include <QString>
#include <QStringList>

#include <optional>

// The system text editor, as the template edit commands start it: the command in setting
// "Editor" of section "Programs" of the settings file when there is one, else the desktop's
// default application for plain text (text/plain) as the freedesktop.org rules find it
// (mimeapps.list, then the applications' mimeinfo.cache, then the desktop entry's Exec line).
// The result is a program and an argument list, started without a shell (QProcess), never a
// command line. The setting is split into arguments as QProcess::splitCommand does (double
// quotes group blanks); the settings file drops quotes around a whole value, so a command that
// begins and ends with a quote is written with one more pair there.
//
// File reads only; call from the window thread.

// The freedesktop.org folders the default application is looked up in.
struct XdgFolders
{
    QStringList configDirs;   // $XDG_CONFIG_HOME first, then $XDG_CONFIG_DIRS
    QStringList dataDirs;     // $XDG_DATA_HOME first, then $XDG_DATA_DIRS
    QStringList desktopNames; // $XDG_CURRENT_DESKTOP, lower case

    // From the environment, with the XDG base-directory defaults where a variable is unset.
    static XdgFolders fromEnvironment();
};

struct ProgramCall
{
    QString program;
    QStringList arguments;

    friend bool operator==(const ProgramCall &, const ProgramCall &) = default;
};

struct EditorResolution
{
    std::optional<ProgramCall> call;
    QString error; // for the operator when there is no call
};

// What starts the editor on path.
EditorResolution resolveTextEditor(const SettingsStore &settings, const QString &path,
                                   const XdgFolders &xdg);

// The arguments of a desktop entry's Exec value (its escapes already undone), split by the
// desktop entry rules: blanks separate arguments, double quotes group them, and inside quotes a
// backslash escapes '"', '`', '$' and '\'. Nothing when a quote is not closed.
std::optional<QStringList> splitExecLine(const QString &exec);
