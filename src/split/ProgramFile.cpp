#include "split/ProgramFile.h"

#include "core/FileName.h"

#include <cerrno>

#include <sys/stat.h>

namespace Split {

Target targetOf(const QByteArray &path, const FileId &input)
{
    struct stat target;
    if (::lstat(path.constData(), &target) != 0)
        return Target{errno != ENOENT, false};
    // A symbolic link is followed to what it names.
    if (S_ISLNK(target.st_mode) && ::stat(path.constData(), &target) != 0)
        return Target{true, false};
    return Target{true,
                  input.isSet && target.st_dev == input.device && target.st_ino == input.inode};
}

int SplitSystem::sync(int fd, const QByteArray &target)
{
    return m_syncData ? m_syncData(fd, FileName::decode(target)) : System::sync(fd, target);
}

bool ProgramFile::create(const QByteArray &folder)
{
    // A file without a name in the folder, linked in under its name once complete: it never
    // shows before that, and vanishes by itself if the program dies. Where the file system
    // or /proc cannot do that, a hidden temporary name is used instead, from then on.
    if (!m_file.create(folder, 0666, m_anonymousWorks))
        return false;
    m_anonymousWorks = m_file.isAnonymous();
    return true;
}

Named ProgramFile::commit(const QByteArray &finalPath, const FileId &input, const TrashMover &trash,
                          SetAside &aside)
{
    aside = {};
    // Most names are new: the complete file is linked in under it, which never replaces
    // anything (EEXIST). Whatever holds the name then goes the replacing way below.
    if (m_file.isAnonymous()) {
        if (m_file.commit(finalPath, AtomicFile::Place::NoReplace, false))
            return Named::Done;
        if (m_file.error() != EEXIST)
            return Named::Failed;
    }
    const Target target = targetOf(finalPath, input);
    if (target.isInput)
        return Named::Clash;
    if (target.replaces) {
        // Data that had not reached the disk could leave the program empty after a power cut,
        // with the old one gone from its name: it goes to the disk first. A new file puts
        // nothing at risk, so the split keeps its speed.
        if (!m_file.sync(finalPath))
            return Named::Failed;
        // The file that holds the name goes where the operator can take it back; only then
        // does the program take its name.
        aside = setAside(FileName::decode(finalPath), QDateTime::currentDateTime(), trash);
        if (!aside.ok())
            return Named::Failed;
    }
    if (m_file.commit(finalPath, AtomicFile::Place::NoReplace, false))
        return Named::Done;
    // The old file comes back to its name where it can; where not, aside still says where it is.
    if (putBack(aside, FileName::decode(finalPath)).isEmpty())
        aside = {};
    return Named::Failed;
}

} // namespace Split
