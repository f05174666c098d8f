#pragma once

#include "core/ProgramFolder.h"

#include <QMutex>
#include <QSet>
#include <QString>

#include <memory>

class Operator;

// The settings store: ReadSetting and WriteSetting on the settings file of the program's
// folder, and ReadSetting on other INI files of that folder (the language files).
// Values are read as UTF-8 where their bytes are valid UTF-8, else as Windows-1252 (files
// carried over from Windows); they are written as UTF-8. Call from the window thread, or from
// one thread at a time.
class SettingsStore
{
public:
    // At most this many characters (code points) of a stored value are read back.
    static constexpr int kMaxValueLength = 126;

    SettingsStore() = default;
    explicit SettingsStore(ProgramFolder folder) : m_folder(std::move(folder)) {}

    // The value of key in section, cut to 126 characters; def when the file, section or key is
    // missing or the value is empty. iniFile names another INI file of the program's folder.
    QString ReadSetting(const QString &section, const QString &key, const QString &def,
                        const QString &iniFile = QString()) const;

    // Stores value under section and key of the settings file; false when the text is refused
    // (a line break or NUL in it, see IniFile::refusal) or the file could not be written. A
    // refused text is told to the operator, once per key in a run of the program; a failed
    // write is silent. The file is unchanged in both cases.
    bool WriteSetting(const QString &section, const QString &key, const QString &value) const;

    // The operator who is told of refused texts; nullptr: nobody. Copies of this store share
    // the operator and which keys have been told. The operator must outlive every write.
    void reportRefusalsTo(Operator *op);

    const ProgramFolder &folder() const { return m_folder; }

private:
    // Shared by the copies of one store: the window keeps its own copy.
    struct Refusals
    {
        QMutex mutex;
        Operator *op = nullptr;
        // Section and key, in lower case, of each refusal already told.
        QSet<QString> told;
    };

    void tellRefusal(const QString &section, const QString &key, const QString &message) const;

    ProgramFolder m_folder;
    std::shared_ptr<Refusals> m_refusals = std::make_shared<Refusals>();
};
