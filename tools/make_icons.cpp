// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the program's icon for the desktop's icon theme: make_icons OUT_FOLDER NAME gives
// OUT_FOLDER/SIZExSIZE/apps/NAME.png for every size and OUT_FOLDER/scalable/apps/NAME.svg, all
// drawn by the one painting routine of the icon.
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgGenerator>
#include <cstdio>

#include "res/AppIcon.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_icons OUT_FOLDER NAME\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int size : kAppIconSizes) {
        const QString folder = QString("%1/%2x%2/apps").arg(argv[1]).arg(size);
        if (!QDir().mkpath(folder) || !PaintAppIcon(size).save(folder + "/" + name + ".png")) {
            std::fprintf(stderr, "cannot write the %d px icon\n", size);
            return 1;
        }
    }
    const QString folder = QString("%1/scalable/apps").arg(argv[1]);
    QSvgGenerator svg;
    svg.setFileName(folder + "/" + name + ".svg");
    svg.setSize(QSize(48, 48));
    svg.setViewBox(QRect(0, 0, 48, 48));
    svg.setTitle("DORVALEX");
    svg.setDescription("A tray of documents with arrows: files sorted into folders");
    if (!QDir().mkpath(folder)) {
        return 1;
    }
    QPainter painter;
    if (!painter.begin(&svg)) {
        std::fprintf(stderr, "cannot write the scalable icon\n");
        return 1;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    DrawAppIcon(painter);
    painter.end();
    return 0;
}
