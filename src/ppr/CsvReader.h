#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A CSV text as RFC 4180 writes it: cells separated by commas (or by another separator, such as
// the semicolon of European spreadsheets), rows ended by CR LF or LF (a CR alone ends a row
// too); a cell that starts with a double quote is quoted and may hold separators, line breaks
// and doubled quotes (""). The last row may end without a line break. A UTF-8 byte order mark
// at the very start is skipped. Cells are bytes, unchanged.
//
// Pure function; any thread.

struct CsvRow
{
    QList<QByteArray> cells;
    qsizetype line = 0; // 1-based line of the file where the row starts
    bool blank = false; // an empty line: one empty cell that was not quoted
};

struct CsvTable
{
    QList<CsvRow> rows;
    // Empty when the text was read whole; else what is wrong and where: "Row 3: ...". Rows are
    // counted from 1, every row (also an empty line) counting, as a spreadsheet shows them.
    QString error;

    bool ok() const { return error.isEmpty(); }
};

// Malformed text (an unclosed quote, text after a closing quote, a quote inside an unquoted
// cell) gives the error of the first fault and no rows.
CsvTable readCsv(const QByteArray &bytes, char separator = ',');
