#pragma once

#include "core/AtomicFile.h"
#include "core/SetAside.h"
#include "split/SplitFile.h"

#include <QByteArray>

#include <cstddef>

#include <sys/types.h>

// The splitter's crash-safe program file: one program on the disk, made and named by the file
// writer's threads on top of the one crash-safe writer (AtomicFile).
namespace Split {

// Which file a name stands for: the file being split must not be replaced by a program, under
// whatever name or link it is reached.
struct FileId
{
    dev_t device = 0;
    ino_t inode = 0;
    bool isSet = false;
};

// What a path holds now, for a file about to be renamed over it.
struct Target
{
    bool replaces = true; // something is there; in doubt (the folder cannot be read), yes
    bool isInput = false; // it is the file being split, or a symbolic link to it
};

Target targetOf(const QByteArray &path, const FileId &input);

// How giving a complete program file its name went.
enum class Named
{
    Done,
    Failed, // error() tells why; the file is not named
    Clash   // the name is the file being split: not replaced
};

// The system a program file is written through: the real one, its data sent to the disk by the
// split's own hook (a test makes it fail). Any thread.
class SplitSystem : public AtomicFile::System
{
public:
    explicit SplitSystem(SplitEnvironment::SyncData syncData) : m_syncData(std::move(syncData)) {}
    int sync(int fd, const QByteArray &target) override;

private:
    const SplitEnvironment::SyncData m_syncData;
};

// One program file on the disk, made and named by the file writer's threads: a file without a name
// in the output folder (or, where that cannot be, a hidden temporary one), given its final name
// once complete. A file of that name is replaced only then, and a split that stops half-way leaves
// no partial program behind.
class ProgramFile
{
public:
    // anonymousFiles: false where files are to get hidden temporary names from the start.
    ProgramFile(AtomicFile::System &system, bool anonymousFiles)
        : m_file(system), m_anonymousWorks(anonymousFiles)
    {
    }
    ProgramFile(const ProgramFile &) = delete;
    ProgramFile &operator=(const ProgramFile &) = delete;
    // Takes over the open file; other keeps its way of making files and can make the next.
    ProgramFile(ProgramFile &&other) noexcept
        : m_file(std::move(other.m_file)), m_anonymousWorks(other.m_anonymousWorks)
    {
    }
    ProgramFile &operator=(ProgramFile &&) = delete;

    int error() const { return m_file.error(); }

    bool create(const QByteArray &folder);

    bool write(const char *data, std::size_t size) { return m_file.write(data, qint64(size)); }

    // Takes back what was written from offset on.
    bool truncate(qint64 offset) { return m_file.truncate(offset); }

    // Gives the complete file its name finalPath, unless that is the file being split. A file
    // that holds the name is set aside first (the trash, else a backup name beside it; aside
    // says where); when it cannot be, it stays and the name is not given (Failed, aside.reason).
    Named commit(const QByteArray &finalPath, const FileId &input, const TrashMover &trash,
                 SetAside &aside);

    void discard() { (void)m_file.discard(); }

private:
    AtomicFile m_file;
    bool m_anonymousWorks = true;
};

} // namespace Split
