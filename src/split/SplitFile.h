#pragma once

#include "core/SetAside.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class BusyIndicator;
class MessageTable;
class Operator;

// SplitFile cuts a file that holds several part programs, each opened by a line with a "%" and
// the program's name, into one ".num" file per program in an output folder.
//
// Lines end at CR LF, CR alone or LF alone (the last line needs no end). What stands before the
// first "%" of a line that is not inside a comment, "(" to ")", is dropped; the text behind that
// "%", without leading and trailing spaces, is the program's name, and a line with a non-empty
// name opens a new program. A "%" in a comment (a feed in per cent) is part of the program. Every
// line is written with CR LF. The input is streamed: memory does not grow with the file. Names
// reach the system as their bytes (FileName), whatever their encoding.
//
// Each output file is written as a file without a name in the output folder (where the file
// system cannot, under a hidden temporary name) and given its name once the program is complete,
// so an existing file of that name is replaced only by a complete new one, and a split that stops
// or is killed leaves no partial program. A file a program replaces (one there before, or the
// file of an earlier program of the same name) is set aside first: into the trash, else under a
// backup name beside it, which the end message names; a file that cannot be set aside is kept
// and the split fails there. When it replaces a file, its data is flushed to the
// disk before the rename, so that a power cut leaves the old program or the new one, never an
// empty file; a new file needs no flush, so the split keeps its speed.
//
// Runs to its end before it returns (on the window thread in the window program: a modal
// operation). The files are made and named on two threads of the split's own, which overlap the
// file system's work with the reading of the input; they have ended when SplitFile returns. Its
// dependencies are passed in.
struct SplitEnvironment
{
    using SyncData = std::function<int(int fd, const QString &target)>;

    Operator &op;                          // the open dialog and the messages
    const MessageTable &messages;          // texts of slots 0 to 6, 13 and 14
    BusyIndicator &busy;                   // shown while the split runs
    QString outputFolder;                  // every program file goes here, wherever the input lies
    QString dialogFolder;                  // where the open dialog starts
    std::function<void()> refreshFileList; // called after a split that reached the end
    // Bytes read at a time; 0 for the usual size. Tests read in tiny blocks so that every
    // place of the input falls on a block boundary once.
    qsizetype readBlockSize = 0;
    // Flushes the data of the open program file fd to the disk before it is renamed over the
    // existing file target; returns 0, or the system's error number, which stops the split with
    // the old file kept. Called on a thread of the split's. Empty: fdatasync. Tests record the
    // calls or fail them on purpose.
    SyncData syncData = nullptr;
    // False: every program file gets a hidden temporary name from the start, as where the file
    // system has no files without a name. Tests take that way on purpose.
    bool anonymousFiles = true;
    // How a replaced file goes to the trash; the desktop's by default. Tests make it fail.
    TrashMover trash = {};
};

struct SplitResult
{
    enum class Outcome
    {
        Cancelled, // the open dialog was cancelled: nothing shown, nothing changed
        Done,      // the end of the input was reached; the count message was shown
        NameClash, // a program's file would have been the input itself
        Failed     // reading, creating or writing failed, or a line came before any program
    };
    Outcome outcome = Outcome::Cancelled;
    int count = 0;  // program start lines met
    QString file;   // on a clash or failure: the file concerned
    QString reason; // on a clash or failure: what went wrong, in the system's words
    // Each file replaced that the trash could not take, where it is kept (a sentence).
    QStringList backups;

    // "FILE: REASON", as the window and the command line tell a failure.
    QString explanation() const;
};

// Splits the file at path; an empty path asks for the file with the open dialog first. Shows
// the messages of the split through the Operator; the result says the same for callers that
// want to explain a failure further (the command line).
SplitResult SplitFile(const QString &path, const SplitEnvironment &env);

namespace Split {

// The input is read in blocks of this many bytes.
constexpr qsizetype kReadBlockSize = qsizetype(1) << 20;

// The name of the output file of a program: ".num" appended (only "num" after a final "."),
// then in one pass over the positions of that name, its length fixed when the pass begins,
// "/", "*", ">" and "<" turned into "-" and each "(" or ")" turned into one space with the
// spaces before it removed; then double quotes removed, the name trimmed, and the spaces in
// front of its last four characters removed. Works on the bytes of the name; letter case is
// kept.
QByteArray outputFileName(const QByteArray &programName);

// The first character of name that Windows refuses in a file name: \ / : * ? " < > | or a
// control character. The program folder is often a share that Windows machines read, so such a
// name is refused here as well; a "/" would also name another folder.
std::optional<char> refusedCharacter(const QByteArray &name);

// False for a name that must not be created in the output folder: empty, "." or "..", or holding
// a refused character.
bool isSafeFileName(const QByteArray &name);

} // namespace Split
