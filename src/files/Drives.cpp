#include "files/Drives.h"

#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>
#include <QStringList>

namespace {

// File systems that never hold the operator's files: kernel interfaces, control groups,
// automounter triggers, compressed read-only images (snaps, live media), desktop bridges.
const char *const kPseudoTypes[] = {
    "proc",     "sysfs",       "devtmpfs", "devpts",     "cgroup",          "cgroup2",
    "securityfs", "pstore",    "debugfs",  "tracefs",    "configfs",        "fusectl",
    "mqueue",   "hugetlbfs",   "bpf",      "autofs",     "binfmt_misc",     "efivarfs",
    "rpc_pipefs", "nsfs",      "selinuxfs", "squashfs",  "ramfs",           "rootfs",
    "nfsd",     "fuse.portal", "fuse.snapfuse", "fuse.gvfsd-fuse"};

bool isPseudoType(const QString &fsType)
{
    for (const char *type : kPseudoTypes) {
        if (fsType == QLatin1String(type))
            return true;
    }
    return false;
}

bool isUnder(const QString &root, const QString &folder)
{
    return root == folder || root.startsWith(folder + QLatin1Char('/'));
}

// Places where the system keeps its own mounts. Removable media that the desktop mounts under
// /run/media stay in.
bool isSystemPlace(const QString &root)
{
    if (isUnder(root, QStringLiteral("/run/media")))
        return false;
    for (const char *folder : {"/proc", "/sys", "/dev", "/run", "/snap", "/boot", "/var/lib/docker",
                               "/var/lib/containers", "/var/snap"}) {
        if (isUnder(root, QString::fromLatin1(folder)))
            return true;
    }
    return false;
}

// Places where removable and network volumes are mounted: a read-only volume there (a CD, a
// write-protected card) still holds files to send.
bool isMediaPlace(const QString &root)
{
    for (const char *folder : {"/media", "/mnt", "/run/media"}) {
        if (isUnder(root, QString::fromLatin1(folder)))
            return true;
    }
    return false;
}

} // namespace

namespace Drives {

bool holdsUserFiles(const QString &fsType, const QString &root, bool readOnly)
{
    if (isPseudoType(fsType) || isSystemPlace(root))
        return false;
    // Memory file systems: only a writable one, such as /tmp, holds files worth listing.
    if (fsType == QLatin1String("tmpfs"))
        return !readOnly;
    // An overlay is the root of a container, or a snap's or a container engine's layer.
    if (fsType == QLatin1String("overlay") && root != QLatin1String("/"))
        return false;
    return !readOnly || isMediaPlace(root);
}

QString driveText(const Volume &volume)
{
    return volume.label.isEmpty() ? volume.root
                                  : QStringLiteral("%1 [%2]").arg(volume.root, volume.label);
}

namespace {

Volume fromStorage(const QStorageInfo &info)
{
    return {info.rootPath(), info.name(), QString::fromLatin1(info.fileSystemType()),
            info.isReadOnly()};
}

} // namespace

QList<Volume> userVolumes()
{
    QList<Volume> volumes;
    QSet<QString> roots;
    for (const QStorageInfo &info : QStorageInfo::mountedVolumes()) {
        const Volume v = fromStorage(info);
        // A file mounted over a file (a container's /etc/hosts) is no drive.
        if (!info.isValid() || roots.contains(v.root) || !QFileInfo(v.root).isDir()
            || !holdsUserFiles(v.fsType, v.root, v.readOnly))
            continue;
        roots.insert(v.root);
        volumes << v;
    }
    return volumes;
}

Volume volumeOf(const QString &path)
{
    return fromStorage(QStorageInfo(path));
}

} // namespace Drives
