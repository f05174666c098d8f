/*
 * Finds where a restart from block N begins. planBlockRestart reads the file line by line and uses
 * isPreamble to mark the first block line, which ends the preamble. It then uses blockNumber to
 * find the first line from there on whose number equals N. programNumber also feeds isPreamble, so
 * a program-number line always counts as preamble.
 */
#include "transfer/BlockRestart.h"

#include "core/Blanks.h"
#include "transfer/PieceReader.h"

#include <QByteArray>
#include <QFileInfo>

namespace {

constexpr int kMaxProgramDigits = 8;

// Whether a line belongs to the program's start rather than being a block.
bool isPreamble(const QByteArray &line)
{
    const QByteArray t = trimmedBlanks(line);
    if (t.isEmpty() || t == "%")
        return true;
    if (t.startsWith('(') && t.endsWith(')'))
        return true;
    // Passes the untrimmed line: a program number is taken only at the very start, so " O1234"
    // with a leading blank is a block.
    return programNumber(line).has_value();
}

// The block number of a line; nothing when it has none (or one beyond any number).
std::optional<qint64> blockNumber(const QByteArray &line)
{
    qsizetype i = 0;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    if (i >= line.size() || (line[i] != 'N' && line[i] != 'n'))
        return std::nullopt;
    const qsizetype first = ++i;
    while (i < line.size() && isDigit(line[i]))
        ++i;
    // An "N" with no digit after it, as in "NX", gives nothing rather than block 0.
    if (i == first)
        return std::nullopt;
    bool ok = false;
    const qint64 number = line.sliced(first, i - first).toLongLong(&ok);
    // toLongLong fails past the range of qint64, for instance on twenty nines, so such a line has
    // no block number.
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

} // namespace

std::optional<QString> programNumber(const QByteArray &line)
{
    if (line.isEmpty() || (line.front() != 'O' && line.front() != ':'))
        return std::nullopt;
    qsizetype end = 1;
    while (end < line.size() && isDigit(line[end]))
        ++end;
    const qsizetype digits = end - 1;
    // "O123456789" has nine digits and gives nothing; "O12A" stops at the letter and gives "O12".
    if (digits < 1 || digits > kMaxProgramDigits)
        return std::nullopt;
    return QLatin1Char('O') + QString::fromLatin1(line.mid(1, digits));
}

std::optional<BlockRestart> planBlockRestart(const QString &path, qint64 block, QString *error)
{
    const QString name = QFileInfo(path).fileName();
    PieceReader reader(PieceReader::Mode::Ascii);
    reader.setLineFeedEndsLine(true);
    if (!reader.open(path)) {
        *error = QStringLiteral("Cannot read %1: %2").arg(name, reader.errorString());
        return std::nullopt;
    }
    BlockRestart plan;
    bool inPreamble = true;
    bool found = false;
    qsizetype index = 0;
    while (const std::optional<QByteArray> line = reader.next()) {
        if (inPreamble && !isPreamble(*line)) {
            inPreamble = false;
            plan.preambleEnd = index;
        }
        if (!inPreamble && blockNumber(*line) == block) {
            plan.restartLine = index;
            found = true;
            break;
        }
        ++index;
    }
    // Checked before found, so a read error is reported as such and not as a missing block.
    if (reader.failed()) {
        *error = QStringLiteral("Cannot read %1: %2").arg(name, reader.errorString());
        return std::nullopt;
    }
    // Also reached when every line is preamble, since no line is then searched for N.
    if (!found) {
        *error = QStringLiteral("Block N%1 does not occur in %2").arg(block).arg(name);
        return std::nullopt;
    }
    return plan;
}
