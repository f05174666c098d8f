#include "files/FileProperties.h"

#include <QDir>
#include <QFileInfo>

FileFacts FileFacts::read(const QString &path)
{
    const QFileInfo info(path);
    FileFacts facts;
    facts.name = info.fileName();
    facts.folder = QDir::toNativeSeparators(info.absolutePath());
    facts.exists = info.exists();
    if (!facts.exists)
        return facts;
    facts.isFolder = info.isDir();
    facts.size = facts.isFolder ? 0 : info.size();
    facts.modified = info.lastModified();
    facts.permissions = permissionsText(info.permissions());
    facts.owner = info.owner();
    facts.group = info.group();
    return facts;
}

QString FileFacts::permissionsText(QFileDevice::Permissions permissions)
{
    using P = QFileDevice::Permission;
    const P bits[] = {P::ReadOwner, P::WriteOwner, P::ExeOwner,   P::ReadGroup, P::WriteGroup,
                      P::ExeGroup,  P::ReadOther,  P::WriteOther, P::ExeOther};
    const char letters[] = "rwxrwxrwx";
    QString text;
    for (int i = 0; i < 9; ++i)
        text += permissions.testFlag(bits[i]) ? QLatin1Char(letters[i]) : QLatin1Char('-');
    return text;
}

namespace FileProperties {

QString propertiesTarget(const QStringList &paths)
{
    return paths.isEmpty() ? QString() : paths.first();
}

QStringList propertiesUris(const QStringList &paths)
{
    const QString target = propertiesTarget(paths);
    if (target.isEmpty())
        return {};
    return {openUrl(target).toString(QUrl::FullyEncoded)};
}

QUrl openUrl(const QString &path)
{
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
}

} // namespace FileProperties
