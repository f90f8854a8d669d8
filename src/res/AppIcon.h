// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QImage>

#include <array>

class QPainter;

// The sizes the icon is drawn in for the desktop's icon theme (and the window).
inline constexpr std::array<int, 8> kAppIconSizes = {16, 22, 24, 32, 48, 64, 128, 256};

// Icon 128: a blue open tray holding white sheets, a green arrow curving up and to the right in
// front of it, an orange arrow pointing down and to the left at its lower right corner. Drawn
// on `p` in a 48 x 48 square: the one source of every size and of the scalable icon.
void DrawAppIcon(QPainter& p);
QImage PaintAppIcon(int size);
// The icon in every size.
QIcon LoadAppIcon();
