#include "core/SettingsStore.h"

#include "core/IniFile.h"

QString SettingsStore::ReadSetting(const QString &section, const QString &key, const QString &def,
                                   const QString &iniFile) const
{
    const QString path = iniFile.isEmpty() ? m_folder.settingsFile() : m_folder.findShipped(iniFile);
    const QByteArray raw = IniFile::read(path, section.toLocal8Bit(), key.toLocal8Bit());
    const QString value = QString::fromLocal8Bit(raw).left(kMaxValueLength);
    return value.isEmpty() ? def : value;
}

bool SettingsStore::WriteSetting(const QString &section, const QString &key,
                                 const QString &value) const
{
    return IniFile::write(m_folder.settingsFile(), section.toLocal8Bit(), key.toLocal8Bit(),
                          value.toLocal8Bit());
}
