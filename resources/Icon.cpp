/*
 * Paints a 4 x 4 chessboard at four sizes and gathers them in one icon, so that Qt can pick a
 * fitting size instead of scaling one.
 */
#include "resources/Icon.h"

#include <QPainter>
#include <QPixmap>

namespace {

QPixmap drawChessboard(int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const int squares = 4;
    const double margin = side * 0.06;
    // For a side of 32 the margin is 1.92 and a cell 7.04 pixels, hence the fractional rectangles.
    const double cell = (side - 2 * margin) / squares;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(250, 250, 250));
    painter.drawRect(QRectF(margin, margin, cell * squares, cell * squares));
    painter.setBrush(QColor(20, 20, 20));
    for (int i = 0; i < squares; ++i)
        for (int j = 0; j < squares; ++j)
            if ((i + j) % 2 == 0)
                painter.drawRect(QRectF(margin + j * cell, margin + i * cell, cell, cell));
    // The outline grows with the icon but is at least 1 pixel wide: 16 would give 0.5 and gets 1,
    // while 64 gets 2.
    painter.setPen(QPen(QColor(90, 90, 90), std::max(1.0, side / 32.0)));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(margin, margin, cell * squares, cell * squares));
    return pixmap;
}

}  // namespace

QIcon orvelleIcon()
{
    QIcon icon;
    for (int side : {16, 32, 48, 64})
        icon.addPixmap(drawChessboard(side));
    return icon;
}
