#pragma once

#include "core/ProgramFolder.h"
#include "ppr/JobQueue.h"
#include "ppr/PprTemplates.h"
#include "ppr/TemplateField.h"

#include <QByteArray>
#include <QList>

class Operator;

// Substitution (`QueueJob`, first half): jobLines (`JobLines`, a copy of TemplateLines) with the
// declaration of every field of workFields replaced by the field's Value; a PICTURE field's
// declaration is removed. Text before and after a declaration stays as it is.
QList<QByteArray> substituteFields(QList<QByteArray> jobLines,
                                   const QList<TemplateField> &workFields);

// Job composition (`QueueJob`, second half): the queue entries of job jobNumber from the
// substituted jobLines (ending with their final empty entry). The first job after switching on:
// the `JobMarker`, header, main and chain lines, then one empty line. Later jobs: the marker,
// then the main and chain lines (from entry headerCount - 1), with no empty line after them.
QList<QByteArray> composeJob(const QList<QByteArray> &jobLines, qsizetype headerCount,
                             bool firstJob, qint32 jobNumber);

// The shared state of PPR mode: one instance for the whole run of the program, created at
// program start. Switching PPR mode on (start()) rebuilds the templates and fields, sets
// `FirstJob` and empties the queue; `JobCounter` is never reset, so job numbers go on.
//
// Threads: everything here belongs to the window thread (the command line's main thread),
// except jobQueue(), which the job run uses from its worker thread.
class PprState
{
public:
    // The switch-on: `FirstJob` true, templates and fields dropped (`HeaderCount` 0), the queue
    // emptied and its stop request cleared; then `LoadTemplates` and `ParseFields`, and
    // `WorkFields` as a copy of `Fields`. False when PPR mode does not start: a template is
    // missing or unreadable, an input field's name holds a "|", or the templates declare more
    // input fields than the value form holds (the operator has been told).
    bool start(const ProgramFolder &folder, Operator &op);

    // The state a switch-on starts from, without reading templates (start() does this first).
    void switchOn();

    const PprTemplates &templates() const { return m_templates; }
    const QList<QByteArray> &TemplateLines() const { return m_templates.TemplateLines; }
    qsizetype HeaderCount() const { return m_templates.HeaderCount; }
    const QList<TemplateField> &Fields() const { return m_fields; }
    const QList<TemplateField> &WorkFields() const { return m_workFields; }
    QList<TemplateField> &WorkFields() { return m_workFields; }

    // `JobCounter`: the number of the last submitted job; 0 at program start.
    qint32 JobCounter() const { return m_jobCounter; }
    // `FirstJob`: true from the switch-on until the first job is queued.
    bool FirstJob() const { return m_firstJob; }

    // `QueueJob`: substitutes the Values of `WorkFields` into a fresh copy of the template lines
    // (`JobLines`), counts the job and appends it to the queue in one step. The job's number.
    qint32 QueueJob();

    // The submit step of the value form, shared with the command line's job table: the texts of
    // the input boxes are stored in `WorkFields`, box k's in the k-th input field
    // (storeBoxTexts), then `QueueJob`. The job's number.
    qint32 submitJob(const QList<QByteArray> &boxTexts);

    JobQueue &jobQueue() { return m_queue; }
    const JobQueue &jobQueue() const { return m_queue; }

private:
    PprTemplates m_templates;
    QList<TemplateField> m_fields;
    QList<TemplateField> m_workFields;
    JobQueue m_queue;
    qint32 m_jobCounter = 0;
    bool m_firstJob = true;
};
