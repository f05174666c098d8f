#pragma once

#include <QList>
#include <QString>

// The drive list's entries: the mounted volumes that hold the operator's files. Pseudo file
// systems (proc, sysfs, cgroup, the tmpfs of /run and /dev, snap images, ...) and the
// read-only mounts of the system are left out. Stateless; any thread.
namespace Drives {

struct Volume
{
    QString root;  // the mount point, the drive list's value
    QString label; // the volume's name; empty when it has none
    QString fsType;
    bool readOnly = false;
};

// Whether a mounted volume holds user files and belongs in the drive list.
bool holdsUserFiles(const QString &fsType, const QString &root, bool readOnly);

// The drive text: the root path, with the label in square brackets where there is one.
QString driveText(const Volume &volume);

// The mounted volumes that holdsUserFiles accepts, in mount order, each mount point once.
QList<Volume> userVolumes();

// The volume that holds path, whether or not the list would show it.
Volume volumeOf(const QString &path);

} // namespace Drives
