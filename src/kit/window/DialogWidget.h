// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

#include "kit/window/Dialog.h"

// The Qt window behind a CDialog: turns Qt's events into the dialog's messages.
class DialogWidget : public QDialog {
public:
    explicit DialogWidget(CDialog& owner);

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CDialog& m_owner;
};
