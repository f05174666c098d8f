#include "serve/ProgramCompare.h"

#include <dtl/dtl.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Line
{
    qsizetype begin = 0;   // its bytes in the version
    qsizetype textEnd = 0; // where its line end begins
    qsizetype end = 0;     // after its line end
};

// The lines of a version: a CR LF, a LF or a CR alone ends one; a last line without a line end
// is a line, and no empty line follows the last line end.
std::vector<Line> splitLines(const QByteArray &bytes)
{
    std::vector<Line> lines;
    lines.reserve(size_t(bytes.count('\n') + 1));
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype begin = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (data[i] != '\n' && data[i] != '\r')
            continue;
        const qsizetype textEnd = i;
        if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n')
            ++i;
        lines.push_back({begin, textEnd, i + 1});
        begin = i + 1;
    }
    if (begin < size)
        lines.push_back({begin, size, size});
    return lines;
}

// Both versions' lines in one table: the old version's first, then the new one's. A line is
// compared by the hash of its bytes first, then by its bytes.
struct LineTable
{
    std::vector<std::string_view> text;
    std::vector<std::uint64_t> hash;

    void add(const QByteArray &bytes, const std::vector<Line> &lines, bool lineEnds)
    {
        for (const Line &l : lines) {
            const qsizetype end = lineEnds ? l.end : l.textEnd;
            const std::string_view t(bytes.constData() + l.begin, size_t(end - l.begin));
            text.push_back(t);
            hash.push_back(std::hash<std::string_view>{}(t));
        }
    }
    bool same(std::uint32_t a, std::uint32_t b) const
    {
        return hash[a] == hash[b] && text[a] == text[b];
    }
};

// What the diff may still spend: past the time bound every comparison answers "different",
// which brings the diff to its end within the library's own bound on its path memory; the
// answer is then thrown away.
struct Budget
{
    Clock::time_point deadline;
    std::uint64_t calls = 0;
    bool spent = false;
};

class BoundedCompare : public dtl::Compare<std::uint32_t>
{
public:
    BoundedCompare() = default;
    BoundedCompare(const LineTable *table, Budget *budget) : m_table(table), m_budget(budget) {}
    bool impl(const std::uint32_t &a, const std::uint32_t &b) const override
    {
        if (m_budget->spent)
            return false;
        if ((++m_budget->calls & 0xfff) == 0 && Clock::now() > m_budget->deadline) {
            m_budget->spent = true;
            return false;
        }
        return m_table->same(a, b);
    }

private:
    const LineTable *m_table = nullptr;
    Budget *m_budget = nullptr;
};

// At least how many lines the one version has that the other lacks: the difference of the two
// multisets of line hashes. No diff can be shorter; counted in O(n log n) and little memory.
qsizetype leastChanges(const LineTable &table, std::uint32_t oldBegin, std::uint32_t oldEnd,
                       std::uint32_t newBegin, std::uint32_t newEnd)
{
    std::vector<std::uint64_t> a(table.hash.begin() + oldBegin, table.hash.begin() + oldEnd);
    std::vector<std::uint64_t> b(table.hash.begin() + newBegin, table.hash.begin() + newEnd);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    qsizetype common = 0;
    for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        if (a[i] < b[j]) {
            ++i;
        } else if (b[j] < a[i]) {
            ++j;
        } else {
            ++common;
            ++i;
            ++j;
        }
    }
    return qsizetype(a.size() + b.size()) - 2 * common;
}

QByteArray shownText(const QByteArray &bytes, const Line &l, bool lineEnds)
{
    QByteArray t = bytes.mid(l.begin, l.textEnd - l.begin);
    if (lineEnds) {
        for (qsizetype i = l.textEnd; i < l.end; ++i)
            t += bytes.at(i) == '\r' ? "\\r" : "\\n";
    }
    return t;
}

Comparison tooDifferent(const QString &why)
{
    Comparison c;
    c.outcome = CompareOutcome::TooDifferent;
    c.why = why;
    return c;
}

// One step of the whole edit script: kind and the (0-based) line of each version it stands at.
struct Step
{
    char kind = ' ';
    qsizetype oldIndex = 0;
    qsizetype newIndex = 0;
};

} // namespace

Comparison compareVersions(const QByteArray &oldBytes, const QByteArray &newBytes,
                           const CompareOptions &options)
{
    if (oldBytes.size() > options.maxBytes || newBytes.size() > options.maxBytes) {
        return tooDifferent(
            QStringLiteral("a version of more than %1 MB").arg(options.maxBytes / (1024 * 1024)));
    }
    const std::vector<Line> oldLines = splitLines(oldBytes);
    const std::vector<Line> newLines = splitLines(newBytes);
    if (oldLines.size() + newLines.size() >= size_t(UINT32_MAX))
        return tooDifferent(QStringLiteral("too many lines"));
    LineTable table;
    table.text.reserve(oldLines.size() + newLines.size());
    table.hash.reserve(oldLines.size() + newLines.size());
    table.add(oldBytes, oldLines, options.lineEnds);
    table.add(newBytes, newLines, options.lineEnds);
    const auto m = std::uint32_t(oldLines.size());
    const auto n = std::uint32_t(newLines.size());

    // The lines both start and end with are left out of the diff.
    std::uint32_t prefix = 0;
    while (prefix < m && prefix < n && table.same(prefix, m + prefix))
        ++prefix;
    std::uint32_t suffix = 0;
    while (suffix < m - prefix && suffix < n - prefix &&
           table.same(m - 1 - suffix, m + n - 1 - suffix))
        ++suffix;
    const std::uint32_t oldEnd = m - suffix;
    const std::uint32_t newEnd = n - suffix;
    if (prefix == oldEnd && prefix == newEnd)
        return {};

    if (leastChanges(table, prefix, oldEnd, m + prefix, m + newEnd) > options.maxChangedLines) {
        return tooDifferent(
            QStringLiteral("more than %1 changed lines").arg(options.maxChangedLines));
    }

    std::vector<std::uint32_t> a;
    std::vector<std::uint32_t> b;
    a.reserve(oldEnd - prefix);
    b.reserve(newEnd - prefix);
    for (std::uint32_t i = prefix; i < oldEnd; ++i)
        a.push_back(i);
    for (std::uint32_t i = prefix; i < newEnd; ++i)
        b.push_back(m + i);
    Budget budget{Clock::now() + options.timeLimit};
    dtl::Diff<std::uint32_t, std::vector<std::uint32_t>, BoundedCompare> diff(
        a, b, BoundedCompare(&table, &budget));
    // Where the library's path memory runs full, it ends the script with the rest deleted and
    // added; that script is checked below and answers "too different".
    diff.onUnserious();
    diff.compose();
    if (budget.spent) {
        return tooDifferent(
            QStringLiteral("the comparison took more than %1 ms").arg(options.timeLimit.count()));
    }

    // The whole script: the lines left out before, the diff's, the lines left out after. Each
    // step of the diff must stand where the one before left off.
    std::vector<Step> steps;
    Comparison c;
    c.outcome = CompareOutcome::Different;
    qsizetype oldAt = prefix;
    qsizetype newAt = prefix;
    const auto ses = diff.getSes().getSequence();
    steps.reserve(ses.size());
    for (const auto &[element, info] : ses) {
        (void)element;
        const qsizetype before = info.beforeIdx - 1 + prefix;
        const qsizetype after = info.afterIdx - 1 + prefix;
        const bool inPlace = (info.type == dtl::SES_ADD || before == oldAt) &&
                             (info.type == dtl::SES_DELETE || after == newAt);
        if (!inPlace)
            return tooDifferent(QStringLiteral("the comparison was cut short"));
        if (info.type == dtl::SES_ADD) {
            steps.push_back({'+', oldAt, newAt++});
            ++c.added;
        } else if (info.type == dtl::SES_DELETE) {
            steps.push_back({'-', oldAt++, newAt});
            ++c.removed;
        } else {
            steps.push_back({' ', oldAt++, newAt++});
        }
    }
    if (oldAt != oldEnd || newAt != newEnd)
        return tooDifferent(QStringLiteral("the comparison was cut short"));
    if (c.added + c.removed > options.maxChangedLines) {
        return tooDifferent(
            QStringLiteral("more than %1 changed lines").arg(options.maxChangedLines));
    }

    // The hunks: each change with up to context unchanged lines around it, changes closer than
    // twice the context in one hunk. Unchanged lines outside the diff come from the lines left
    // out before and after it.
    const qsizetype context = std::max(0, options.context);
    auto line = [&](char kind, qsizetype oldIndex, qsizetype newIndex) {
        DiffLine d;
        d.kind = kind;
        d.oldLine = kind == '+' ? 0 : oldIndex + 1;
        d.newLine = kind == '-' ? 0 : newIndex + 1;
        d.text = kind == '+' ? shownText(newBytes, newLines[size_t(newIndex)], options.lineEnds)
                             : shownText(oldBytes, oldLines[size_t(oldIndex)], options.lineEnds);
        return d;
    };
    const qsizetype total = qsizetype(prefix) + qsizetype(steps.size()) + qsizetype(suffix);
    auto stepAt = [&](qsizetype i) -> Step {
        if (i < qsizetype(prefix))
            return {' ', i, i};
        i -= prefix;
        if (i < qsizetype(steps.size()))
            return steps[size_t(i)];
        i -= qsizetype(steps.size());
        return {' ', oldEnd + i, newEnd + i};
    };
    for (qsizetype i = 0; i < qsizetype(steps.size());) {
        if (steps[size_t(i)].kind == ' ') {
            ++i;
            continue;
        }
        // A hunk from this change to the last change followed by at most 2 * context
        // unchanged steps.
        qsizetype last = i;
        for (qsizetype j = i + 1; j < qsizetype(steps.size()) && j - last <= 2 * context + 1; ++j) {
            if (steps[size_t(j)].kind != ' ')
                last = j;
        }
        const qsizetype from = std::max<qsizetype>(0, prefix + i - context);
        const qsizetype to = std::min(total, prefix + last + 1 + context);
        DiffHunk hunk;
        for (qsizetype k = from; k < to; ++k) {
            const Step s = stepAt(k);
            hunk.lines << line(s.kind, s.oldIndex, s.newIndex);
            if (s.kind != '+')
                ++hunk.oldCount;
            if (s.kind != '-')
                ++hunk.newCount;
        }
        const Step first = stepAt(from);
        hunk.oldStart = hunk.oldCount == 0 ? first.oldIndex : first.oldIndex + 1;
        hunk.newStart = hunk.newCount == 0 ? first.newIndex : first.newIndex + 1;
        c.hunks << hunk;
        i = last + 1;
    }
    return c;
}

QByteArray unifiedDiff(const Comparison &c, const QByteArray &oldLabel, const QByteArray &newLabel)
{
    if (c.outcome == CompareOutcome::Same)
        return {};
    if (c.outcome == CompareOutcome::TooDifferent) {
        return QByteArray(kTooDifferent) + ": " + oldLabel + " and " + newLabel + " (" +
               c.why.toUtf8() + ")\n";
    }
    QByteArray out = "--- " + oldLabel + "\n+++ " + newLabel + "\n";
    for (const DiffHunk &h : c.hunks) {
        out += "@@ -" + QByteArray::number(h.oldStart) + ',' + QByteArray::number(h.oldCount) +
               " +" + QByteArray::number(h.newStart) + ',' + QByteArray::number(h.newCount) +
               " @@\n";
        for (const DiffLine &l : h.lines)
            out += l.kind + l.text + '\n';
    }
    return out;
}
