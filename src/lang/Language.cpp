/*
 * Reads and writes the chosen language. The INIfile setting under Language names a lng*.ini file,
 * and apply() pulls every caption of kKeys and each message slot from it. fillMenu() and choose()
 * map between that file name and menu captions. Nothing is applied while no file is chosen.
 */
#include "lang/Language.h"

#include <QDir>

namespace Language {

namespace {

const QString kSection = QStringLiteral("Language");
const QString kIniFileKey = QStringLiteral("INIfile");
constexpr int kPrefixLength = 3; // "lng"
constexpr int kSuffixLength = 4; // ".ini"

} // namespace

QString currentFile(const SettingsStore &settings)
{
    return settings.ReadSetting(kSection, kIniFileKey, QString());
}

std::optional<Applied> apply(const SettingsStore &settings)
{
    const QString file = currentFile(settings);
    if (file.isEmpty())
        return std::nullopt;
    Applied applied;
    for (const Key &row : kKeys) {
        // Each caption falls back to its built-in text when the file lacks the key.
        const QString text =
            settings.ReadSetting(QString::fromLatin1(row.section), QString::fromLatin1(row.key),
                                 QString::fromUtf8(row.def), file);
        applied.captions.append({row.form, QString::fromLatin1(row.control), row.index, text});
    }
    for (int n = 0; n < MessageTable::kSlots; ++n) {
        const QString number = QString::number(n);
        // A text the chosen file leaves out shows as what it is, so that a translator sees
        // which one is missing; the built-in texts serve only while no language is chosen.
        applied.messages.setSlot(
            n, settings.ReadSetting(QStringLiteral("Messages"), QStringLiteral("Msg") + number,
                                    QStringLiteral("System Message ") + number, file));
    }
    return applied;
}

QString fileNameOf(const QString &languageName)
{
    return QStringLiteral("lng") + languageName + QStringLiteral(".ini");
}

QString nameOf(const QString &fileName)
{
    // Names shorter than "lng" plus ".ini" give an empty name; "lngEnglish.ini" (14 characters)
    // gives mid(3, 7), which is "English".
    if (fileName.size() < kPrefixLength + kSuffixLength)
        return {};
    return fileName.mid(kPrefixLength, fileName.size() - kPrefixLength - kSuffixLength);
}

QStringList languageFiles(const ProgramFolder &folder)
{
    QStringList files;
    for (const QString &dirPath : folder.searchFolders()) {
        const QStringList found =
            QDir(dirPath).entryList({QStringLiteral("lng*.ini")}, QDir::Files | QDir::Readable,
                                    QDir::Name | QDir::IgnoreCase);
        for (const QString &name : found) {
            // Earlier search folders win: a name found again later, in any letter case, is
            // skipped.
            if (!files.contains(name, Qt::CaseInsensitive))
                files << name;
        }
    }
    return files;
}

Menu fillMenu(const SettingsStore &settings, const QStringList &existing)
{
    Menu menu;
    menu.captions = existing;
    const QStringList files = languageFiles(settings.folder());
    for (qsizetype k = 0; k < files.size(); ++k) {
        const QString name = nameOf(files[k]);
        // File names overwrite the existing captions from the first on, and existing captions
        // beyond the files stay. With three existing captions and two files, the third caption is
        // kept.
        if (k < menu.captions.size())
            menu.captions[k] = name;
        else
            menu.captions << name;
    }
    const QString current = nameOf(currentFile(settings));
    // checked runs parallel to captions; nothing is checked while no language is chosen.
    for (const QString &caption : menu.captions)
        menu.checked << (!current.isEmpty() && caption == current);
    return menu;
}

void choose(const SettingsStore &settings, const QString &caption)
{
    // The result is not looked at: the language applied is whatever the file names afterwards.
    settings.WriteSetting(kSection, kIniFileKey, fileNameOf(caption));
}

} // namespace Language
