#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>

// A line comparison of two versions of a program, made by the dtl library (an O(NP) diff), with
// its answer as unified-diff text or as hunks. Line ends (CR LF, LF, a CR alone) are left out of
// the comparison unless asked for. Two versions so different that showing their difference would
// cost more than the bounds allow get the answer "too different to show" at once, never a long
// wait or a large piece of memory: the lines are hashed first, and where the lines one version
// lacks already exceed the bound, no diff is made; the diff itself stops at a time bound. Pure;
// any thread.

struct CompareOptions
{
    bool lineEnds = false; // compare and show the line ends too
    int context = 3;       // unchanged lines around each change
    // Past these the answer is "too different to show".
    qsizetype maxChangedLines = 20000;
    std::chrono::milliseconds timeLimit{2000};
    qint64 maxBytes = 256LL * 1024 * 1024; // of each version
};

enum class CompareOutcome
{
    Same,
    Different,
    TooDifferent,
};

struct DiffLine
{
    char kind = ' ';       // ' ' unchanged, '-' only in the old version, '+' only in the new
    qsizetype oldLine = 0; // its number in the old version (from 1), 0 for a '+' line
    qsizetype newLine = 0; // its number in the new version, 0 for a '-' line
    QByteArray text;       // without its line end, or with it made visible ("\r\n") when asked
};

struct DiffHunk
{
    qsizetype oldStart = 0; // as in "@@ -oldStart,oldCount +newStart,newCount @@"
    qsizetype oldCount = 0;
    qsizetype newStart = 0;
    qsizetype newCount = 0;
    QList<DiffLine> lines;
};

struct Comparison
{
    CompareOutcome outcome = CompareOutcome::Same;
    qsizetype added = 0;   // lines only in the new version
    qsizetype removed = 0; // lines only in the old version
    QList<DiffHunk> hunks;
    QString why; // of TooDifferent: which bound
};

inline constexpr char kTooDifferent[] = "too different to show";

Comparison compareVersions(const QByteArray &oldBytes, const QByteArray &newBytes,
                           const CompareOptions &options = {});

// The comparison as unified-diff text under the two labels ("--- OLD", "+++ NEW", the hunks);
// empty when the versions are the same; one line saying so when they are too different.
QByteArray unifiedDiff(const Comparison &comparison, const QByteArray &oldLabel,
                       const QByteArray &newLabel);
