// Writes the program's icon as PNG files for the desktop's icon theme: make_icons OUT_FOLDER
// gives OUT_FOLDER/16x16/apps/dorvalex.png and the same for 24, 32 and 48.
#include <QDir>
#include <QGuiApplication>
#include <cstdio>

#include "res/AppIcon.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons OUT_FOLDER\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    for (int size : {16, 24, 32, 48}) {
        const QString folder = QString("%1/%2x%2/apps").arg(argv[1]).arg(size);
        if (!QDir().mkpath(folder) || !PaintAppIcon(size).save(folder + "/dorvalex.png")) {
            std::fprintf(stderr, "cannot write the %d px icon\n", size);
            return 1;
        }
    }
    return 0;
}
