#pragma once

#include <QByteArray>

#include <optional>

// Watches what a reception brings for the "%" that closes a punched program: once a line holding
// a "%" and nothing else but blanks, NULs and its line end has opened the program, a "%" at the
// start of a later line (after nothing but blanks and NULs) closes it, unless program text
// follows it on its line (a printable character: "%O2", "%%"). A line ends at a line feed, a
// carriage return, or both. A reception that is to end at the end of the program (the
// EndAtPercent line option) ends right at that "%", whatever else follows it (its line end, NULs
// of a tape trailer, the control's other bytes). How the reads cut the data does not matter.
// Used by the receive on its thread.
class ProgramEndWatch
{
public:
    // What one read brought. Once the program has closed in it: how many of its bytes belong to
    // the program (up to the closing "%" and the line end right behind it); nothing before. Not
    // to be fed after that.
    std::optional<qsizetype> feed(const QByteArray &data);
    // True when the closing "%" has come as the last byte so far: the control may send nothing
    // more, so a read that brings nothing ends the program there.
    bool closingLineOpen() const { return m_closing; }
    // True once the opening "%" line has come (or is coming): the program has begun, and only
    // its closing "%" ends it.
    bool opened() const { return m_percentLines >= 1 || lineIsPercent(); }

private:
    bool lineIsPercent() const { return m_percent && !m_other; }
    void endLine();

    int m_percentLines = 0;
    bool m_percent = false; // the current line holds a "%"
    bool m_other = false;   // the current line holds something that a "%" line does not
    bool m_afterCr = false; // the last byte was a CR: a line feed now ends no further line
    bool m_closing = false; // the last byte was a "%" that closes the program unless text follows
};
