#include "files/RowEstimate.h"

#include <cmath>

namespace {

constexpr double kPointsPerInch = 72.0;
// A height computed back from whole pixels may come out a hair too large; without the hair of
// tolerance the first pixel of a row would count for the row above.
constexpr double kTolerance = 1e-9;

} // namespace

namespace RowEstimate {

double rowHeight(double fontPoints, double dpiY, double factor)
{
    return fontPoints * dpiY / kPointsPerInch * factor;
}

double fontPointsFor(int pixels, double dpiY, double factor)
{
    return pixels / factor * kPointsPerInch / dpiY;
}

int rowUnderPointer(int y, double rowHeight, int firstVisibleRow)
{
    if (!(rowHeight > 0))
        return -1;
    return static_cast<int>(std::floor(y / rowHeight + kTolerance)) + firstVisibleRow;
}

} // namespace RowEstimate
