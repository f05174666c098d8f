/*
 * Computes, in whole twips, where the value form's generated labels, boxes and pictures go and how
 * the form is sized and placed. planValueForm walks the fields in template order: each PICTURE
 * field becomes a picture rectangle and each input field a label and a box. The plan's
 * shownControls then feed LayoutValueForm, which derives the drawing area, the Close button and
 * the outer form rectangle. Every derived length passes once through divideRounded.
 */
#include "ppr/ValueFormLayout.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// Millimetres to twips: 1440 twips per inch over 25.4 mm per inch, as 7200 / 127.
constexpr qint64 kTwipsPerMmNumerator = 7200;
constexpr qint64 kTwipsPerMmDenominator = 127;

} // namespace

qint64 divideRounded(qint64 a, qint64 b)
{
    // C++ division truncates toward zero, so this step corrects q to the floor and brings r into
    // 0..b-1 before rounding. Example: -7 / 2 gives q -3, r -1, corrected to q -4, r 1. That half
    // stays at the even -4, while 7 / 2 rounds up to 4.
    qint64 q = a / b;
    qint64 r = a % b;
    if (r < 0) { // floor division
        r += b;
        --q;
    }
    if (2 * r > b || (2 * r == b && (q % 2) != 0))
        ++q;
    return q;
}

int mmToTwips(int mm)
{
    // Example: 10 mm is 72000 / 127, which is q 566 with r 118; 2r is above 127, so the result is
    // 567 twips.
    return int(divideRounded(qint64(mm) * kTwipsPerMmNumerator, kTwipsPerMmDenominator));
}

Twips::Rect AddFieldLabel(const TemplateField &field, int nameWidth, int H)
{
    return {mmToTwips(field.X), mmToTwips(field.Y), nameWidth, H};
}

Twips::Rect AddFieldBox(const TemplateField &field, int nameWidth, int H, int W10)
{
    const int labelTop = mmToTwips(field.Y);
    // Example: name width 1000, W10 1200, H 240. The box starts 100 twips left of the label and
    // 288 below its top, and is 312 high.
    return {mmToTwips(field.X) + int(divideRounded(qint64(nameWidth) - W10, 2)),
            labelTop + int(divideRounded(6 * qint64(H), 5)), W10,
            int(divideRounded(13 * qint64(H), 10))};
}

std::optional<Twips::Rect> AddPicture(const TemplateField &field)
{
    const int left = mmToTwips(field.X);
    const int top = mmToTwips(field.Y);
    // Here Default and Minimum serve as the right and bottom edges in millimetres.
    const int width = mmToTwips(field.Default) - left;
    const int height = mmToTwips(field.Minimum) - top;
    if (width <= 0 || height <= 0)
        return std::nullopt;
    return Twips::Rect{left, top, width, height};
}

QString picturePath(const ProgramFolder &folder, const TemplateField &field)
{
    QString name = QFile::decodeName(field.pictureFileName());
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(folder.home() + QLatin1Char('/') + name);
}

QList<Twips::Rect> ValueFormPlan::shownControls() const
{
    QList<Twips::Rect> rects;
    for (const Input &input : inputs)
        rects << input.labelRect << input.boxRect;
    for (const Picture &picture : pictures)
        rects << picture.rect;
    return rects;
}

ValueFormPlan planValueForm(const QList<TemplateField> &fields, const ProgramFolder &folder,
                            const FontMeasures &measures)
{
    ValueFormPlan plan;
    const QList<ValueFormBox> boxes = valueFormBoxes(fields);
    const QList<QByteArray> texts = initialBoxTexts(fields, boxes);
    qsizetype nextBox = 0;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const TemplateField &field = fields.at(i);
        if (field.isPicture()) {
            const QString path = picturePath(folder, field);
            const auto rect = AddPicture(field);
            if (rect && QFileInfo(path).isFile())
                plan.pictures.append({i, path, *rect, field.Name});
            continue;
        }
        // nextBox counts input fields only, so box k and text k stay in step with valueFormBoxes
        // while pictures are skipped.
        const qsizetype k = nextBox++;
        const QString caption = QString::fromLocal8Bit(field.Name);
        // Without a width measure, the label width is 0.
        const int nameWidth = measures.width ? measures.width(caption) : 0;
        plan.inputs.append({boxes.at(k), caption, AddFieldLabel(field, nameWidth, measures.H),
                            AddFieldBox(field, nameWidth, measures.H, measures.W10), texts.at(k)});
    }
    return plan;
}

ValueFormGeometry LayoutValueForm(const QList<Twips::Rect> &shownControls, int frameExtraWidth,
                                  int frameExtraHeight, int areaLeft, int areaTop, int screenWidth,
                                  int screenHeight)
{
    int right = 0;
    int bottom = 0;
    int minLeft = 0;
    int minTop = 0;
    // The first control seeds the extremes, so negative coordinates are kept. With no controls,
    // the area is 0 by 0.
    for (qsizetype i = 0; i < shownControls.size(); ++i) {
        const Twips::Rect &c = shownControls.at(i);
        right = i == 0 ? c.left + c.width : std::max(right, c.left + c.width);
        bottom = i == 0 ? c.top + c.height : std::max(bottom, c.top + c.height);
        minLeft = i == 0 ? c.left : std::min(minLeft, c.left);
        minTop = i == 0 ? c.top : std::min(minTop, c.top);
    }
    ValueFormGeometry g;
    // Example: a smallest left of 100 and a furthest right edge of 2000 give width 2100, which
    // leaves a right margin of 100.
    g.area = {areaLeft, areaTop, right + minLeft, bottom + minTop};
    g.close = {g.area.left + g.area.width - ValueFormDesign::kCloseWidth,
               g.area.top + g.area.height, ValueFormDesign::kCloseWidth,
               ValueFormDesign::kCloseHeight};
    const int width = g.area.width + frameExtraWidth;
    const int height = g.area.height + frameExtraHeight;
    const int top = int(divideRounded(qint64(screenHeight) - height, 2));
    // Example: screen width 20000 and form width 4000 leave 16000 free, so 14000 lies left of the
    // form.
    const int left = int(divideRounded((qint64(screenWidth) - width) * 7, 8));
    g.form = {std::max(left, 0), std::max(top, 0), width, height};
    return g;
}
