#include "split/SplitFile.h"

#include "core/BusyIndicator.h"
#include "core/IniFile.h"
#include "core/MessageTable.h"
#include "core/Operator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Spaces, for the splitter, are this character alone; tabs are never removed.
constexpr char kSpace = ' ';
// Below it: control characters, which no file name may hold.
constexpr unsigned char kFirstPrintable = 0x20;
// What Windows refuses in a file name besides the control characters.
constexpr std::string_view kRefusedCharacters = "\\/:*?\"<>|";

} // namespace

namespace Split {
namespace {

QByteArray trimmedSpaces(const QByteArray &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == kSpace)
        ++begin;
    while (end > begin && text[end - 1] == kSpace)
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

QByteArray outputFileName(const QByteArray &programName)
{
    QByteArray name = programName;
    name += name.endsWith('.') ? QByteArrayLiteral("num") : QByteArrayLiteral(".num");

    // One pass, its end fixed now: a bracket pulls the rest of the name to the left, and what
    // lands on a position already passed is not looked at again.
    const qsizetype length = name.size();
    for (qsizetype i = 0; i < length && i < name.size(); ++i) {
        const char c = name[i];
        if (c == '/' || c == '*' || c == '>' || c == '<') {
            name[i] = '-';
        } else if (c == '(' || c == ')') {
            name = trimmedSpaces(name.left(i)) + kSpace + name.mid(i + 1);
        }
    }

    name.replace('"', QByteArray());
    name = trimmedSpaces(name);
    const qsizetype stem = std::max<qsizetype>(0, name.size() - 4);
    return trimmedSpaces(name.left(stem)) + name.mid(stem);
}

std::optional<char> refusedCharacter(const QByteArray &name)
{
    const auto refused = std::find_if(name.cbegin(), name.cend(), [](char c) {
        return static_cast<unsigned char>(c) < kFirstPrintable ||
               kRefusedCharacters.find(c) != std::string_view::npos;
    });
    if (refused == name.cend())
        return std::nullopt;
    return *refused;
}

bool isSafeFileName(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !refusedCharacter(name);
}

} // namespace Split

namespace {

constexpr qsizetype kWriteBlock = qsizetype(1) << 20;
// A program name longer than this cannot give a file name (the system allows 255 bytes); it is
// not collected further, so that one endless line cannot fill the memory.
constexpr qsizetype kMaxProgramName = qsizetype(1) << 20;
constexpr int kTempAttempts = 100;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A character of a file name as the operator is told of it.
QString describedCharacter(char c)
{
    if (static_cast<unsigned char>(c) < kFirstPrintable)
        return QStringLiteral("a control character (code %1)").arg(static_cast<int>(c));
    return QStringLiteral("\"%1\"").arg(QLatin1Char(c));
}

// Flushes a file's data to the disk: fdatasync, which a signal may interrupt.
int syncDataToDisk(int fd, const QString &)
{
    while (::fdatasync(fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

// Whether a rename to path replaces something. In doubt (the folder cannot be read), it does.
bool replacesFile(const QByteArray &path)
{
    struct stat existing;
    return ::lstat(path.constData(), &existing) == 0 || errno != ENOENT;
}

using SyncData = SplitEnvironment::SyncData;

QByteArray joinPath(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// One program file being written: a temporary file in the output folder, buffered, renamed to
// its final name once complete. A file of that name is replaced only then, and a split that
// stops half-way leaves no partial program behind.
class OutputFile
{
public:
    OutputFile() { m_buffer.reserve(kWriteBlock); }
    ~OutputFile() { discard(); }
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int error() const { return m_error; }
    qint64 size() const { return m_flushed + m_buffer.size(); }

    bool create(const QByteArray &folder)
    {
        m_folder = folder;
        m_flushed = 0;
        m_buffer.clear();
        // A file without a name in the folder, linked in under its name once complete: it never
        // shows before that, and vanishes by itself if the program dies. Where the file system
        // or /proc cannot do that, a hidden temporary name is used instead.
        static const bool anonymous = ::access("/proc/self/fd", X_OK) == 0;
        if (anonymous && m_anonymousWorks) {
            const int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
            if (fd >= 0) {
                m_fd = fd;
                return true;
            }
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
                m_error = errno;
                return false;
            }
            m_anonymousWorks = false;
        }
        return createNamed();
    }

    // A hidden temporary file of this process in the folder.
    bool createNamed()
    {
        return takeTemporaryName([this](const QByteArray &path) {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0)
                m_fd = fd;
            return fd >= 0;
        });
    }

    bool append(const char *data, qsizetype size)
    {
        if (m_buffer.size() + size > kWriteBlock) {
            if (!flush())
                return false;
            if (size >= kWriteBlock)
                return writeAll(data, size);
        }
        m_buffer.append(data, size);
        return true;
    }

    bool append(const QByteArray &bytes) { return append(bytes.constData(), bytes.size()); }

    bool appendSpaces(qint64 count)
    {
        const QByteArray spaces(1024, kSpace);
        while (count > 0) {
            const qsizetype n = static_cast<qsizetype>(std::min<qint64>(count, spaces.size()));
            if (!append(spaces.constData(), n))
                return false;
            count -= n;
        }
        return true;
    }

    // Takes back what was written from offset on (the start of a line that turned out to hold
    // a "%": what stands before it is dropped).
    bool truncate(qint64 offset)
    {
        if (offset >= m_flushed) {
            m_buffer.truncate(static_cast<qsizetype>(offset - m_flushed));
            return true;
        }
        m_buffer.clear();
        if (::ftruncate(m_fd, offset) != 0 || ::lseek(m_fd, offset, SEEK_SET) < 0) {
            m_error = errno;
            return false;
        }
        m_flushed = offset;
        return true;
    }

    // replaces: whether finalPath named something when the program's name was read (in
    // doubt: true); it is looked at again only when it did not.
    bool commit(const QByteArray &finalPath, bool replaces, const SyncData &syncData)
    {
        if (!flush()) {
            discard();
            return false;
        }
        if (m_tempPath.isEmpty() && !replaces) {
            // A new name: the complete file is linked in under it. A file that appeared there
            // meanwhile is not replaced by that (EEXIST): it goes the replacing way below.
            if (::linkat(AT_FDCWD, selfPath().constData(), AT_FDCWD, finalPath.constData(),
                         AT_SYMLINK_FOLLOW) == 0) {
                const int fd = std::exchange(m_fd, -1);
                // A failed close can be the first report of a failed write.
                if (::close(fd) != 0) {
                    m_error = errno;
                    ::unlink(finalPath.constData());
                    return false;
                }
                return true;
            }
            if (errno != EEXIST) {
                m_error = errno;
                discard();
                return false;
            }
        }
        if (m_tempPath.isEmpty() && !nameAnonymous()) {
            discard();
            return false;
        }
        // Renamed over an existing file before its data reached the disk, the program could be
        // found empty after a power cut, with the old one gone. A new file puts nothing at risk.
        if (replaces || replacesFile(finalPath)) {
            const int error = syncData(m_fd, QFile::decodeName(finalPath));
            if (error != 0) {
                m_error = error;
                discard();
                return false;
            }
        }
        const int fd = m_fd;
        m_fd = -1;
        // A failed close can be the first report of a failed write.
        if (::close(fd) != 0 || ::rename(m_tempPath.constData(), finalPath.constData()) != 0) {
            m_error = errno;
            discard();
            return false;
        }
        m_tempPath.clear();
        return true;
    }

    // Gives the file without a name a hidden temporary name, for a rename over an existing one.
    bool nameAnonymous()
    {
        const QByteArray self = selfPath();
        return takeTemporaryName([&self](const QByteArray &path) {
            return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, path.constData(),
                            AT_SYMLINK_FOLLOW) == 0;
        });
    }

    void discard()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        if (!m_tempPath.isEmpty())
            ::unlink(m_tempPath.constData());
        m_tempPath.clear();
        m_buffer.clear();
    }

private:
    // The open file as a path, for linking it in under a name.
    QByteArray selfPath() const { return "/proc/self/fd/" + QByteArray::number(m_fd); }

    // Tries hidden temporary names of this process in the folder until take(name) succeeds
    // (m_tempPath is then that name) or fails otherwise than with EEXIST.
    template<typename Take>
    bool takeTemporaryName(const Take &take)
    {
        // The process's own prefix, made once: a split writes thousands of files.
        static const QByteArray prefix =
            ".dorvane-split-" + QByteArray::number(::getpid()) + '-';
        for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
            const QByteArray path = joinPath(
                m_folder,
                prefix + QByteArray::number(QRandomGenerator::global()->generate()) + ".tmp");
            if (take(path)) {
                m_tempPath = path;
                return true;
            }
            if (errno != EEXIST) {
                m_error = errno;
                return false;
            }
        }
        m_error = EEXIST;
        return false;
    }

    bool flush()
    {
        const bool ok = writeAll(m_buffer.constData(), m_buffer.size());
        m_buffer.clear();
        return ok;
    }

    bool writeAll(const char *data, qsizetype size)
    {
        while (size > 0) {
            const ssize_t n = ::write(m_fd, data, static_cast<size_t>(size));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                m_error = errno;
                return false;
            }
            data += n;
            size -= n;
            m_flushed += n;
        }
        return true;
    }

    int m_fd = -1;
    int m_error = 0;
    QByteArray m_folder;
    QByteArray m_tempPath; // empty while the file has no name
    bool m_anonymousWorks = true;
    QByteArray m_buffer;
    qint64 m_flushed = 0;
};

// The line loop of one split, fed with blocks of the input as they are read. A line is never
// held whole: an ordinary line goes straight to the current program's file, and only the name
// of a program start line is collected.
class Splitter
{
public:
    Splitter(const QString &input, const QString &outputFolder, qsizetype readBlockSize,
             SyncData syncData)
        : m_readBlockSize(readBlockSize > 0 ? readBlockSize : Split::kReadBlockSize),
          m_syncData(syncData ? std::move(syncData) : SyncData(syncDataToDisk)), m_input(input),
          m_inputUpper(input.toUpper()), m_inputPath(QFile::encodeName(input)),
          m_folderPath(QFile::encodeName(outputFolder))
    {
    }
    ~Splitter()
    {
        if (m_inFd >= 0)
            ::close(m_inFd);
    }
    Splitter(const Splitter &) = delete;
    Splitter &operator=(const Splitter &) = delete;

    SplitResult run()
    {
        m_inFd = ::open(m_inputPath.constData(), O_RDONLY | O_CLOEXEC);
        if (m_inFd < 0 || ::fstat(m_inFd, &m_inStat) != 0) {
            failed(m_input, systemError(errno));
            return finish();
        }
        ::posix_fadvise(m_inFd, 0, 0, POSIX_FADV_SEQUENTIAL);

        QByteArray block(m_readBlockSize, Qt::Uninitialized);
        for (;;) {
            const ssize_t n = ::read(m_inFd, block.data(), static_cast<size_t>(block.size()));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                failed(m_input, systemError(errno));
                return finish();
            }
            if (n == 0)
                break;
            if (!consume(block.constData(), n))
                return finish();
        }
        // The last line needs no line end.
        if (m_lineHasBytes && !endLine())
            return finish();
        if (m_out.isOpen() && !m_out.commit(m_currentPath, m_currentReplaces, m_syncData)) {
            failed(QFile::decodeName(m_currentPath), systemError(m_out.error()));
            return finish();
        }
        m_result.outcome = SplitResult::Outcome::Done;
        return finish();
    }

private:
    enum class LineState
    {
        Prefix,  // no "%" met yet in this line
        Percent, // after the line's first "%", only spaces so far
        Name     // a program start line: collecting the program's name
    };

    bool consume(const char *data, qsizetype size)
    {
        qsizetype i = 0;
        if (m_skipLf) {
            m_skipLf = false;
            if (data[0] == '\n')
                i = 1;
        }
        while (i < size) {
            const void *cr = std::memchr(data + i, '\r', static_cast<size_t>(size - i));
            const qsizetype lineEnd = cr ? static_cast<const char *>(cr) - data : size;
            switch (m_state) {
            case LineState::Prefix: {
                const void *percent = std::memchr(data + i, '%', static_cast<size_t>(lineEnd - i));
                if (percent) {
                    // What stands before the first "%" is dropped, also what of it was written.
                    if (m_out.isOpen() && !m_out.truncate(m_lineStart))
                        return writeFailed();
                    m_lineHasBytes = true;
                    m_state = LineState::Percent;
                    m_spacesAfterPercent = 0;
                    i = static_cast<const char *>(percent) - data + 1;
                    continue;
                }
                if (lineEnd > i) {
                    m_lineHasBytes = true;
                    if (m_out.isOpen() && !m_out.append(data + i, lineEnd - i))
                        return writeFailed();
                }
                i = lineEnd;
                break;
            }
            case LineState::Percent:
                while (i < lineEnd && data[i] == kSpace) {
                    ++m_spacesAfterPercent;
                    ++i;
                }
                if (i < lineEnd) {
                    if (!startProgram())
                        return false;
                    m_state = LineState::Name;
                    continue;
                }
                break;
            case LineState::Name:
                if (!collectName(data + i, lineEnd - i))
                    return false;
                i = lineEnd;
                break;
            }
            if (i == size)
                break;
            // At a carriage return: the line ends, with the line feed that may follow it.
            if (!endLine())
                return false;
            ++i;
            if (i == size)
                m_skipLf = true;
            else if (data[i] == '\n')
                ++i;
        }
        return true;
    }

    bool collectName(const char *data, qsizetype size)
    {
        if (!m_out.append(data, size))
            return writeFailed();
        for (qsizetype i = 0; i < size; ++i) {
            const char c = data[i];
            if (static_cast<unsigned char>(c) < kFirstPrintable) {
                // No file name may hold it; the split stops here rather than read on.
                return failed(m_input,
                              QStringLiteral("line %1: the program name holds a control character "
                                             "(code %2); no program file is made with such a name")
                                  .arg(m_lineNumber)
                                  .arg(static_cast<int>(c)));
            }
            if (c == kSpace) {
                // Trailing spaces are not part of the name: counted until a character follows.
                ++m_nameSpaces;
                continue;
            }
            if (m_name.size() + m_nameSpaces >= kMaxProgramName) {
                return failed(m_input,
                              QStringLiteral("line %1: the program name is too long for a file "
                                             "name")
                                  .arg(m_lineNumber));
            }
            m_name.append(static_cast<qsizetype>(m_nameSpaces), kSpace);
            m_nameSpaces = 0;
            m_name.append(c);
        }
        return true;
    }

    // The first character of a program's name: the program before it is complete.
    bool startProgram()
    {
        if (m_out.isOpen() && !m_out.commit(m_currentPath, m_currentReplaces, m_syncData))
            return failed(QFile::decodeName(m_currentPath), systemError(m_out.error()));
        m_currentPath.clear();
        if (!m_out.create(m_folderPath))
            return failed(QFile::decodeName(m_folderPath), systemError(m_out.error()));
        m_name.clear();
        m_nameSpaces = 0;
        if (!m_out.append("%", 1) || !m_out.appendSpaces(m_spacesAfterPercent))
            return writeFailed();
        return true;
    }

    bool endLine()
    {
        switch (m_state) {
        case LineState::Prefix:
            if (!m_out.isOpen())
                return noProgramYet();
            break;
        case LineState::Percent:
            // "%" with nothing but spaces behind it: an ordinary line.
            if (!m_out.isOpen())
                return noProgramYet();
            if (!m_out.append("%", 1) || !m_out.appendSpaces(m_spacesAfterPercent))
                return writeFailed();
            break;
        case LineState::Name:
            if (!finishStartLine())
                return false;
            break;
        }
        if (!m_out.append("\r\n", 2))
            return writeFailed();
        m_state = LineState::Prefix;
        m_lineHasBytes = false;
        m_lineStart = m_out.size();
        ++m_lineNumber;
        return true;
    }

    bool finishStartLine()
    {
        // The name on disk in the system's file-name encoding: a program name in Windows-1252
        // (carried over from a Windows PC) becomes the same characters, not bytes that no
        // program of this system, this one included, can open or remove by name again.
        const QByteArray name =
            QFile::encodeName(IniFile::decodeText(Split::outputFileName(m_name)));
        const QByteArray path = joinPath(m_folderPath, name);
        const QString shownPath = QFile::decodeName(path);
        if (shownPath.toUpper() == m_inputUpper)
            return nameClash(shownPath);
        if (const std::optional<char> refused = Split::refusedCharacter(name)) {
            return failed(shownPath,
                          QStringLiteral("line %1: the file name holds %2, which Windows does not "
                                         "allow in a file name")
                              .arg(m_lineNumber)
                              .arg(describedCharacter(*refused)));
        }
        if (!Split::isSafeFileName(name)) {
            return failed(shownPath,
                          QStringLiteral("line %1: not a valid file name in the output folder")
                              .arg(m_lineNumber));
        }
        // Another name for the same file (a link) would replace the input as well. Most names
        // are new: one lstat tells so; a symbolic link is followed to what it names.
        struct stat target;
        const bool named = ::lstat(path.constData(), &target) == 0;
        const bool maybeNamed = named || errno != ENOENT;
        if (named && S_ISLNK(target.st_mode) && ::stat(path.constData(), &target) != 0)
            target = {};
        if (named && target.st_dev == m_inStat.st_dev && target.st_ino == m_inStat.st_ino)
            return nameClash(shownPath);
        m_currentPath = path;
        m_currentReplaces = maybeNamed;
        ++m_result.count;
        return true;
    }

    bool noProgramYet()
    {
        return failed(m_input,
                      QStringLiteral("line %1 comes before the first program start line (a line "
                                     "with \"%\" and a program name)")
                          .arg(m_lineNumber));
    }

    bool writeFailed()
    {
        const QByteArray file = m_currentPath.isEmpty() ? m_folderPath : m_currentPath;
        return failed(QFile::decodeName(file), systemError(m_out.error()));
    }

    bool nameClash(const QString &output)
    {
        m_result.outcome = SplitResult::Outcome::NameClash;
        m_result.file = output;
        m_result.reason = QStringLiteral("a program's file would replace the file being split");
        return false;
    }

    // Records a failure; false, so that the caller stops.
    bool failed(const QString &file, const QString &reason)
    {
        m_result.outcome = SplitResult::Outcome::Failed;
        m_result.file = file;
        m_result.reason = reason;
        return false;
    }

    // Closes what is open; a program file not complete is not kept.
    SplitResult finish()
    {
        if (m_result.outcome != SplitResult::Outcome::Done)
            m_out.discard();
        if (m_inFd >= 0)
            ::close(m_inFd);
        m_inFd = -1;
        return m_result;
    }

    const qsizetype m_readBlockSize;
    const SyncData m_syncData;
    bool m_currentReplaces = true; // m_currentPath named something when its name was read
    const QString m_input;
    const QString m_inputUpper;
    const QByteArray m_inputPath;
    const QByteArray m_folderPath;
    int m_inFd = -1;
    struct stat m_inStat = {};
    OutputFile m_out;
    QByteArray m_currentPath; // final path of the program being written
    LineState m_state = LineState::Prefix;
    bool m_lineHasBytes = false;
    bool m_skipLf = false;
    qint64 m_lineStart = 0;
    qint64 m_lineNumber = 1;
    qint64 m_spacesAfterPercent = 0;
    QByteArray m_name;
    qint64 m_nameSpaces = 0;
    SplitResult m_result;
};

} // namespace

SplitResult SplitFile(const QString &path, const SplitEnvironment &env)
{
    const MessageTable &msg = env.messages;
    QString input = path;
    if (input.isEmpty()) {
        Operator::FileDialog dialog;
        dialog.title = msg.slot(0);
        dialog.filters = QStringList{msg.slot(3) + QStringLiteral("   (*.*)")};
        dialog.folder = env.dialogFolder;
        const std::optional<QString> chosen = env.op.chooseOpenFile(dialog);
        if (!chosen || chosen->isEmpty())
            return {};
        input = *chosen;
    }
    input = QDir::cleanPath(QFileInfo(input).absoluteFilePath());
    const QString outputFolder = QDir::cleanPath(QDir(env.outputFolder).absolutePath());

    env.busy.show(msg.slot(6), QStringLiteral("...") + msg.slot(2) + QStringLiteral("..."));
    Splitter splitter(input, outputFolder, env.readBlockSize, env.syncData);
    const SplitResult result = splitter.run();
    env.busy.hide();

    switch (result.outcome) {
    case SplitResult::Outcome::Done:
        if (env.refreshFileList)
            env.refreshFileList();
        env.op.tell(QString::number(result.count) + QLatin1Char(' ') + msg.slot(1),
                    Operator::programTitle(), Operator::Icon::Information);
        break;
    case SplitResult::Outcome::NameClash:
        env.op.tell(msg.slot(4), msg.slot(5), Operator::Icon::Critical);
        break;
    case SplitResult::Outcome::Failed:
        env.op.tell(msg.slot(13), msg.slot(14), Operator::Icon::Critical);
        break;
    case SplitResult::Outcome::Cancelled:
        break;
    }
    return result;
}
