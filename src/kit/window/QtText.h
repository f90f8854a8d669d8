// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "kit/text/CString.h"

// Texts cross between the program (bytes in the locale's encoding) and Qt (UTF-16) here only.
inline QString ToQString(const CString& text) {
    return QString::fromLocal8Bit(text.str());
}
inline CString FromQString(const QString& text) {
    return CString(text.toLocal8Bit().toStdString());
}
