#include "core/AtomicFile.h"

#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fresh hidden names tried before giving up: a clash is rare, a hundred in a row never happens.
constexpr int kNameTries = 100;

int lastError()
{
    return errno;
}

QByteArray joined(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// A hidden name of fixed length: a target whose name is as long as the system allows still gets
// one.
QByteArray hiddenName()
{
    return ".dorvane-" +
           QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0') +
           ".tmp";
}

QByteArray selfPath(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

} // namespace

// ---- the real system ----

AtomicFile::System &AtomicFile::System::real()
{
    // Stateless: one shared instance serves every thread.
    static System system;
    return system;
}

int AtomicFile::System::createNew(const QByteArray &path, uint mode, int &fd)
{
    fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    return fd < 0 ? lastError() : 0;
}

int AtomicFile::System::createAnonymous(const QByteArray &folder, uint mode, int &fd)
{
    // The file is given a name through /proc; without it, a file without a name is no use.
    if (::access("/proc/self/fd", X_OK) != 0)
        return EOPNOTSUPP;
    fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    return fd < 0 ? lastError() : 0;
}

int AtomicFile::System::write(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        data += n;
        size -= n;
    }
    return 0;
}

int AtomicFile::System::sync(int fd, const QByteArray &)
{
    // A signal may interrupt it: the data is not known to be on the disk then.
    while (::fdatasync(fd) != 0) {
        if (errno != EINTR)
            return lastError();
    }
    return 0;
}

int AtomicFile::System::close(int fd)
{
    // Never retried: the descriptor is gone even when close reports an error (EINTR included).
    return ::close(fd) == 0 ? 0 : lastError();
}

int AtomicFile::System::link(int fd, const QByteArray &path)
{
    return ::linkat(AT_FDCWD, selfPath(fd).constData(), AT_FDCWD, path.constData(),
                    AT_SYMLINK_FOLLOW) == 0
               ? 0
               : lastError();
}

int AtomicFile::System::rename(const QByteArray &from, const QByteArray &to, bool replace)
{
    if (replace)
        return ::rename(from.constData(), to.constData()) == 0 ? 0 : lastError();
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return lastError();
    // A file system without the no-replace flag: the look and the rename cannot be one step
    // there. A dangling link is a name taken all the same.
    struct stat st
    {
    };
    if (::lstat(to.constData(), &st) == 0)
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : lastError();
}

int AtomicFile::System::remove(const QByteArray &path)
{
    return ::unlink(path.constData()) == 0 ? 0 : lastError();
}

// ---- the file ----

AtomicFile::AtomicFile(System &system) : m_system(&system) {}

AtomicFile::~AtomicFile()
{
    // The last way out: a caller that cares how the removal went called discard() before.
    (void)discard();
}

AtomicFile::AtomicFile(AtomicFile &&other) noexcept
    : m_system(other.m_system), m_fd(std::exchange(other.m_fd, -1)), m_folder(other.m_folder),
      m_path(std::exchange(other.m_path, QByteArray())), m_error(other.m_error),
      m_removeError(other.m_removeError), m_step(other.m_step)
{
}

QByteArray AtomicFile::followLinks(const QByteArray &path)
{
    // As many as the system itself follows.
    constexpr int kMaxLinks = 40;
    QByteArray current = path;
    for (int depth = 0; depth < kMaxLinks; ++depth) {
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(current.constData(), buffer, sizeof buffer);
        if (n < 0)
            return current; // no link: the end of the chain
        if (std::size_t(n) == sizeof buffer)
            return path; // longer than any path can be
        const QByteArray next(buffer, n);
        current = next.startsWith('/') ? next : joined(folderOf(current), next);
    }
    return path;
}

QByteArray AtomicFile::folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

bool AtomicFile::fail(Step step, int error)
{
    m_step = step;
    m_error = error;
    return false;
}

template <typename Take> bool AtomicFile::takeHiddenName(const Take &take)
{
    for (int i = 0; i < kNameTries; ++i) {
        const QByteArray path = joined(m_folder, hiddenName());
        const int error = take(path);
        if (error == 0) {
            m_path = path;
            return true;
        }
        if (error != EEXIST)
            return fail(Step::Create, error);
    }
    return fail(Step::Create, EEXIST);
}

bool AtomicFile::create(const QByteArray &folder, uint mode, bool anonymous)
{
    discard();
    m_folder = folder;
    m_error = 0;
    m_removeError = 0;
    m_step = Step::None;
    if (anonymous) {
        int fd = -1;
        const int error = m_system->createAnonymous(folder, mode, fd);
        if (error == 0) {
            m_fd = fd;
            return true;
        }
        if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL)
            return fail(Step::Create, error);
    }
    return takeHiddenName([&](const QByteArray &path) {
        int fd = -1;
        const int error = m_system->createNew(path, mode, fd);
        if (error == 0)
            m_fd = fd;
        return error;
    });
}

bool AtomicFile::keepPermissionsOf(const QByteArray &path)
{
    struct stat st
    {
    };
    if (::stat(path.constData(), &st) != 0)
        return true; // nothing to replace: the new file keeps the bits it was made with
    return ::fchmod(m_fd, st.st_mode & 07777) == 0 || fail(Step::Create, errno);
}

bool AtomicFile::write(const char *data, qint64 size)
{
    if (m_fd < 0)
        return fail(Step::Write, EBADF);
    const int error = m_system->write(m_fd, data, size);
    return error == 0 || fail(Step::Write, error);
}

bool AtomicFile::truncate(qint64 size)
{
    if (::ftruncate(m_fd, size) != 0 || ::lseek(m_fd, size, SEEK_SET) < 0)
        return fail(Step::Write, errno);
    return true;
}

bool AtomicFile::sync(const QByteArray &target)
{
    const int error = m_system->sync(m_fd, target);
    return error == 0 || fail(Step::Sync, error);
}

bool AtomicFile::nameAnonymous()
{
    return takeHiddenName([this](const QByteArray &path) { return m_system->link(m_fd, path); });
}

bool AtomicFile::commit(const QByteArray &target, Place place, bool syncFirst)
{
    if (m_fd < 0)
        return fail(Step::Create, EBADF);
    const auto failed = [&](Step step, int error) {
        fail(step, error);
        discard();
        return false;
    };
    if (syncFirst && !sync(target)) {
        discard();
        return false;
    }
    if (isAnonymous() && place == Place::NoReplace) {
        // Linked in under its name, which never replaces anything.
        const int linked = m_system->link(m_fd, target);
        if (linked == EEXIST)
            return fail(Step::Rename, EEXIST);
        if (linked != 0)
            return failed(Step::Rename, linked);
        const int closed = m_system->close(std::exchange(m_fd, -1));
        if (closed != 0) {
            // The name is the new file's own: it goes with the file.
            m_path = target;
            return failed(Step::Close, closed);
        }
        return true;
    }
    if (isAnonymous() && !nameAnonymous()) {
        discard();
        return false;
    }
    const int closed = m_system->close(std::exchange(m_fd, -1));
    if (closed != 0)
        return failed(Step::Close, closed);
    const int renamed = m_system->rename(m_path, target, place == Place::Replace);
    if (renamed != 0)
        return failed(Step::Rename, renamed);
    m_path.clear();
    return true;
}

bool AtomicFile::discard()
{
    if (m_fd >= 0) {
        // The file goes: how its close went no longer matters.
        (void)m_system->close(std::exchange(m_fd, -1));
    }
    if (m_path.isEmpty())
        return true;
    m_removeError = m_system->remove(m_path);
    if (m_removeError != 0)
        return false;
    m_path.clear();
    return true;
}
