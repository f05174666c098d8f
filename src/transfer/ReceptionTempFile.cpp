#include "transfer/ReceptionTempFile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

#include <sys/file.h>
#include <unistd.h>

namespace {

enum class Hold
{
    Taken,
    ByAnother,
    Failed
};

// The one platform call: an exclusive lock on the open file, without waiting. A flock() lock
// belongs to the open file, so two receptions in one process exclude each other as well as two
// processes do; it ends with the file's last close, also when the process dies. (On Windows,
// LockFileEx with LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY does the same.)
Hold holdExclusively(int fd, int &error)
{
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    error = rc == 0 ? 0 : errno;
    if (rc == 0)
        return Hold::Taken;
    return error == EWOULDBLOCK ? Hold::ByAnother : Hold::Failed;
}

} // namespace

ReceptionTempFile::ReceptionTempFile(const QString &path, AtomicFile::System &system)
    : m_file(path), m_system(&system)
{
}

QString ReceptionTempFile::claim(Leftover leftover)
{
    // Read-write without truncation: what another reception holds is not touched before the
    // lock says it is ours.
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        return QStringLiteral("Cannot create the temporary file %1: %2")
            .arg(path(), m_file.errorString());
    }
    int error = 0;
    switch (holdExclusively(m_file.handle(), error)) {
    case Hold::Taken:
        break;
    case Hold::ByAnother:
        m_file.close();
        return QStringLiteral("The temporary file %1 is in use by another reception into the "
                              "program folder %2. Only one reception at a time can use a "
                              "program folder; this reception has not started.")
            .arg(path(), QDir::toNativeSeparators(QFileInfo(path()).absolutePath()));
    case Hold::Failed:
        m_file.close();
        return QStringLiteral("Cannot lock the temporary file %1: %2")
            .arg(path(), qt_error_string(error));
    }
    if (leftover == Leftover::Refuse && m_file.size() > 0) {
        const qint64 held = m_file.size();
        m_file.close();
        return QStringLiteral("%1 holds %2 bytes of a reception that is not stored yet; it is "
                              "left as it is")
            .arg(path())
            .arg(held);
    }
    if (leftover == Leftover::Keep) {
        m_size = m_file.size();
        return QString();
    }
    if (!m_file.resize(0)) {
        const QString reason = m_file.errorString();
        m_file.close();
        return QStringLiteral("Cannot empty the temporary file %1: %2").arg(path(), reason);
    }
    return QString();
}

qint64 ReceptionTempFile::write(const QByteArray &bytes)
{
    if (!m_file.isOpen()) {
        m_error = EBADF;
        return -1;
    }
    const int fd = m_file.handle();
    m_error = m_system->write(fd, bytes.constData(), bytes.size());
    if (m_error == 0) {
        m_size += bytes.size();
        return bytes.size();
    }
    // A part of them may be in: taken back (that needs no room on a full disk), so that the
    // file ends where the last whole write did; should the file lose its place, it takes
    // nothing more.
    if (::ftruncate(fd, m_size) != 0) {
        // What stays is the start of these very bytes, which the next write covers, as it
        // starts where the last whole write ended.
    }
    if (::lseek(fd, m_size, SEEK_SET) != m_size)
        m_file.close();
    return -1;
}

bool ReceptionTempFile::flush()
{
    return m_file.isOpen() && m_error == 0 && m_file.flush() &&
           m_file.error() == QFileDevice::NoError;
}

QString ReceptionTempFile::errorString() const
{
    return m_error != 0 ? systemErrorText(m_error) : m_file.errorString();
}
