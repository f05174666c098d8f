#include "split/SplitFile.h"

#include "core/BusyIndicator.h"
#include "core/FileName.h"
#include "core/IniFile.h"
#include "core/MessageTable.h"
#include "core/Operator.h"
#include "core/WorkThread.h"
#include "split/ProgramFile.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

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

// A program file is written a block of this size at a time; most programs are smaller and are
// written at once.
constexpr std::size_t kWriteBlock = std::size_t(128) << 10;
// A program name longer than this cannot give a file name (the system allows 255 bytes); it is
// not collected further, so that one endless line cannot fill the memory.
constexpr qsizetype kMaxProgramName = qsizetype(1) << 20;

using SyncData = SplitEnvironment::SyncData;
using Split::FileId;
using Split::Named;
using Split::ProgramFile;
using Split::SplitSystem;

QByteArray joinPath(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// A character of a file name as the operator is told of it.
QString describedCharacter(char c)
{
    if (static_cast<unsigned char>(c) < kFirstPrintable)
        return QStringLiteral("a control character (code %1)").arg(static_cast<int>(c));
    return QStringLiteral("\"%1\"").arg(QLatin1Char(c));
}

// A block of a program file on its way to the disk: room for kWriteBlock bytes, taken once and
// used again for block after block.
class Buffer
{
public:
    static Buffer allocated()
    {
        Buffer buffer;
        buffer.m_bytes = std::make_unique_for_overwrite<char[]>(kWriteBlock);
        return buffer;
    }

    bool isAllocated() const { return m_bytes != nullptr; }
    std::size_t size() const { return m_size; }
    std::size_t room() const { return m_bytes ? kWriteBlock - m_size : 0; }
    const char *data() const { return m_bytes.get(); }

    // At most room() bytes.
    void append(const char *data, std::size_t size)
    {
        std::memcpy(m_bytes.get() + m_size, data, size);
        m_size += size;
    }

    // To at most size().
    void shrink(std::size_t size) { m_size = std::min(size, m_size); }
    void clear() { m_size = 0; }

private:
    std::unique_ptr<char[]> m_bytes;
    std::size_t m_size = 0;
};

// The program files of a split, written on threads of their own so that the file system's work
// overlaps the reading of the input: one thread makes each file and writes it, the next gives
// the complete files their names. The requests take effect strictly in the order they are given;
// after the first that fails, none does, and the output folder ends as a split that stopped
// right there would leave it.
class FileWriter
{
public:
    struct Request
    {
        enum class Kind
        {
            Create,   // path: the output folder
            Write,    // data
            Truncate, // offset
            Commit,   // data, then the file is complete: path is its final name
            Discard   // the open file is not kept
        };
        Kind kind = Kind::Discard;
        Buffer data;
        qint64 offset = 0;
        QByteArray path;
        QByteArray file; // the file that a failure names
        int count = 0;   // program start lines met when the request was made
    };

    struct Failure
    {
        QByteArray file;
        int error = 0;      // 0 for a clash
        bool clash = false; // the program's name is the file being split
        int count = 0;
        QString reason; // where error says too little: why the old file could not be set aside
    };

    FileWriter(SyncData syncData, bool anonymousFiles, TrashMover trash)
        : m_system(std::move(syncData)), m_file(m_system, anonymousFiles), m_trash(std::move(trash))
    {
    }

    // The files replaced that the trash could not take, each with where it is kept; complete
    // once drain() has returned.
    const QStringList &backups() const { return m_backups; }

    // The file being split, which no program file replaces; set before the first request.
    void setInput(const FileId &input) { m_input = input; }

    // Queues a request; waits while the queue is full. False once a request has failed: the
    // split stops, and drain() tells what failed.
    bool submit(Request &&request)
    {
        const std::size_t bytes = request.data.size();
        return m_maker.submit(std::move(request), bytes);
    }

    // Waits until every request given has taken effect; the first that failed, if one did.
    std::optional<Failure> drain()
    {
        m_maker.drain();
        m_namer.drain();
        // The naming thread is given only what came before a failure of the making one.
        return m_namingFailure ? m_namingFailure : m_makingFailure;
    }

    // An empty buffer: one that was written already where there is one.
    Buffer spareBuffer()
    {
        {
            const std::lock_guard lock(m_spareMutex);
            if (!m_spare.empty()) {
                Buffer buffer = std::move(m_spare.back());
                m_spare.pop_back();
                return buffer;
            }
        }
        return Buffer::allocated();
    }

private:
    // Requests, and complete files to be named, that can be on their way at once.
    static constexpr std::size_t kQueuedRequests = 64;
    static constexpr std::size_t kQueuedFiles = 64;
    // Enough for every buffer that can be on its way: none is given back to the system during
    // a split.
    static constexpr std::size_t kSpareBuffers = kQueuedRequests + 2;

    // A complete program file on its way to its name.
    struct Completion
    {
        ProgramFile file;
        QByteArray path;
        QByteArray label; // the file that a failure names
        int count = 0;
    };

    // On the making thread.
    bool make(Request &request)
    {
        bool ok = true;
        switch (request.kind) {
        case Request::Kind::Create:
            ok = m_file.create(request.path);
            break;
        case Request::Kind::Write:
            ok = m_file.write(request.data.data(), request.data.size());
            break;
        case Request::Kind::Truncate:
            ok = m_file.truncate(request.offset);
            break;
        case Request::Kind::Commit:
            ok = m_file.write(request.data.data(), request.data.size());
            if (ok && !m_namer.submit(Completion{std::move(m_file), request.path, request.file,
                                                 request.count})) {
                // The naming thread failed on an earlier program: its failure is the split's.
                return false;
            }
            break;
        case Request::Kind::Discard:
            m_file.discard();
            break;
        }
        giveBack(std::move(request.data));
        if (!ok) {
            m_makingFailure = Failure{.file = request.file,
                                      .error = m_file.error(),
                                      .count = request.count,
                                      .reason = {}};
            m_file.discard();
        }
        return ok;
    }

    // On the naming thread.
    bool name(Completion &completion)
    {
        SetAside aside;
        const Named named = completion.file.commit(completion.path, m_input, m_trash, aside);
        if (aside.where == SetAside::Where::Backup)
            m_backups << setAsideText(aside, FileName::decode(completion.path));
        switch (named) {
        case Named::Done:
            return true;
        case Named::Failed:
            m_namingFailure = Failure{.file = completion.label,
                                      .error = completion.file.error(),
                                      .count = completion.count,
                                      .reason = {}};
            if (!aside.ok()) {
                m_namingFailure->reason = aside.reason;
            }
            break;
        case Named::Clash:
            // The program whose name clashes is not counted.
            m_namingFailure = Failure{.file = completion.label,
                                      .clash = true,
                                      .count = completion.count - 1,
                                      .reason = {}};
            break;
        }
        completion.file.discard();
        return false;
    }

    void giveBack(Buffer &&buffer)
    {
        if (!buffer.isAllocated())
            return;
        buffer.clear();
        const std::lock_guard lock(m_spareMutex);
        if (m_spare.size() < kSpareBuffers)
            m_spare.push_back(std::move(buffer));
    }

    SplitSystem m_system;
    FileId m_input;
    ProgramFile m_file; // the making thread's
    const TrashMover m_trash;
    QStringList m_backups;                  // written by the naming thread
    std::optional<Failure> m_makingFailure; // written by the making thread
    std::optional<Failure> m_namingFailure; // written by the naming thread

    std::mutex m_spareMutex;
    std::vector<Buffer> m_spare;

    // The making thread hands over to the naming one: it is declared after it, so that it ends
    // first.
    WorkThread<Completion> m_namer{kQueuedFiles, [this](Completion &c) { return name(c); }};
    WorkThread<Request> m_maker{kQueuedRequests, [this](Request &r) { return make(r); }};
};

// The program file being written, as the line loop sees it: what it is given is collected in a
// buffer and handed to the file writer a block at a time, a whole program at once for most.
// Every call is false once the writer has failed.
class OutputFile
{
public:
    // count: the program start lines met so far, recorded with each request for the result of a
    // split that stops at it.
    OutputFile(FileWriter &writer, const int &count) : m_writer(writer), m_count(count) {}

    bool isOpen() const { return m_open; }
    qint64 size() const { return m_handed + static_cast<qint64>(m_buffer.size()); }

    // The file that a failed write names: the program's file once its name is known.
    void setName(const QByteArray &path) { m_name = path; }

    bool create(const QByteArray &folder)
    {
        m_open = true;
        m_handed = 0;
        m_buffer.clear();
        m_name = folder;
        return submit(Kind::Create, {}, folder);
    }

    bool append(const char *data, qsizetype size)
    {
        auto count = static_cast<std::size_t>(size);
        while (count > 0) {
            if (!m_buffer.isAllocated())
                m_buffer = m_writer.spareBuffer();
            const std::size_t n = std::min(count, m_buffer.room());
            m_buffer.append(data, n);
            data += n;
            count -= n;
            if (count > 0 && !handOver())
                return false;
        }
        return true;
    }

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
        if (offset >= m_handed) {
            m_buffer.shrink(static_cast<std::size_t>(offset - m_handed));
            return true;
        }
        m_buffer.clear();
        m_handed = offset;
        FileWriter::Request request = newRequest(Kind::Truncate);
        request.offset = offset;
        return m_writer.submit(std::move(request));
    }

    // The program is complete: it is written and takes its final name.
    bool commit(const QByteArray &finalPath)
    {
        m_open = false;
        FileWriter::Request request = newRequest(Kind::Commit);
        request.data = std::exchange(m_buffer, Buffer());
        request.path = finalPath;
        request.file = finalPath;
        return m_writer.submit(std::move(request));
    }

    // The open file is not kept.
    void discard()
    {
        m_open = false;
        m_buffer.clear();
        // Refused only once the writer has failed; it has discarded its open file then.
        static_cast<void>(m_writer.submit(newRequest(Kind::Discard)));
    }

private:
    using Kind = FileWriter::Request::Kind;

    FileWriter::Request newRequest(Kind kind) const
    {
        FileWriter::Request request;
        request.kind = kind;
        request.file = m_name;
        request.count = m_count;
        return request;
    }

    bool submit(Kind kind, Buffer data, const QByteArray &path)
    {
        FileWriter::Request request = newRequest(kind);
        request.data = std::move(data);
        request.path = path;
        return m_writer.submit(std::move(request));
    }

    // Gives the full buffer to the writer.
    bool handOver()
    {
        m_handed += static_cast<qint64>(m_buffer.size());
        return submit(Kind::Write, std::exchange(m_buffer, Buffer()), QByteArray());
    }

    FileWriter &m_writer;
    const int &m_count;
    bool m_open = false;
    QByteArray m_name;
    Buffer m_buffer;
    qint64 m_handed = 0; // bytes of this file given to the writer
};

// The line loop of one split, fed with blocks of the input as they are read. A line is never
// held whole: an ordinary line goes straight to the current program's file, and only the name
// of a program start line is collected.
class Splitter
{
public:
    Splitter(const QString &input, const QString &outputFolder, const SplitEnvironment &env)
        : m_readBlockSize(env.readBlockSize > 0 ? env.readBlockSize : Split::kReadBlockSize),
          m_writer(env.syncData, env.anonymousFiles, env.trash), m_input(input),
          m_inputUpper(input.toUpper()), m_inputPath(FileName::encode(input)),
          m_folderPath(FileName::encode(outputFolder))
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
        struct stat inStat;
        if (m_inFd < 0 || ::fstat(m_inFd, &inStat) != 0) {
            failed(m_input, systemErrorText(errno));
            return finish();
        }
        m_writer.setInput(FileId{inStat.st_dev, inStat.st_ino, true});
        ::posix_fadvise(m_inFd, 0, 0, POSIX_FADV_SEQUENTIAL);

        QByteArray block(m_readBlockSize, Qt::Uninitialized);
        for (;;) {
            const ssize_t n = ::read(m_inFd, block.data(), static_cast<size_t>(block.size()));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                failed(m_input, systemErrorText(errno));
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
        if (m_out.isOpen() && !m_out.commit(m_currentPath))
            return finish();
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
        // Where the next CR and the next LF stand in this block (size: none), each looked for
        // once per stretch of the block rather than once per line.
        qsizetype nextCr = -1;
        qsizetype nextLf = -1;
        auto lineEndFrom = [&](qsizetype from) {
            if (nextCr < from) {
                const void *cr = std::memchr(data + from, '\r', static_cast<size_t>(size - from));
                nextCr = cr ? static_cast<const char *>(cr) - data : size;
            }
            if (nextLf < from) {
                const void *lf = std::memchr(data + from, '\n', static_cast<size_t>(size - from));
                nextLf = lf ? static_cast<const char *>(lf) - data : size;
            }
            return std::min(nextCr, nextLf);
        };
        while (i < size) {
            const qsizetype lineEnd = lineEndFrom(i);
            switch (m_state) {
            case LineState::Prefix: {
                const qsizetype percent = programPercent(data, i, lineEnd);
                if (percent < lineEnd) {
                    // What stands before the first "%" is dropped, also what of it was written.
                    if (m_out.isOpen() && !m_out.truncate(m_lineStart))
                        return writeFailed();
                    m_lineHasBytes = true;
                    m_state = LineState::Percent;
                    m_spacesAfterPercent = 0;
                    i = percent + 1;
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
            // At a CR or an LF: the line ends, a CR with the LF that may follow it.
            const bool cr = data[i] == '\r';
            if (!endLine())
                return false;
            ++i;
            if (!cr)
                continue;
            if (i == size)
                m_skipLf = true;
            else if (data[i] == '\n')
                ++i;
        }
        return true;
    }

    // The position of the first "%" in [from, to) that stands outside a comment, "(" to ")",
    // the comment carried on from the part of the line before; to when there is none.
    qsizetype programPercent(const char *data, qsizetype from, qsizetype to)
    {
        for (qsizetype j = from; j < to; ++j) {
            const char c = data[j];
            if (m_inComment) {
                m_inComment = c != ')';
            } else if (c == '(') {
                m_inComment = true;
            } else if (c == '%') {
                return j;
            }
        }
        return to;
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
        if (m_out.isOpen() && !m_out.commit(m_currentPath))
            return false;
        m_currentPath.clear();
        if (!m_out.create(m_folderPath))
            return false;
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
        m_inComment = false;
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
            FileName::encode(IniFile::decodeText(Split::outputFileName(m_name)));
        const QByteArray path = joinPath(m_folderPath, name);
        const QString shownPath = FileName::decode(path);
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
        // Another name for the same file (a link) would replace the input as well: the file
        // writer looks at what the name holds when it gives the program that name.
        m_currentPath = path;
        m_out.setName(path);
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

    // The file writer has failed; finish() tells what failed.
    static bool writeFailed() { return false; }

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

    // Closes what is open and waits for the file writer; a program file not complete is not
    // kept. A failure of the writer came first in the input, before anything the line loop met
    // after handing over the request that failed: that failure is the split's.
    SplitResult finish()
    {
        if (m_inFd >= 0)
            ::close(m_inFd);
        m_inFd = -1;
        if (m_result.outcome != SplitResult::Outcome::Done)
            m_out.discard();
        if (const std::optional<FileWriter::Failure> failure = m_writer.drain()) {
            if (failure->clash) {
                nameClash(FileName::decode(failure->file));
            } else {
                m_result.outcome = SplitResult::Outcome::Failed;
                m_result.file = FileName::decode(failure->file);
                m_result.reason =
                    failure->reason.isEmpty() ? systemErrorText(failure->error) : failure->reason;
            }
            m_result.count = failure->count;
        }
        m_result.backups = m_writer.backups();
        return m_result;
    }

    const qsizetype m_readBlockSize;
    SplitResult m_result;
    FileWriter m_writer;
    const QString m_input;
    const QString m_inputUpper;
    const QByteArray m_inputPath;
    const QByteArray m_folderPath;
    int m_inFd = -1;
    OutputFile m_out{m_writer, m_result.count};
    QByteArray m_currentPath; // final path of the program being written
    LineState m_state = LineState::Prefix;
    bool m_lineHasBytes = false;
    bool m_skipLf = false;
    bool m_inComment = false; // inside "(" ... ")" of the line so far
    qint64 m_lineStart = 0;
    qint64 m_lineNumber = 1;
    qint64 m_spacesAfterPercent = 0;
    QByteArray m_name;
    qint64 m_nameSpaces = 0;
};

} // namespace

QString SplitResult::explanation() const
{
    return QDir::toNativeSeparators(FileName::shown(file)) + QStringLiteral(": ") + reason;
}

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
    // By the names' bytes: Qt's own absolute paths decode the current folder as UTF-8.
    input = FileName::absolute(input);
    const QString outputFolder = FileName::absolute(env.outputFolder);

    env.busy.show(msg.slot(6), QStringLiteral("...") + msg.slot(2) + QStringLiteral("..."));
    Splitter splitter(input, outputFolder, env);
    const SplitResult result = splitter.run();
    env.busy.hide();

    switch (result.outcome) {
    case SplitResult::Outcome::Done: {
        if (env.refreshFileList)
            env.refreshFileList();
        QString text = QString::number(result.count) + QLatin1Char(' ') + msg.slot(1);
        // A file replaced that is not in the trash: the operator must know where it is.
        for (const QString &backup : result.backups)
            text += QLatin1Char('\n') + backup;
        env.op.tell(text, Operator::programTitle(), Operator::Icon::Information);
        break;
    }
    case SplitResult::Outcome::NameClash:
        env.op.tell(msg.slot(4), msg.slot(5), Operator::Icon::Critical);
        break;
    case SplitResult::Outcome::Failed:
        // Why, after the language's text: the line that came before the first program, the name
        // that cannot be created.
        if (env.refreshFileList && !result.backups.isEmpty())
            env.refreshFileList();
        env.op.tell(msg.slot(13) + QStringLiteral("\n\n") + result.explanation() +
                        (result.backups.isEmpty()
                             ? QString()
                             : QLatin1Char('\n') + result.backups.join(QStringLiteral("\n"))),
                    msg.slot(14), Operator::Icon::Critical);
        break;
    case SplitResult::Outcome::Cancelled:
        break;
    }
    return result;
}
