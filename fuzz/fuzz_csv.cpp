// The job table of `dorvane ppr` on any CSV text: the reader either reads the text whole or
// says where it fails; what it reads is written back and read again to the same cells; a job
// table that parses has a job per row, with a text for every input field.

#include "FuzzSupport.h"

#include "ppr/CsvReader.h"
#include "ppr/JobTable.h"
#include "ppr/TemplateField.h"
#include "ppr/ValueFormBoxes.h"

#include <algorithm>

namespace {

// The rows written as RFC 4180 writes them: every cell quoted, rows ended by CR LF.
QByteArray written(const QList<CsvRow> &rows)
{
    QByteArray out;
    for (const CsvRow &row : rows) {
        if (row.blank) {
            out += "\r\n";
            continue;
        }
        for (qsizetype c = 0; c < row.cells.size(); ++c) {
            if (c > 0)
                out += ',';
            QByteArray cell = row.cells.at(c);
            cell.replace('"', "\"\"");
            out += '"' + cell + '"';
        }
        out += "\r\n";
    }
    return out;
}

void checkTable(const CsvTable &table)
{
    if (!table.ok()) {
        FUZZ_CHECK(table.rows.isEmpty());
        FUZZ_CHECK(table.error.startsWith(QStringLiteral("Row ")));
        return;
    }
    qsizetype line = 0;
    for (const CsvRow &row : table.rows) {
        FUZZ_CHECK(!row.cells.isEmpty());
        FUZZ_CHECK(row.line > line); // rows start on later lines
        line = row.line;
        if (row.blank)
            FUZZ_CHECK(row.cells.size() == 1 && row.cells.first().isEmpty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input(data, size);
    // The template lines that declare the fields, one per line up to the separator.
    const QList<QByteArray> templateLines = input.field().split('\n') << QByteArray();
    const QByteArray csv = input.rest();

    const CsvTable table = readCsv(csv);
    checkTable(table);
    if (table.ok()) {
        const CsvTable again = readCsv(written(table.rows));
        FUZZ_CHECK(again.ok());
        FUZZ_CHECK(again.rows.size() == table.rows.size());
        for (qsizetype r = 0; r < table.rows.size(); ++r) {
            FUZZ_CHECK(again.rows.at(r).cells == table.rows.at(r).cells);
            FUZZ_CHECK(again.rows.at(r).blank == table.rows.at(r).blank);
        }
    }

    const QList<TemplateField> fields = ParseFields(templateLines);
    const QList<ValueFormBox> boxes = valueFormBoxes(fields);
    const JobTable jobs = readJobTable(csv, fields);
    if (!jobs.ok()) {
        FUZZ_CHECK(jobs.jobs.isEmpty());
        return 0;
    }
    // It parsed: so did the CSV, with a header row and every other row of the header's width.
    FUZZ_CHECK(table.ok());
    // A row of only empty cells is no row of the table, as a blank one.
    const auto noRow = [](const CsvRow &row) {
        return std::all_of(row.cells.cbegin(), row.cells.cend(),
                           [](const QByteArray &cell) { return cell.isEmpty(); });
    };
    qsizetype header = 0;
    while (header < table.rows.size() && noRow(table.rows.at(header)))
        ++header;
    FUZZ_CHECK(header < table.rows.size());
    const QList<QByteArray> &names = table.rows.at(header).cells;
    qsizetype j = 0;
    for (qsizetype r = header + 1; r < table.rows.size(); ++r) {
        const CsvRow &row = table.rows.at(r);
        if (noRow(row))
            continue;
        FUZZ_CHECK(row.cells.size() == names.size());
        FUZZ_CHECK(j < jobs.jobs.size());
        const QList<QByteArray> &texts = jobs.jobs.at(j++);
        FUZZ_CHECK(texts.size() == boxes.size());
        // A filled cell of a field's column is that field's text, and passes the form's check.
        for (qsizetype k = 0; k < boxes.size(); ++k) {
            const qsizetype c = names.indexOf(fields.at(boxes.at(k).fieldIndex).Name);
            if (c < 0 || row.cells.at(c).isEmpty())
                continue;
            FUZZ_CHECK(texts.at(k) == row.cells.at(c));
            FUZZ_CHECK(!checkBoxText(texts.at(k), boxes.at(k).tag));
        }
    }
    FUZZ_CHECK(j == jobs.jobs.size());
    return 0;
}
