#pragma once

#include "core/ProgramFolder.h"
#include "core/Twips.h"
#include "ppr/TemplateField.h"
#include "ppr/ValueFormBoxes.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The geometry of the value form `PPR`, in twips, without widgets: where the generated labels,
// boxes and pictures go, and how the form is then sized and placed. The window measures the
// drawing area's font and the frame it gets from the window system, and converts twips to
// pixels once (Twips::toPixels).
//
// Every computed length is rounded once to a whole twip, halves to the even neighbour, with
// exact integer arithmetic: millimetres to twips is mm × 1440 / 25.4 = mm × 7200 / 127 (never a
// half, 127 being odd), 1.2 × H is 6H / 5, 1.3 × H is 13H / 10, and (W(Name) − W10) / 2.
// Pure functions; any thread.

namespace ValueFormDesign {
// The Close button's design size, under the drawing area at its right edge.
inline constexpr int kCloseWidth = 615;
inline constexpr int kCloseHeight = 255;
} // namespace ValueFormDesign

// a / b rounded to the nearest whole number, halves to the even neighbour; b > 0.
qint64 divideRounded(qint64 a, qint64 b);

// Millimetres to twips.
int mmToTwips(int mm);

// The font measures of the drawing area, in twips: H the height of "|", W10 the width of
// "1234567890", and the width of a field name as shown.
struct FontMeasures
{
    int H = 0;
    int W10 = 0;
    std::function<int(const QString &text)> width;
};

// `AddFieldLabel`: left X mm, top Y mm, width W(Name), height H.
Twips::Rect AddFieldLabel(const TemplateField &field, int nameWidth, int H);
// `AddFieldBox`: top Y mm + 1.2 × H, width W10, left X mm + (W(Name) − W10) / 2 (centred under
// the label's text), height 1.3 × H.
Twips::Rect AddFieldBox(const TemplateField &field, int nameWidth, int H, int W10);
// `AddPicture`: left X mm, top Y mm, width Default mm minus the left, height Minimum mm minus
// the top. Nothing when the right edge does not lie beyond the left one or the bottom edge
// beyond the top one: such a picture is left out, as a missing file is.
std::optional<Twips::Rect> AddPicture(const TemplateField &field);

// A PICTURE field's file: the program's folder and the name after "PICTURE:" (a "\" in it
// separates folders, as it did where the templates come from).
QString picturePath(const ProgramFolder &folder, const TemplateField &field);

// What the start of PPR mode builds on the form, in template order.
struct ValueFormPlan
{
    struct Picture
    {
        qsizetype fieldIndex;
        QString path;
        Twips::Rect rect;
        QByteArray tag; // Name
    };
    struct Input
    {
        ValueFormBox box;
        QString caption; // Name, decoded with the locale's encoding
        Twips::Rect labelRect;
        Twips::Rect boxRect;
        QByteArray text; // Default in decimal
    };
    QList<Picture> pictures; // only those whose file exists and whose rectangle is not empty
    QList<Input> inputs;     // box k at index k

    // The rectangles of every shown generated control: labels, boxes, pictures.
    QList<Twips::Rect> shownControls() const;
};

// Plans the form for fields: `AddPicture` for a PICTURE field whose file exists, else
// `AddFieldLabel` and `AddFieldBox`.
ValueFormPlan planValueForm(const QList<TemplateField> &fields, const ProgramFolder &folder,
                            const FontMeasures &measures);

// What `LayoutValueForm` gives.
struct ValueFormGeometry
{
    Twips::Rect area;  // the drawing area `Bground`
    Twips::Rect close; // the `Close` button
    Twips::Rect form;  // the form's outer rectangle on the screen
};

// `LayoutValueForm`: the drawing area sized so that its right and bottom margins equal the
// smallest left and top of the shown controls; Close right under it, flush with its right edge;
// the form's outer size is the area's plus frameExtra (outer size minus drawing-area size,
// measured before resizing); the form vertically centred on the screen with seven eighths of
// the free width to its left. A form larger than the screen is placed at 0 on that axis, so its
// title bar stays reachable.
ValueFormGeometry LayoutValueForm(const QList<Twips::Rect> &shownControls, int frameExtraWidth,
                                  int frameExtraHeight, int areaLeft, int areaTop, int screenWidth,
                                  int screenHeight);
