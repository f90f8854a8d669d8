// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <QApplication>
#include <cstdlib>

#include "TempFolder.h"
#include "kit/text/MultiByte.h"
#include "kit/window/WinApp.h"

// One QApplication per test process; the tests run headless (QT_QPA_PLATFORM=offscreen).
int main(int argc, char** argv) {
    mb::InitLocale();
    ::testing::InitGoogleTest(&argc, argv);
    UsePrivateHome();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // also when ctest lists the tests
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    AfxSetAppName("dorvalex");
    return RUN_ALL_TESTS();
}
