/*
 * Paints the program's pictures with QPainter in a fixed 100 x 75 unit box. One routine draws the
 * layers in order, each over the one before: background, optional faint program text, spindle
 * head, holder, end mill, part, dashed path, glow and chips. splashPicture stretches the box over
 * the requested size, so a size that is not 4:3 distorts the picture. programIcon crops a 48-unit
 * square around the cutting zone into six square pixmaps with rounded corners.
 */
#include "app/Artwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

// Colours of the pictures.
const QColor kNight(14, 26, 44);
const QColor kDusk(34, 58, 88);
const QColor kSteelLight(214, 222, 230);
const QColor kSteelDark(92, 104, 118);
const QColor kAluminium(168, 178, 186);
const QColor kToolpath(255, 170, 40);
// Alpha 70 of 255 keeps the program text faint under the machine drawn over it.
const QColor kCode(120, 170, 220, 70);

// Draws the whole motif into a 100 x 75 unit box: spindle head, holder, end mill, part.
void drawMachining(QPainter &p, bool withCode)
{
    // Background: a dark workshop gradient.
    QLinearGradient sky(0, 0, 0, 75);
    sky.setColorAt(0, kDusk);
    sky.setColorAt(1, kNight);
    p.fillRect(QRectF(0, 0, 100, 75), sky);

    if (withCode) {
        QFont mono(QStringLiteral("DejaVu Sans Mono"));
        // The size is in box units, so it scales with the picture: a 600 x 450 splash scales by 6,
        // giving 18-pixel text.
        mono.setPixelSize(3);
        p.setFont(mono);
        p.setPen(kCode);
        const char *lines[] = {"%",
                               "O1000",
                               "N10 G90 G54",
                               "N20 T4 M06",
                               "N30 S2400 M03",
                               "N40 G00 X0 Y0",
                               "N50 G43 H4 Z5",
                               "N60 G01 Z-2 F300",
                               "N70 X40",
                               "N80 Y20",
                               "N90 X0",
                               "N100 M30"};
        // Baselines start at 18 and step by 4, so the twelfth line sits at 18 + 11 * 4 = 62, still
        // inside the 75-unit height.
        qreal y = 18;
        for (const char *line : lines) {
            p.drawText(QPointF(4, y), QString::fromLatin1(line));
            y += 4;
        }
    }

    // Spindle head: a housing coming down from the top.
    QLinearGradient metal(50, 0, 78, 0);
    metal.setColorAt(0, kSteelDark);
    metal.setColorAt(0.35, kSteelLight);
    metal.setColorAt(1, kSteelDark);
    p.setPen(QPen(QColor(40, 48, 58), 0.4));
    p.setBrush(metal);
    // The housing starts at y -1 so its top edge falls outside the box and it seems to come down
    // from above.
    p.drawRect(QRectF(50, -1, 28, 17));
    p.drawRect(QRectF(54, 16, 20, 5));

    // Tool holder: a taper and a collar.
    QPainterPath taper;
    taper.moveTo(55, 21);
    taper.lineTo(73, 21);
    taper.lineTo(67.5, 29);
    taper.lineTo(60.5, 29);
    taper.closeSubpath();
    p.drawPath(taper);
    p.drawRect(QRectF(60.5, 29, 7, 5));

    // End mill with its flutes.
    QLinearGradient carbide(61, 0, 67, 0);
    carbide.setColorAt(0, QColor(70, 76, 84));
    carbide.setColorAt(0.5, QColor(235, 238, 240));
    carbide.setColorAt(1, QColor(70, 76, 84));
    p.setBrush(carbide);
    p.drawRect(QRectF(61.5, 34, 5, 16));
    p.setPen(QPen(QColor(60, 66, 74), 0.5));
    // Five flutes, at y 36, 39, 42, 45 and 48, each a line rising 2 units across the cutter's
    // 5-unit width.
    for (qreal y = 36; y < 50; y += 3)
        p.drawLine(QPointF(61.5, y + 2), QPointF(66.5, y));

    // The part: an aluminium block with a pocket being cut.
    QLinearGradient block(0, 50, 0, 70);
    block.setColorAt(0, kAluminium.lighter(115));
    block.setColorAt(1, kAluminium.darker(140));
    p.setPen(QPen(QColor(50, 56, 62), 0.4));
    p.setBrush(block);
    QPainterPath part;
    part.moveTo(30, 55);
    part.lineTo(88, 55);
    part.lineTo(94, 51);
    part.lineTo(94, 63);
    part.lineTo(88, 67);
    part.lineTo(30, 67);
    part.closeSubpath();
    p.drawPath(part);
    p.drawLine(QPointF(30, 55), QPointF(36, 51));
    p.drawLine(QPointF(36, 51), QPointF(94, 51));
    p.drawLine(QPointF(88, 55), QPointF(88, 67));
    p.setBrush(QColor(120, 128, 136));
    p.drawRoundedRect(QRectF(46, 52, 28, 2.4), 1, 1);

    // The programmed path, dashed, and a glow where the tool cuts.
    QPen path(kToolpath, 0.5, Qt::DashLine);
    p.setPen(path);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(42, 52.6, 36, 1.2));
    QRadialGradient glow(QPointF(64, 51), 5);
    glow.setColorAt(0, QColor(255, 200, 80, 200));
    glow.setColorAt(1, QColor(255, 160, 40, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    // The glow is centred at y 51, just under the end mill's tip at y 50, where it meets the
    // part's top face.
    p.drawEllipse(QPointF(64, 51), 5, 3);

    // Chips flying off.
    p.setPen(QPen(QColor(255, 190, 90), 0.5));
    p.drawLine(QPointF(69, 49), QPointF(72, 47.5));
    p.drawLine(QPointF(70, 51), QPointF(74, 50.5));
    p.drawLine(QPointF(58, 49.5), QPointF(55, 47.5));
}

} // namespace

namespace Artwork {

QPixmap splashPicture(const QSize &size)
{
    // The pixmap is not filled first because the background fills the whole box, which the scale
    // maps onto the whole pixmap.
    QPixmap picture(size);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size.width() / 100.0, size.height() / 75.0);
    drawMachining(p, true);
    return picture;
}

QIcon programIcon()
{
    QIcon icon;
    for (int side : {16, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(side, side);
        // Transparent, so the corners outside the rounded clip stay clear.
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        // The corner radius is a sixth of the side, for example 8 pixels on a 48-pixel icon.
        clip.addRoundedRect(QRectF(0, 0, side, side), side / 6.0, side / 6.0);
        p.setClipPath(clip);
        // The icon shows the cutting zone of the splash picture, square.
        p.scale(side / 48.0, side / 48.0);
        // After scaling by side / 48, this shift shows box units 38 to 86 across and 14 to 62
        // down: holder, cutter, glow and pocket.
        p.translate(-38, -14);
        drawMachining(p, false);
        // The painter must finish before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace Artwork
