/*
 * Turns the template fields into numbered value-form boxes and does the byte-level work on their
 * texts: tags and keys, the messages that refuse PPR mode, the LostFocus and submit checks, and
 * the texts each box starts with, gets for each job and stores. valueFormBoxes underlies the rest.
 * Box k's fieldIndex leads back into the same fields list, so callers must pass the list the boxes
 * were made from, and texts lists are indexed by box number. Nothing is kept between calls.
 */
#include "ppr/ValueFormBoxes.h"

#include "ppr/NumberText.h"

#include <cmath>

namespace {

// Returns the earliest match, so a later field with the same name is never found; nullptr when no
// field has the name.
const TemplateField *firstFieldNamed(const QList<TemplateField> &fields, QByteArrayView name)
{
    for (const TemplateField &field : fields) {
        if (field.Name == name)
            return &field;
    }
    return nullptr;
}

} // namespace

QByteArray boxTag(const TemplateField &field)
{
    // Example: Name "Qty" with Minimum 5 gives "Qty|5", and with Minimum -3 gives "Qty|-3". With
    // Minimum 0 the tag is the name alone, so no minimum is checked.
    if (field.Minimum == 0)
        return field.Name;
    return field.Name + '|' + QByteArray::number(field.Minimum);
}

QByteArray boxKey(QByteArrayView tag)
{
    const qsizetype bar = tag.indexOf('|');
    return (bar < 0 ? tag : tag.first(bar)).toByteArray();
}

QList<ValueFormBox> valueFormBoxes(const QList<TemplateField> &fields)
{
    QList<ValueFormBox> boxes;
    // index is the count of boxes made so far, so PICTURE fields leave no gap: fields [A, PICTURE,
    // B] give box 0 for field 0 and box 1 for field 2.
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const TemplateField &field = fields.at(i);
        if (!field.isPicture())
            boxes.append({int(boxes.size()), i, boxTag(field)});
    }
    return boxes;
}

std::optional<QString> tooManyInputFieldsMessage(const QList<TemplateField> &fields,
                                                 const PprTemplates &templates,
                                                 const ProgramFolder &folder)
{
    const QList<ValueFormBox> boxes = valueFormBoxes(fields);
    if (boxes.size() <= kMaxInputFields)
        return std::nullopt;
    // Box kMaxInputFields is the 101st input field, the first one without a box number.
    const TemplateField &first = fields.at(boxes.at(kMaxInputFields).fieldIndex);
    const PprTemplates::Source source = templates.sourceOf(first.LineIndex);
    return QStringLiteral("The PPR templates declare %1 input fields; the value form holds at "
                          "most %2. The field \"%3\" in line %4 of %5 is one too many.")
        .arg(boxes.size())
        .arg(kMaxInputFields)
        .arg(QString::fromLocal8Bit(first.Name))
        .arg(source.line)
        .arg(templatePath(folder, source.kind));
}

std::optional<QString> barInFieldNameMessage(const QList<TemplateField> &fields,
                                             const PprTemplates &templates,
                                             const ProgramFolder &folder)
{
    for (const TemplateField &field : fields) {
        if (field.isPicture() || !field.Name.contains('|'))
            continue;
        const PprTemplates::Source source = templates.sourceOf(field.LineIndex);
        return QStringLiteral("The field \"%1\" in line %2 of %3 holds a \"|\" in its name; "
                              "a field name must not hold one.")
            .arg(QString::fromLocal8Bit(field.Name))
            .arg(source.line)
            .arg(templatePath(folder, source.kind));
    }
    return std::nullopt;
}

QString numericValueRequiredText()
{
    return QStringLiteral("Numeric value required");
}

QString minimumValueText(const QString &name, const QString &minimum)
{
    return QStringLiteral("Minimum value of ") + name + QStringLiteral(": ") + minimum;
}

std::optional<QString> checkBoxText(QByteArrayView text, QByteArrayView tag)
{
    // The text must be numeric before the minimum is looked at. A minimum part that is not numeric
    // means no minimum check.
    const auto value = NumberText::numericWhole(text);
    if (!value)
        return numericValueRequiredText();
    const qsizetype bar = tag.indexOf('|');
    if (bar < 0)
        return std::nullopt;
    const auto minimum = NumberText::numericWhole(tag.sliced(bar + 1));
    if (!minimum)
        return std::nullopt;
    // Only absolute values are compared. Example with tag "Qty|5": text "3" fails with "Minimum
    // value of Qty: 5", while text "-7" passes.
    const double m = std::fabs(NumberText::roundHalfEven(*minimum));
    if (!(std::fabs(*value) < m))
        return std::nullopt;
    return minimumValueText(QString::fromLocal8Bit(tag.first(bar)), QString::number(m, 'f', 0));
}

std::optional<BoxFault> firstFailingBox(const QList<QByteArray> &texts,
                                        const QList<ValueFormBox> &boxes)
{
    for (qsizetype k = 0; k < boxes.size(); ++k) {
        // texts.value(k) yields an empty array when there is no k-th text, so that box is checked
        // as empty text.
        if (auto message = checkBoxText(texts.value(k), boxes.at(k).tag))
            return BoxFault{boxes.at(k).index, std::move(*message)};
    }
    return std::nullopt;
}

bool focusWrapsToFirstBox(int index, int shownBoxCount)
{
    // Example: with 3 boxes shown, leaving box 2 wraps to box 0. With 100 shown, leaving box 99
    // wraps through the kMaxInputFields bound.
    return index + 1 >= shownBoxCount || index + 1 >= kMaxInputFields;
}

QList<QByteArray> initialBoxTexts(const QList<TemplateField> &fields,
                                  const QList<ValueFormBox> &boxes)
{
    QList<QByteArray> texts;
    texts.reserve(boxes.size());
    for (const ValueFormBox &box : boxes)
        texts.append(QByteArray::number(fields.at(box.fieldIndex).Default));
    return texts;
}

QList<QByteArray> jobFormTexts(QList<QByteArray> current, const QList<ValueFormBox> &boxes,
                               const QList<TemplateField> &fields, bool keepValues)
{
    if (keepValues)
        return current;
    // Unlike initialBoxTexts, the Default is found through the box's key. So two boxes with one
    // declared name both get the first such field's Default.
    for (qsizetype k = 0; k < boxes.size() && k < current.size(); ++k) {
        if (const TemplateField *field = firstFieldNamed(fields, boxKey(boxes.at(k).tag)))
            current[k] = QByteArray::number(field->Default);
    }
    return current;
}

void storeBoxTexts(QList<TemplateField> &workFields, const QList<ValueFormBox> &boxes,
                   const QList<QByteArray> &texts)
{
    for (qsizetype k = 0; k < boxes.size() && k < texts.size(); ++k) {
        const qsizetype field = boxes.at(k).fieldIndex;
        // A fieldIndex outside workFields stores nothing.
        if (field >= 0 && field < workFields.size())
            workFields[field].Value = texts.at(k);
    }
}
