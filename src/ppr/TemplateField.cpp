#include "ppr/TemplateField.h"

#include "ppr/NumberText.h"

#include <algorithm>
#include <array>

namespace {

constexpr QByteArrayView kPicturePrefix("PICTURE:");
constexpr qsizetype kMarkerLength = 3;
// X, Y, Default and Minimum follow the name.
constexpr int kNumberCount = 4;

// The four numbers of a declaration's items after the name (the text after its first comma).
std::array<qint16, kNumberCount> parseNumbers(QByteArrayView items)
{
    std::array<qint16, kNumberCount> numbers{};
    QByteArrayView rest = items;
    for (int k = 0; k < kNumberCount; ++k) {
        const qsizetype comma = rest.indexOf(',');
        const bool last = k == kNumberCount - 1;
        if (last) {
            // Minimum: the leading number of everything after the fourth comma, so items after
            // a further comma are ignored.
            numbers[k] = NumberText::roundToInt16(NumberText::leadingNumber(rest));
            break;
        }
        if (comma < 0) {
            // The item that ends the list counts only when it is numeric as a whole.
            const auto whole = NumberText::numericWhole(rest);
            numbers[k] = whole ? NumberText::roundToInt16(*whole) : 0;
            break;
        }
        numbers[k] = NumberText::roundToInt16(NumberText::leadingNumber(rest.first(comma)));
        rest = rest.sliced(comma + 1);
    }
    return numbers;
}

} // namespace

bool TemplateField::isPicture() const
{
    return Name.size() >= kPicturePrefix.size() &&
           qstrnicmp(Name.constData(), kPicturePrefix.data(), kPicturePrefix.size()) == 0;
}

QByteArray TemplateField::pictureFileName() const
{
    return Name.mid(kPicturePrefix.size());
}

std::optional<TemplateField> parseFieldLine(QByteArrayView line, qsizetype lineIndex)
{
    const qsizetype open = line.indexOf(QByteArrayView(kFieldMarker)); // 0-based
    if (open < 0)
        return std::nullopt;
    const QByteArrayView after = line.sliced(open + kMarkerLength);
    const qsizetype close = after.lastIndexOf(QByteArrayView(kFieldMarker)); // 0-based in after
    if (close < 0)
        return std::nullopt;
    const QByteArrayView declaration = after.first(close);

    TemplateField field;
    const qsizetype comma = declaration.indexOf(',');
    if (comma < 0) {
        field.Name = declaration.toByteArray();
    } else {
        field.Name = declaration.first(comma).toByteArray();
        const auto numbers = parseNumbers(declaration.sliced(comma + 1));
        field.X = numbers[0];
        field.Y = numbers[1];
        field.Default = numbers[2];
        field.Minimum = numbers[3];
    }
    field.LineIndex = lineIndex;
    // P1 and P2 of the description are 1-based: StartPos = P1, EndPos = P1 + P2 + 4.
    field.StartPos = open + 1;
    field.EndPos = (open + 1) + (close + 1) + 4;
    return field;
}

QList<TemplateField> ParseFields(const QList<QByteArray> &templateLines)
{
    QList<TemplateField> fields;
    for (qsizetype i = 0; i + 1 < templateLines.size(); ++i) {
        if (auto field = parseFieldLine(templateLines.at(i), i))
            fields.append(std::move(*field));
    }
    return fields;
}

qsizetype inputFieldCount(const QList<TemplateField> &fields)
{
    return std::count_if(fields.cbegin(), fields.cend(),
                         [](const TemplateField &f) { return !f.isPicture(); });
}
