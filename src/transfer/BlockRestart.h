#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The program number of a line: a line that starts with "O" or ":" followed by 1 to 8 digits
// (and no ninth) gives "O" and those digits, leading zeros kept ("O0012"); nothing otherwise.
// The first such line of a program names it, and ends its start for a restart. Pure.
std::optional<QString> programNumber(const QByteArray &line);

// A restart of a program from one of its blocks: which lines a send from block N passes on.
//
// The lines before the first block go first, so that the control sees the program's start
// ("%", its number, the comments that head it), then the lines from the first line whose block
// number is N to the end. The first block is the first line that is none of these:
//   - an empty line (or one of blanks only),
//   - a "%" line (blanks around it allowed),
//   - a comment-only line: "(" ... ")" with blanks around it allowed,
//   - a program-number line: "O" or ":" and 1 to 8 digits at its start.
// A line's block number: blanks, then "N" in either case, then digits, compared as numbers
// (N01230 is block 1230). Lines count exactly as the send of a restart counts them (PieceReader,
// ASCII mode, where a line feed alone ends a line too: files saved by Linux editors).
struct BlockRestart
{
    qsizetype preambleEnd = 0; // lines [0, preambleEnd) are sent
    qsizetype restartLine = 0; // then lines [restartLine, end)
    bool keeps(qsizetype lineIndex) const
    {
        return lineIndex < preambleEnd || lineIndex >= restartLine;
    }
};

// Reads path with PieceReader in ASCII mode; nothing and *error set ("Block N1230 does not
// occur in O1234.NUM", a read error) when there is nothing to send. Any thread.
std::optional<BlockRestart> planBlockRestart(const QString &path, qint64 block, QString *error);
