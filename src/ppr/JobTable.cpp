#include "ppr/JobTable.h"

#include "core/Operator.h"
#include "ppr/CsvReader.h"
#include "ppr/ValueFormBoxes.h"

#include <QFile>

#include <algorithm>

namespace {

// Faults listed in the one message; the rest are counted.
constexpr qsizetype kMaxListedFaults = 20;

QString quoted(const QByteArray &name)
{
    return QLatin1Char('"') + QString::fromLocal8Bit(name) + QLatin1Char('"');
}

// A row whose cells are all empty (an empty line, or a row of separators as spreadsheets save
// the empty rows of a sheet) is no job and names no field.
bool isEmptyRow(const CsvRow &row)
{
    return std::all_of(row.cells.cbegin(), row.cells.cend(),
                       [](const QByteArray &cell) { return cell.isEmpty(); });
}

qsizetype firstRowWithText(const CsvTable &table)
{
    qsizetype r = 0;
    while (r < table.rows.size() && isEmptyRow(table.rows.at(r)))
        ++r;
    return r;
}

// Whether the first row with text names input fields only.
bool namesInputFields(const CsvTable &table, const QList<TemplateField> &fields)
{
    const qsizetype r = firstRowWithText(table);
    if (!table.ok() || r == table.rows.size())
        return false;
    for (const QByteArray &name : table.rows.at(r).cells) {
        const bool known = std::any_of(fields.cbegin(), fields.cend(), [&](const TemplateField &f) {
            return !f.isPicture() && f.Name == name;
        });
        if (!known)
            return false;
    }
    return true;
}

// The table's rows, its cells separated by commas; by semicolons (as spreadsheets of many
// European locales save CSV) when the first row names input fields only when split on
// semicolons, and not when split on commas.
CsvTable readTableRows(const QByteArray &csv, const QList<TemplateField> &fields)
{
    CsvTable commas = readCsv(csv, ',');
    if (namesInputFields(commas, fields))
        return commas;
    CsvTable semicolons = readCsv(csv, ';');
    if (namesInputFields(semicolons, fields))
        return semicolons;
    return commas;
}

} // namespace

JobTable readJobTable(const QByteArray &csv, const QList<TemplateField> &fields)
{
    JobTable table;
    const CsvTable rows = readTableRows(csv, fields);
    if (!rows.ok()) {
        table.errors << rows.error;
        return table;
    }
    const qsizetype headerRow = firstRowWithText(rows);
    if (headerRow == rows.rows.size()) {
        table.errors << QStringLiteral("The table is empty: its first row names the input "
                                       "fields");
        return table;
    }

    const QList<ValueFormBox> boxes = valueFormBoxes(fields);
    // columnOfBox[k]: the column that gives box k its value, or -1.
    QList<qsizetype> columnOfBox(boxes.size(), -1);
    const QList<QByteArray> &names = rows.rows.at(headerRow).cells;
    const QString headerPrefix = QStringLiteral("Row %1: ").arg(headerRow + 1);
    for (qsizetype c = 0; c < names.size(); ++c) {
        const QByteArray &name = names.at(c);
        bool named = false;
        for (qsizetype k = 0; k < boxes.size(); ++k) {
            if (fields.at(boxes.at(k).fieldIndex).Name != name)
                continue;
            named = true;
            if (columnOfBox[k] >= 0) {
                table.errors << headerPrefix +
                                    QStringLiteral("columns %1 and %2 both name the field %3")
                                        .arg(columnOfBox[k] + 1)
                                        .arg(c + 1)
                                        .arg(quoted(name));
                break;
            }
            columnOfBox[k] = c;
        }
        if (!named)
            table.errors << headerPrefix + QStringLiteral("column %1 (%2) names no input field "
                                                          "of the templates")
                                               .arg(c + 1)
                                               .arg(quoted(name));
    }
    if (!table.errors.isEmpty())
        return table;

    // What the form starts every job with when values are not kept.
    const QList<QByteArray> defaults =
        jobFormTexts(initialBoxTexts(fields, boxes), boxes, fields, false);
    for (qsizetype r = headerRow + 1; r < rows.rows.size(); ++r) {
        const CsvRow &row = rows.rows.at(r);
        if (isEmptyRow(row))
            continue;
        const QString prefix = QStringLiteral("Row %1").arg(r + 1);
        if (row.cells.size() != names.size()) {
            table.errors << prefix + QStringLiteral(": %1 cells where the first row has %2")
                                         .arg(row.cells.size())
                                         .arg(names.size());
            continue;
        }
        QList<QByteArray> texts = defaults;
        for (qsizetype k = 0; k < boxes.size(); ++k) {
            const qsizetype c = columnOfBox.at(k);
            if (c >= 0 && !row.cells.at(c).isEmpty())
                texts[k] = row.cells.at(c);
            // A default passes the checks too, as it does on the form's submit: a template's
            // default below its minimum never reaches the machine.
            if (const auto fault = checkBoxText(texts.at(k), boxes.at(k).tag)) {
                table.errors << prefix +
                                    QStringLiteral(", field %1: ")
                                        .arg(quoted(fields.at(boxes.at(k).fieldIndex).Name)) +
                                    *fault;
            }
        }
        table.jobs.append(texts);
    }
    if (table.jobs.isEmpty() && table.errors.isEmpty())
        table.errors << QStringLiteral("The table holds no job: no row after the first one "
                                       "holds a value");
    if (!table.errors.isEmpty())
        table.jobs.clear();
    return table;
}

std::optional<QList<QList<QByteArray>>>
loadJobTable(const QString &path, const QList<TemplateField> &fields, Operator &op)
{
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        op.tell(path + QStringLiteral(" cannot be read: ") + file.errorString(), QString(),
                Operator::Icon::Critical);
        return std::nullopt;
    }
    JobTable table = readJobTable(bytes, fields);
    if (table.ok())
        return std::move(table.jobs);
    QStringList listed = table.errors.mid(0, kMaxListedFaults);
    if (table.errors.size() > kMaxListedFaults)
        listed << QStringLiteral("... and %1 more").arg(table.errors.size() - kMaxListedFaults);
    op.tell(path + QStringLiteral(": nothing is sent.\n") + listed.join(QLatin1Char('\n')),
            QString(), Operator::Icon::Critical);
    return std::nullopt;
}
