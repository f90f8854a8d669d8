// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <cstring>

#include "app/DORVALEXApp.h"
#include "kit/window/WinApp.h"

// Answers --help and --version on stdout with status 0 without entering AfxWinMain, and passes the
// other command lines on to it. The three options count only as the sole argument, so "--help x"
// goes through as ordinary arguments. For --history the flag on theApp must be set before
// AfxWinMain starts, because InitInstance reads it there; the count passed is 1, which hides the
// option from the argument list. DORVALEX_VERSION has to be a string literal.
int main(int argc, char** argv) {
    // Exactly these single arguments are answered as every Linux program answers them; any
    // other argument keeps its meaning (a folder to sort, "COPY").
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(
            "Usage: dorvalex [FOLDER [COPY]]\n"
            "       dorvalex --history\n"
            "\n"
            "Without arguments, opens the DORVALEX window: a table of rules that pair extension\n"
            "lists such as PDF,DOC,XLS with destination folders, kept in CONFIG.TQ in the\n"
            "current folder.\n"
            "With a FOLDER, sorts it at once and closes (batch mode); COPY keeps the originals.\n"
            "With --history, opens the history of runs alone: what each run did with each\n"
            "file, a search by name, and undo.\n"
            "Without a display, a batch run goes offscreen: boxes go to stderr. The exit status\n"
            "is 1 when any box reported an error, with or without a display.\n"
            "\n"
            "See also dorvalex-cli(1), the same sort without a window.\n",
            stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("dorvalex " DORVALEX_VERSION);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--history") == 0) {
        theApp.m_bHistoryOnly = true;
        return AfxWinMain(1, argv);
    }
    return AfxWinMain(argc, argv);
}
