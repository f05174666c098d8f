#pragma once

#include <QtGlobal>

// Window geometry is designed in twips (1440 to the inch). Every conversion to pixels goes
// through here: at 96 dots per inch, 15 twips are one pixel.
namespace Twips {

inline constexpr int kPerInch = 1440;

inline int toPixels(qreal twips, qreal dotsPerInch)
{
    return qRound(twips * dotsPerInch / kPerInch);
}

// A design rectangle: left, top, width and height in twips.
struct Rect
{
    int left;
    int top;
    int width;
    int height;
};

} // namespace Twips
