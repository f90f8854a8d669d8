// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <QApplication>
#include <cstdlib>
#include <cstring>

#include "TempFolder.h"
#include "X11Session.h"
#include "kit/window/WinApp.h"

// One QApplication per test process, on a real X server with a window manager of its own;
// where none can be started the tests say why and skip. Listing the tests needs no server.
int main(int argc, char** argv) {
    ChooseUtf8CharacterType();
    ::testing::InitGoogleTest(&argc, argv);
    UsePrivateHome();
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    }
    if (!listing && X11Session::Start()) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        X11Session::StartSessionBus();
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    AfxSetAppName("dorvalex");
    return RUN_ALL_TESTS();
}
