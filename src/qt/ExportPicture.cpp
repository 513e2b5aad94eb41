/*
 * Paints a small scene in code, with antialiasing on a transparent image, and returns it as a
 * pixmap.
 */
#include "ExportPicture.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

QPixmap exportPicture(int width)
{
    const int height = width / 2;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Positions and sizes are in 64ths of the width, so the picture scales as a whole; at width
    // 128 a unit is 2 pixels.
    const qreal unit = width / 64.0;

    // A card with a few bars of a piano roll.
    QPainterPath card;
    card.addRoundedRect(QRectF(unit, unit, width - 2 * unit, height - 2 * unit), 3 * unit, 3 * unit);
    painter.fillPath(card, QColor(0x2b, 0x2f, 0x3a));
    painter.setPen(QPen(QColor(0x5a, 0x63, 0x78), unit / 2));
    painter.drawPath(card);

    // Start, row and length in units: at width 128, {4, 6, 12} becomes a bar at x 8, y 20, 24 wide
    // and 5 high.
    static const int notes[][3] = {{4, 6, 12},  {12, 10, 8}, {22, 4, 14}, {24, 14, 6},
                                   {38, 8, 10}, {44, 12, 8}, {50, 5, 9}};
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xf0, 0x9a, 0x3e));
    for (const auto& n : notes)
        painter.drawRoundedRect(QRectF(n[0] * unit, (n[1] + 4) * unit, n[2] * unit, 2.5 * unit), unit, unit);
    painter.end();
    return QPixmap::fromImage(image);
}
