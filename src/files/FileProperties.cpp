/*
 * Reads a file's facts for the properties dialog with a plain stat of its encoded absolute path.
 * Mode bits become a listing-style permission string, and owner and group ids become names through
 * the reentrant passwd and group lookups. The FileProperties functions pick the first of several
 * paths and turn it into the absolute URL handed to the desktop's services.
 */
#include "files/FileProperties.h"

#include "core/FileName.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

namespace {

// The name of a user or group id; the number where the system knows no name for it.
QString userName(uid_t uid)
{
    struct passwd entry
    {
    };
    struct passwd *found = nullptr;
    // If the entry does not fit this buffer, the lookup fails and the number is shown instead, as
    // it is for an unknown id.
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

// Same as userName, for group ids.
QString groupName(gid_t gid)
{
    struct group entry
    {
    };
    struct group *found = nullptr;
    char buffer[4096];
    if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}

} // namespace

FileFacts FileFacts::read(const QString &path)
{
    // Looked at by the name's own bytes: a name that is not UTF-8 still finds its file.
    const QFileInfo info(path);
    FileFacts facts;
    facts.name = info.fileName();
    facts.folder = QDir::toNativeSeparators(info.absolutePath());
    struct stat st
    {
    };
    // stat follows links, so a link shows its target's facts, and a dangling link counts as
    // missing. A missing file keeps only its name and folder.
    facts.exists = ::stat(FileName::encode(info.absoluteFilePath()).constData(), &st) == 0;
    if (!facts.exists)
        return facts;
    facts.isFolder = S_ISDIR(st.st_mode);
    // Folders report size 0 rather than their entry size.
    facts.size = facts.isFolder ? 0 : qint64(st.st_size);
    // Nanoseconds are truncated to milliseconds: 1,500,000 ns adds 1 ms.
    facts.modified =
        QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec).addMSecs(st.st_mtim.tv_nsec / 1000000);
    using P = QFileDevice::Permission;
    const std::pair<mode_t, P> bits[] = {
        {S_IRUSR, P::ReadOwner}, {S_IWUSR, P::WriteOwner}, {S_IXUSR, P::ExeOwner},
        {S_IRGRP, P::ReadGroup}, {S_IWGRP, P::WriteGroup}, {S_IXGRP, P::ExeGroup},
        {S_IROTH, P::ReadOther}, {S_IWOTH, P::WriteOther}, {S_IXOTH, P::ExeOther}};
    QFileDevice::Permissions permissions;
    for (const auto &[bit, permission] : bits) {
        if (st.st_mode & bit)
            permissions |= permission;
    }
    facts.permissions = permissionsText(permissions);
    facts.owner = userName(st.st_uid);
    facts.group = groupName(st.st_gid);
    return facts;
}

// Walks the nine flags in listing order against the letters. For example, ReadOwner, WriteOwner,
// ReadGroup and ReadOther give "rw-r--r--".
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
    // No paths gives an empty list; otherwise one fully encoded URL for the first path.
    const QString target = propertiesTarget(paths);
    if (target.isEmpty())
        return {};
    return {openUrl(target).toString(QUrl::FullyEncoded)};
}

QUrl openUrl(const QString &path)
{
    // A relative path is made absolute against the current directory before it becomes a URL.
    return FileName::url(QFileInfo(path).absoluteFilePath());
}

} // namespace FileProperties
