#pragma once

#include "core/ProgramFolder.h"

#include <QString>

// The settings store: ReadSetting and WriteSetting on the settings file of the program's
// folder, and ReadSetting on other INI files of that folder (the language files).
// Texts cross into the file in the locale's encoding. Call from the window thread, or from
// one thread at a time.
class SettingsStore
{
public:
    // At most this many characters of a stored value are read back.
    static constexpr int kMaxValueLength = 126;

    SettingsStore() = default;
    explicit SettingsStore(ProgramFolder folder) : m_folder(std::move(folder)) {}

    // The value of key in section, cut to 126 characters; def when the file, section or key is
    // missing or the value is empty. iniFile names another INI file of the program's folder.
    QString ReadSetting(const QString &section, const QString &key, const QString &def,
                        const QString &iniFile = QString()) const;

    // Stores value under section and key of the settings file; false when the file could not be
    // written (callers ignore it: a failed write is silent).
    bool WriteSetting(const QString &section, const QString &key, const QString &value) const;

    const ProgramFolder &folder() const { return m_folder; }

private:
    ProgramFolder m_folder;
};
