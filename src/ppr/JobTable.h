#pragma once

#include "ppr/TemplateField.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class Operator;

// A job table: the values of many jobs in one CSV file, for running PPR jobs from the command
// line (`dorvane ppr --jobs FILE.csv`). The first row names input fields (a column per field,
// by Name, in any order); every further row is one job, and a column fills every field of its
// name. Each value passes the same checks as in the value form; a field without a column, or
// with an empty cell, takes the value the form would start with (its Default). A row whose
// cells are all empty is no job (spreadsheets save such rows), and a table without a job is an
// error. A column that names no input field, or the same field twice, is an error, so that a
// misspelt name never sends a default instead. Cells are separated by commas, or by semicolons
// when the first row splits into input field names on semicolons and not on commas.
//
// Pure functions apart from loadJobTable's file read and message; call from one thread.

struct JobTable
{
    // One entry per job: the texts of the value form's boxes (box k for the k-th input field),
    // ready for PprState::submitJob.
    QList<QList<QByteArray>> jobs;
    // Every fault, one line each: "Row 4, field Length: Minimum value of Length: 20". When there
    // is any, jobs is empty: nothing is sent.
    QStringList errors;

    bool ok() const { return errors.isEmpty(); }
};

JobTable readJobTable(const QByteArray &csv, const QList<TemplateField> &fields);

// Reads the job table file at path for fields. On any fault the operator is told once (error
// icon): the file's path and the list of faults; nothing is returned.
std::optional<QList<QList<QByteArray>>>
loadJobTable(const QString &path, const QList<TemplateField> &fields, Operator &op);
