// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QEvent>

#include "kit/threads/WindowMessages.h"

// A registered message on its way to a dialog: a Qt event whose type is the message's id.
class RegisteredMessageEvent : public QEvent {
public:
    RegisteredMessageEvent(UINT msg, WPARAM wParam, LPARAM lParam)
        : QEvent(static_cast<QEvent::Type>(msg)), m_wParam(wParam), m_lParam(lParam) {}
    WPARAM m_wParam;
    LPARAM m_lParam;
};
