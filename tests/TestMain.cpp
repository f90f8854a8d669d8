// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "TempFolder.h"
#include "kit/text/MultiByte.h"

int main(int argc, char** argv) {
    mb::InitLocale();
    ::testing::InitGoogleTest(&argc, argv);
    // Must come before the tests run, so that programs they start inherit the private folders.
    UsePrivateHome();
    return RUN_ALL_TESTS();
}
