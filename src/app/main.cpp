// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <cstring>

#include "kit/window/WinApp.h"

int main(int argc, char** argv) {
    // Exactly these single arguments are answered as every Linux program answers them; any
    // other argument keeps its meaning (a folder to sort, "COPY").
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(
            "Usage: dorvalex [FOLDER [COPY]]\n"
            "\n"
            "Without arguments, opens the DORVALEX window: a table of rules that pair extension\n"
            "lists such as PDF,DOC,XLS with destination folders, kept in CONFIG.TQ in the\n"
            "current folder.\n"
            "With a FOLDER, sorts it at once and closes (batch mode); COPY keeps the originals.\n"
            "Without a display, a batch run goes offscreen: boxes go to stderr, and the exit\n"
            "status is 1 when any reported an error.\n"
            "\n"
            "See also dorvalex-cli(1), the same sort without a window.\n",
            stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("dorvalex " DORVALEX_VERSION);
        return 0;
    }
    return AfxWinMain(argc, argv);
}
