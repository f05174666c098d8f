#pragma once

// Which row of the folder list or the file list lies under the pointer. There is no hit test:
// the row is estimated from the list's font, with one fixed factor per list, and the lists draw
// their rows at that height so that the estimate is what the operator sees. Stateless.
namespace RowEstimate {

// Row height = font size converted from points to pixels at the screen's vertical resolution,
// times the list's factor.
inline constexpr double kFileListFactor = 1.18;
inline constexpr double kFolderListFactor = 1.36;

// The estimated row height in pixels of a list whose font is fontPoints tall.
double rowHeight(double fontPoints, double dpiY, double factor);

// The font size in points whose estimated row height is exactly pixels.
double fontPointsFor(int pixels, double dpiY, double factor);

// RowUnderPointer: y is the pointer's distance in pixels from the top of the list's inner area,
// firstVisibleRow the number of the row shown at the top (0 when not scrolled). The result may
// lie beyond the last row; the caller compares it with the row count. -1 when the height is not
// positive.
int rowUnderPointer(int y, double rowHeight, int firstVisibleRow);

} // namespace RowEstimate
