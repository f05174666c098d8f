#pragma once

#include <QString>
#include <QStringList>

// The program's folder: where the settings file, the language files, the templates,
// "ReadMe.txt" and "Temp.bin" live. Resolved once at start-up and then passed by value; never
// the current directory.
class ProgramFolder
{
public:
    ProgramFolder() = default;
    // home: the program's folder; settingsBaseName: the executable's base name;
    // shippedFolders: further folders searched for shipped files (beside the program, the
    // installed share folder).
    ProgramFolder(QString home, QString settingsBaseName, QStringList shippedFolders = {});

    // Resolves the folder as the program does: homeOption (from --home), else DORVANE_HOME,
    // else the executable's folder when it is writable, else the per-user data folder (created
    // when missing). argv0 names the executable as it was started.
    static ProgramFolder resolve(const QString &homeOption, const QString &argv0);
    // The same for a program started from exeDir. A program installed with its shipped files
    // in exeDir/../share/dorvane is never a portable install: without a home given, its
    // folder is the per-user data folder, and that share folder is searched for shipped files.
    static ProgramFolder resolveFrom(const QString &homeOption, const QString &argv0,
                                     const QString &exeDir);

    QString home() const { return m_home; }
    // The settings file: the executable's base name and ".INI" in the program's folder.
    QString settingsFile() const;
    // A file of the program's folder, by bare name.
    QString path(const QString &name) const;
    // A file by bare name, matched without regard to case: the program's folder first, then
    // the shipped folders; empty when none has it.
    QString findShipped(const QString &name) const;
    // The program's folder followed by the shipped folders, without repeats.
    QStringList searchFolders() const;

private:
    QString m_home;
    QString m_baseName = QStringLiteral("dorvane");
    QStringList m_shipped;
};
