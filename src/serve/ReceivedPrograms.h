#pragma once

#include "serve/ProgramName.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The programs one reception of the DNC server holds. A control may punch several programs
// back to back, with or without a footer between them and without a pause long enough to end
// the reception: each is stored on its own. A new program starts
//   - after a footer (the positions CollectReception reports), and
//   - at a "%" line followed (blank lines between allowed) by a program-number line, once the
//     program before it holds a line other than blank and "%" lines. That "%" line opens the new
//     program and, where the one before has no closing "%" of its own, closes it too.
// The reception file is read a block at a time and each line looked at once, so that a program
// of any size costs no more memory than a small one. Any thread.

// A character that makes a line of a reception content: printable ASCII other than the blank.
bool isPrintable(char c);

struct ReceivedProgram
{
    qint64 begin = 0; // its bytes in the reception file: [begin, end)
    qint64 end = 0;
    std::optional<QString> number;        // of its first program-number line ("O1234")
    std::optional<RemoteRequest> request; // it is a request (RequestReader)
    // It holds a line with a printable character other than a "%" line: without one it is
    // noise (a lone DC3 or CR, 0xFF of a control switched on) or what is left between programs.
    bool content = false;
    // It ended at a footer or at a closing "%" line: a stop or a lost line after it does not
    // cut it.
    bool complete = false;
    // Its first line with a printable character is a "%" line: a program that opens so and is
    // not complete when the reception ends has lost its end.
    bool opened = false;
    // Its last line with a printable character other than a "%" line, without blanks around it
    // (at most the part of a line that is looked at): the block the log shows of a cut program.
    QByteArray lastBlock;

    qint64 size() const { return end - begin; }
};

struct ReceptionPrograms
{
    QList<ReceivedProgram> programs; // in the order they came
    QString error;                   // the file could not be read; nothing else is valid
};

// Cuts the reception file at path into its programs; programEnds are the positions where a
// footer ended a program (ascending).
ReceptionPrograms splitReception(const QString &path, const QList<qint64> &programEnds);
