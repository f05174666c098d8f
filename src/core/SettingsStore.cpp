/*
 * Reads and writes settings through IniFile. A read picks the settings file or a shipped INI file
 * found by name, decodes its bytes and keeps at most kMaxValueLength code points, with the default
 * standing in for an empty value. A write tells a refused text to the operator once per section
 * and key, through refusal state that all copies of the store share.
 */
#include "core/SettingsStore.h"

#include "core/IniFile.h"
#include "core/Operator.h"

namespace {

// The first count code points of text: a character outside the Basic Multilingual Plane counts
// once and is never cut in half.
QString firstCodePoints(const QString &text, int count)
{
    qsizetype end = 0;
    // For count 2 and a text of one emoji followed by "a", the surrogate pair counts once, so end
    // reaches 3 and both characters are kept.
    for (int n = 0; n < count && end < text.size(); ++n) {
        const bool pair =
            text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate();
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

QString refusalMessage(const QString &section, const QString &key, const IniFile::Refusal &why)
{
    QString what;
    switch (why.part) {
    case IniFile::Refusal::Part::Value:
        what = QStringLiteral("The value of %1").arg(key);
        break;
    case IniFile::Refusal::Part::Key:
        what = QStringLiteral("The name of a setting of section %1").arg(section);
        break;
    case IniFile::Refusal::Part::Section:
        what = QStringLiteral("The name of a section");
        break;
    }
    return QStringLiteral("%1 %2 and cannot be stored in the settings file.")
        .arg(what, why.reasonText());
}

} // namespace

QString SettingsStore::ReadSetting(const QString &section, const QString &key, const QString &def,
                                   const QString &iniFile) const
{
    // findShipped matches the name without regard to case across the search folders and returns an
    // empty path when no folder has it.
    const QString path =
        iniFile.isEmpty() ? m_folder.settingsFile() : m_folder.findShipped(iniFile);
    const QByteArray raw = IniFile::read(path, section.toUtf8(), key.toUtf8());
    const QString value = firstCodePoints(IniFile::decodeText(raw), kMaxValueLength);
    return value.isEmpty() ? def : value;
}

bool SettingsStore::WriteSetting(const QString &section, const QString &key,
                                 const QString &value) const
{
    std::optional<IniFile::Refusal> refused;
    const bool written = IniFile::write(m_folder.settingsFile(), section.toUtf8(), key.toUtf8(),
                                        value.toUtf8(), &refused);
    if (refused)
        tellRefusal(section, key, refusalMessage(section, key, *refused));
    return written;
}

void SettingsStore::reportRefusalsTo(Operator *op)
{
    const QMutexLocker lock(&m_refusals->mutex);
    m_refusals->op = op;
}

void SettingsStore::tellRefusal(const QString &section, const QString &key,
                                const QString &message) const
{
    Operator *op = nullptr;
    {
        const QMutexLocker lock(&m_refusals->mutex);
        // Marked before the message is shown: a box stored keystroke by keystroke, or a write
        // made while the message box waits, is not told again.
        const QString id = section.toLower() + QLatin1Char('\n') + key.toLower();
        // Lower case makes Serial/Port and SERIAL/PORT one key. With no operator set, the refusal
        // returns before it is marked, so it can still be told once an operator is set.
        if (!m_refusals->op || m_refusals->told.contains(id))
            return;
        m_refusals->told.insert(id);
        op = m_refusals->op;
    }
    // Shown after the lock is released, so a write made while the box waits does not block on the
    // mutex.
    op->tell(message, QString(), Operator::Icon::Warning);
}
