#pragma once

#include "core/SystemError.h"

#include <QByteArray>
#include <QString>

#include <QtGlobal>

// Writes a file so that a crash, a kill or a power cut leaves under its name either the old file
// or the complete new one, never a torn one. The bytes go into a new file beside the target (a
// hidden one with a short name, so that a target as long as the system allows still gets one; or,
// where asked and possible, one without any name, which vanishes by itself when the program dies),
// reach the disk (fdatasync), and only then take the target's name, replacing a file there or
// never replacing one. Every failure removes the new file again; the target stays as it was.
// Paths are the names' bytes. One thread at a time; it may move to another thread between calls.
class AtomicFile
{
public:
    // The system calls an AtomicFile makes, each giving 0 or an errno value, so that a test can
    // make any of them fail on purpose. The real one is stateless: any thread may call it.
    class System
    {
    public:
        virtual ~System() = default;
        static System &real();

        // A new file that must not exist yet, for writing, with the permission bits given.
        virtual int createNew(const QByteArray &path, uint mode, int &fd);
        // A file without a name in folder; EOPNOTSUPP, EISDIR or EINVAL where the file system
        // cannot make one.
        virtual int createAnonymous(const QByteArray &folder, uint mode, int &fd);
        // Writes all size bytes or fails.
        virtual int write(int fd, const char *data, qint64 size);
        // Flushes the file's data to the disk; target is the name it is written for.
        virtual int sync(int fd, const QByteArray &target);
        // The descriptor is gone even when this fails; a failure can be the first report of a
        // failed write.
        virtual int close(int fd);
        // Gives the open file without a name the name path; EEXIST when it is taken.
        virtual int link(int fd, const QByteArray &path);
        // Renames from to to; replace false: fails with EEXIST when anything is at to.
        virtual int rename(const QByteArray &from, const QByteArray &to, bool replace);
        virtual int remove(const QByteArray &path);
    };

    enum class Place
    {
        Replace,  // a file of the target's name is replaced
        NoReplace // a file of the target's name stays; the commit fails with EEXIST
    };
    // What failed last.
    enum class Step
    {
        None,
        Create,
        Write,
        Sync,
        Close,
        Rename
    };

    explicit AtomicFile(System &system = System::real());
    ~AtomicFile(); // discards a file not committed
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;
    // Takes over the open file.
    AtomicFile(AtomicFile &&other) noexcept;
    AtomicFile &operator=(AtomicFile &&) = delete;

    // Makes the new file in folder with the permission bits given (less the umask); without a
    // name when anonymous is asked and the system allows it, else a hidden one. Discards a file
    // made before.
    bool create(const QByteArray &folder, uint mode = 0666, bool anonymous = false);
    // Gives the new file the permission bits of the file at path (links followed), the one it
    // is to replace, where there is one.
    bool keepPermissionsOf(const QByteArray &path);
    bool write(const char *data, qint64 size);
    bool write(const QByteArray &data) { return write(data.constData(), data.size()); }
    // Takes back what was written from size on.
    bool truncate(qint64 size);
    // Sends the data written so far to the disk; target names the file for the system's hook.
    bool sync(const QByteArray &target = {});
    // Gives the complete file the name target. sync: its data reaches the disk first (a new file
    // where none was puts nothing at risk when it is lost, so a caller may leave that out). On
    // failure the new file is removed, except when NoReplace finds the name taken (error
    // EEXIST) for a file without a name: that one stays open, for a Replace after a look at
    // what holds the name.
    bool commit(const QByteArray &target, Place place = Place::Replace, bool sync = true);
    // Removes the new file; false when it could not be removed (removeError() tells why).
    bool discard();

    bool isOpen() const { return m_fd >= 0; }
    bool isAnonymous() const { return m_fd >= 0 && m_path.isEmpty(); }
    int handle() const { return m_fd; }
    // The new file's hidden name; empty while it has none.
    QByteArray path() const { return m_path; }
    int error() const { return m_error; }
    Step failedStep() const { return m_step; }
    QString errorText() const { return systemErrorText(m_error); }
    // Why the new file could not be removed after a failure; 0 when it was.
    int removeError() const { return m_removeError; }

    // The file a chain of symbolic links starting at path ends at, also where that file does not
    // exist yet; path itself when it is no link or the chain never ends.
    static QByteArray followLinks(const QByteArray &path);
    // The folder part of a path, "." for a bare name.
    static QByteArray folderOf(const QByteArray &path);

private:
    bool fail(Step step, int error);
    // Gives the file a hidden name in its folder by take(name), trying fresh names while taken.
    template <typename Take> bool takeHiddenName(const Take &take);
    bool nameAnonymous();

    System *m_system;
    int m_fd = -1;
    QByteArray m_folder;
    QByteArray m_path; // empty while the file has no name
    int m_error = 0;
    int m_removeError = 0;
    Step m_step = Step::None;
};
