// SPDX-License-Identifier: GPL-3.0-or-later
#include "res/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {

void Arrow(QPainter& p, const QPainterPath& shaft, QPointF tip, QPointF back, const QColor& color,
           qreal width) {
    p.setPen(QPen(color.darker(140), width + 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shaft);
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(shaft);
    // Arrowhead: a triangle at `tip`, its base across the direction from `back`.
    const QPointF dir = tip - back;
    const qreal len = std::hypot(dir.x(), dir.y());
    const QPointF u = dir / len;
    const QPointF n(-u.y(), u.x());
    const qreal head = width * 2.2;
    QPolygonF triangle;
    triangle << tip + u * head * 0.6 << tip - u * head * 0.7 + n * head
             << tip - u * head * 0.7 - n * head;
    p.setPen(QPen(color.darker(140), 1.0));
    p.setBrush(color);
    p.drawPolygon(triangle);
}

}  // namespace

QImage PaintAppIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 48.0, size / 48.0);
    DrawAppIcon(p);
    return image;
}

void DrawAppIcon(QPainter& p) {
    // Sheets of paper standing in the tray.
    const QColor paperEdge(120, 130, 145);
    for (int i = 0; i < 3; ++i) {
        p.save();
        p.translate(17 + i * 5, 7 + i * 2);
        p.rotate(-8 + i * 7);
        p.setPen(QPen(paperEdge, 1.0));
        p.setBrush(QColor(255, 255, 255));
        p.drawRect(QRectF(0, 0, 17, 22));
        p.setPen(QPen(QColor(175, 185, 200), 1.0));
        for (int line = 0; line < 4; ++line) {
            p.drawLine(QPointF(3, 5 + line * 4), QPointF(14, 5 + line * 4));
        }
        p.restore();
    }

    // The open tray: back rim, then the front wall over the sheets.
    p.setPen(QPen(QColor(20, 60, 140), 1.2));
    p.setBrush(QColor(40, 95, 200));
    QPolygonF back;
    back << QPointF(4, 24) << QPointF(44, 24) << QPointF(41, 28) << QPointF(7, 28);
    p.drawPolygon(back);
    QLinearGradient front(0, 26, 0, 44);
    front.setColorAt(0, QColor(70, 135, 235));
    front.setColorAt(1, QColor(30, 80, 180));
    p.setBrush(front);
    QPolygonF wall;
    wall << QPointF(5, 27) << QPointF(43, 27) << QPointF(39, 44) << QPointF(9, 44);
    p.drawPolygon(wall);

    // Green arrow curving up and to the right, in front of the tray.
    QPainterPath green(QPointF(9, 40));
    green.cubicTo(QPointF(12, 26), QPointF(20, 18), QPointF(31, 16));
    Arrow(p, green, QPointF(33, 15.6), QPointF(27, 16.8), QColor(40, 170, 60), 3.4);

    // Orange arrow pointing down and to the left, at the lower right corner.
    QPainterPath orange(QPointF(46, 31));
    orange.lineTo(QPointF(39.5, 39.5));
    Arrow(p, orange, QPointF(38.5, 41), QPointF(46, 31), QColor(245, 140, 20), 3.2);
}

QIcon LoadAppIcon() {
    QIcon icon;
    for (int size : kAppIconSizes) {
        icon.addPixmap(QPixmap::fromImage(PaintAppIcon(size)));
    }
    return icon;
}
