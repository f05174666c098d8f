/*
 * Builds PPR jobs from the templates. substituteFields writes each work field's Value over its
 * declared columns in a copy of the template lines. composeJob turns those lines into queue
 * entries headed by a JobMarker. PprState ties them together: start() resets the state, loads and
 * parses the templates and refuses on the first message. QueueJob then substitutes, numbers and
 * enqueues each job, clearing FirstJob so that only the first job after switch-on carries the
 * header.
 */
#include "ppr/PprState.h"

#include "core/Operator.h"
#include "ppr/ValueFormBoxes.h"

QList<QByteArray> substituteFields(QList<QByteArray> jobLines,
                                   const QList<TemplateField> &workFields)
{
    for (const TemplateField &field : workFields) {
        if (field.LineIndex < 0 || field.LineIndex >= jobLines.size())
            continue;
        QByteArray &line = jobLines[field.LineIndex];
        // Positions are 1-based and inclusive: StartPos 3, EndPos 5 on "abcdefg" with Value "XY"
        // gives "ab" + "XY" + "fg" = "abXYfg".
        if (field.StartPos < 1 || field.EndPos > line.size() || field.EndPos < field.StartPos)
            continue; // fields come from these very lines; a mismatch leaves the line alone
        // The first StartPos - 1 characters, the value, the last (length - EndPos) characters.
        line = line.left(field.StartPos - 1) + field.Value + line.mid(field.EndPos);
    }
    return jobLines;
}

QList<QByteArray> composeJob(const QList<QByteArray> &jobLines, qsizetype headerCount,
                             bool firstJob, qint32 jobNumber)
{
    // T: the index of the final empty entry of JobLines.
    const qsizetype t = jobLines.size() - 1;
    const qsizetype from = firstJob ? 0 : qBound<qsizetype>(0, headerCount - 1, t);
    QList<QByteArray> entries;
    entries.reserve(t - from + 2);
    entries.append(JobMarker(jobNumber));
    for (qsizetype i = from; i < t; ++i)
        entries.append(jobLines.at(i));
    if (firstJob)
        entries.append(QByteArray()); // the first job ends with one empty line
    return entries;
}

void PprState::switchOn()
{
    m_firstJob = true;
    m_templates = PprTemplates();
    m_fields.clear();
    m_workFields.clear();
    m_queue.reset();
}

bool PprState::start(const ProgramFolder &folder, Operator &op)
{
    switchOn();
    auto templates = LoadTemplates(folder, op);
    if (!templates)
        return false;
    QList<TemplateField> fields = ParseFields(templates->TemplateLines);
    // If either refusal gives a message, the state stays as switchOn() left it: no templates and
    // no fields.
    for (const auto &refusal : {barInFieldNameMessage, tooManyInputFieldsMessage}) {
        if (const auto message = refusal(fields, *templates, folder)) {
            op.tell(*message, QString(), Operator::Icon::Critical);
            return false;
        }
    }
    m_templates = std::move(*templates);
    m_fields = std::move(fields);
    m_workFields = m_fields;
    return true;
}

qint32 PprState::QueueJob()
{
    const QList<QByteArray> jobLines = substituteFields(m_templates.TemplateLines, m_workFields);
    ++m_jobCounter;
    // The first job tells the queue how many header lines it carries; later jobs carry none.
    const qsizetype headerLines = m_firstJob ? m_templates.HeaderCount - 1 : 0;
    m_queue.appendJob(composeJob(jobLines, m_templates.HeaderCount, m_firstJob, m_jobCounter),
                      headerLines);
    m_firstJob = false;
    return m_jobCounter;
}

qint32 PprState::submitJob(const QList<QByteArray> &boxTexts)
{
    storeBoxTexts(m_workFields, valueFormBoxes(m_fields), boxTexts);
    return QueueJob();
}
