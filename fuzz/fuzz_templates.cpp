// The PPR templates on any three texts: fields are found inside their lines, values go in their
// place, and a job holds the template's bytes outside the fields unchanged.

#include "FuzzSupport.h"

#include "ppr/JobQueue.h"
#include "ppr/PprState.h"
#include "ppr/PprTemplates.h"
#include "ppr/TemplateField.h"
#include "ppr/ValueFormBoxes.h"

namespace {

const QByteArrayView kMarker(kFieldMarker);
constexpr qsizetype kMarkerLength = 3;

void checkField(const TemplateField &f, const QList<QByteArray> &lines)
{
    // Inside a template line, never the final empty entry.
    FUZZ_CHECK(f.LineIndex >= 0 && f.LineIndex + 1 < lines.size());
    const QByteArray &line = lines.at(f.LineIndex);
    FUZZ_CHECK(f.StartPos >= 1);
    FUZZ_CHECK(f.EndPos <= line.size());
    FUZZ_CHECK(f.EndPos - f.StartPos + 1 >= 2 * kMarkerLength);
    // It opens and ends with a marker, the opening one the first of its line.
    FUZZ_CHECK(QByteArrayView(line).sliced(f.StartPos - 1, kMarkerLength) == kMarker);
    FUZZ_CHECK(QByteArrayView(line).sliced(f.EndPos - kMarkerLength, kMarkerLength) == kMarker);
    FUZZ_CHECK(line.indexOf(kMarker) == f.StartPos - 1);
    // The name is the declaration's text up to its first comma.
    const QByteArrayView declaration = QByteArrayView(line).sliced(
        f.StartPos - 1 + kMarkerLength, f.EndPos - f.StartPos + 1 - 2 * kMarkerLength);
    FUZZ_CHECK(declaration.startsWith(f.Name));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input(data, size);
    const QByteArray header = input.field();
    const QByteArray main = input.field();
    const QByteArray chain = input.field();
    const bool firstJob = input.byte() & 1;
    const qint32 jobNumber = qint32(input.upTo(1 << 15));

    const PprTemplates t = templatesFromBytes(header, main, chain);
    const QList<QByteArray> &lines = t.TemplateLines;
    FUZZ_CHECK(!lines.isEmpty() && lines.last().isEmpty());
    FUZZ_CHECK(t.HeaderCount >= 1 && t.HeaderCount - 1 + t.mainLineCount < lines.size());
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        FUZZ_CHECK(!lines.at(i).contains('\r'));
        const PprTemplates::Source source = t.sourceOf(i);
        FUZZ_CHECK(source.line >= 1);
    }

    const QList<TemplateField> fields = ParseFields(lines);
    qsizetype previousLine = -1;
    for (const TemplateField &f : fields) {
        checkField(f, lines);
        FUZZ_CHECK(f.LineIndex > previousLine); // at most one per line, in line order
        previousLine = f.LineIndex;
    }

    // The values the form's boxes would send, from the rest of the input.
    const QList<ValueFormBox> boxes = valueFormBoxes(fields);
    QList<QByteArray> texts;
    for (qsizetype k = 0; k < boxes.size(); ++k)
        texts.append(input.field());
    QList<TemplateField> workFields = fields;
    storeBoxTexts(workFields, boxes, texts);

    const QList<QByteArray> jobLines = substituteFields(lines, workFields);
    FUZZ_CHECK(jobLines.size() == lines.size());
    qsizetype f = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        if (f < workFields.size() && workFields.at(f).LineIndex == i) {
            const TemplateField &field = workFields.at(f++);
            // The bytes around the declaration stay, the value stands in its place; a
            // picture's declaration goes.
            const QByteArray expected = line.left(field.StartPos - 1) +
                                        (field.isPicture() ? QByteArray() : field.Value) +
                                        line.mid(field.EndPos);
            FUZZ_CHECK(jobLines.at(i) == expected);
        } else {
            FUZZ_CHECK(jobLines.at(i) == line);
        }
    }

    const QList<QByteArray> job = composeJob(jobLines, t.HeaderCount, firstJob, jobNumber);
    FUZZ_CHECK(!job.isEmpty() && job.first() == JobMarker(jobNumber));
    FUZZ_CHECK(isJobMarker(job.first()));
    const qsizetype from = firstJob ? 0 : t.HeaderCount - 1;
    const QList<QByteArray> body = jobLines.mid(from, jobLines.size() - 1 - from);
    FUZZ_CHECK(job.mid(1, body.size()) == body);
    FUZZ_CHECK(job.size() == 1 + body.size() + (firstJob ? 1 : 0));
    if (firstJob)
        FUZZ_CHECK(job.last().isEmpty());
    return 0;
}
