#pragma once

#include <QIcon>
#include <QImage>

// Icon 128: a blue open tray holding white sheets, a green arrow curving up and to the right in
// front of it, an orange arrow pointing down and to the left at its lower right corner.
QImage PaintAppIcon(int size);
// The icon at 16, 24, 32 and 48 pixels.
QIcon LoadAppIcon();
