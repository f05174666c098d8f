#pragma once

#include <QByteArray>

// Watches what a reception brings for the line that closes a punched program: the second "%"
// line, a line that holds a "%" and nothing else but blanks, NULs (tape leader) and its CR. A
// reception that is to end at the end of the program (the EndAtPercent line option) ends there
// instead of waiting for the line to be quiet. How the reads cut the data does not matter.
// Used by the receive on its thread.
class ProgramEndWatch
{
public:
    // What one read brought; true once the closing line has ended with its line feed.
    bool feed(const QByteArray &data);
    // True when the closing "%" has come without a line end yet: the control may send none,
    // so a read that brings nothing ends the program there.
    bool closingLineOpen() const { return m_percentLines >= 1 && lineIsPercent(); }

private:
    bool lineIsPercent() const { return m_percent && !m_other; }

    int m_percentLines = 0;
    bool m_percent = false; // the current line holds a "%"
    bool m_other = false;   // the current line holds something that a "%" line does not
};
