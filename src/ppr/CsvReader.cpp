#include "ppr/CsvReader.h"

namespace {

constexpr QByteArrayView kUtf8Bom("\xEF\xBB\xBF");

QString rowText(qsizetype row)
{
    return QStringLiteral("Row %1: ").arg(row);
}

} // namespace

CsvTable readCsv(const QByteArray &input, char separator)
{
    QByteArrayView text(input);
    if (text.startsWith(kUtf8Bom))
        text = text.sliced(kUtf8Bom.size());

    CsvTable table;
    const qsizetype n = text.size();
    qsizetype i = 0;
    qsizetype line = 1;
    CsvRow row;
    row.line = line;
    QByteArray cell;
    bool rowHasContent = false; // a quote or a separator was seen, or the cell has bytes

    // The failing row is the one after those read so far.
    auto fail = [&](const QString &what) {
        table.error = rowText(table.rows.size() + 1) + what;
        table.rows.clear();
        return table;
    };
    auto endOfLine = [&](qsizetype at) -> qsizetype { // length of the line break at at, or 0
        if (at >= n)
            return 0;
        if (text[at] == '\r')
            return (at + 1 < n && text[at + 1] == '\n') ? 2 : 1;
        return text[at] == '\n' ? 1 : 0;
    };
    auto finishRow = [&]() {
        row.cells.append(cell);
        row.blank = !rowHasContent;
        table.rows.append(row);
        row = CsvRow();
        row.line = line;
        cell.clear();
        rowHasContent = false;
    };

    while (i < n) {
        if (text[i] == '"' && cell.isEmpty()) {
            // A quoted cell: up to the lone closing quote.
            const qsizetype openLine = line;
            const qsizetype cellNumber = row.cells.size() + 1;
            rowHasContent = true;
            ++i;
            for (;;) {
                if (i >= n)
                    return fail(QStringLiteral("the quoted cell %1 that opens in line %2 is "
                                               "never closed")
                                    .arg(cellNumber)
                                    .arg(openLine));
                const char c = text[i];
                if (c == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        cell.append('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (c == '\n' || (c == '\r' && !(i + 1 < n && text[i + 1] == '\n')))
                    ++line;
                cell.append(c);
                ++i;
            }
            // After the closing quote: a separator, a line break or the end.
            if (i < n && text[i] != separator && endOfLine(i) == 0)
                return fail(QStringLiteral("text after the closing quote of cell %1 in line %2")
                                .arg(cellNumber)
                                .arg(line));
            if (i < n && text[i] == separator) {
                row.cells.append(cell);
                cell.clear();
                ++i;
                if (i >= n)
                    finishRow(); // "x," ends with an empty last cell
                continue;
            }
            // A line break or the end follows: handled below as for an unquoted cell.
            if (i >= n)
                break;
        }
        if (const qsizetype eol = endOfLine(i)) {
            i += eol;
            ++line;
            finishRow();
            row.line = line;
            continue;
        }
        const char c = text[i];
        if (c == separator) {
            rowHasContent = true;
            row.cells.append(cell);
            cell.clear();
            ++i;
            if (i >= n)
                finishRow();
            continue;
        }
        if (c == '"')
            return fail(QStringLiteral("a quote inside unquoted cell %1 in line %2")
                            .arg(row.cells.size() + 1)
                            .arg(line));
        cell.append(c);
        rowHasContent = true;
        ++i;
    }
    // The last row without a line break after it.
    if (rowHasContent)
        finishRow();
    return table;
}
