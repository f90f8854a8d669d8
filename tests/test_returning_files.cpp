// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <chrono>

#include "TempFolder.h"
#include "watch/ReturningFiles.h"

using namespace std::chrono_literals;

// Two watches passing a file to and fro: the pause grows with each return and is not undone
// by the empty run that the watch's own move causes; it halves only after a long quiet time.
TEST(ReturningFilesTest, ThePauseShrinksOnlyAfterAQuietTime) {
    TempFolder dir;
    WriteFile(dir / "a.pdf", "x");
    const CString target = (dir / "a.pdf").c_str();
    CReturningFiles returning;
    const auto start = CReturningFiles::Clock::now();
    struct Run {
        std::chrono::milliseconds at;  // when the run ends, from the start
        bool returned;                 // the file moved in it came back
        int pauseMs;                   // the pause after it
    } runs[] = {
        {0ms, false, 0},        // first move
        {100ms, true, 1000},    // moved again: it came back
        {1200ms, false, 1000},  // the own move's wake-up, a pause later
        {2500ms, true, 2000},   // back again
        {4600ms, false, 2000},  // quiet for one pause only
        {6600ms, false, 1000},  // quiet for twice the pause: halved
        {7500ms, false, 1000},  // the next halving needs its own quiet time
        {8700ms, false, 0},     // quiet for twice a second: over
        {9000ms, false, 0},
    };
    for (const Run& run : runs) {
        if (!run.returned) {
            WriteFile(dir / "a.pdf", "another file " + std::to_string(run.at.count()));
        }
        returning.Moved(target);
        CString warning;
        EXPECT_EQ(returning.EndRun(warning, start + run.at), run.pauseMs) << run.at.count();
        EXPECT_EQ(warning.IsEmpty(), !run.returned) << run.at.count();
        EXPECT_EQ(returning.Pause(), run.pauseMs);
    }
}
