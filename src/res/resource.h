// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Identifiers of the dialog template, its controls, the icon and the timers.
constexpr int IDD_MAIN = 102;

constexpr int IDC_BROWSE_SOURCE = 1000;
constexpr int IDC_SOURCE_FOLDER = 1001;
constexpr int IDC_KEEP_ORIGINALS = 1002;
constexpr int IDC_EXECUTE = 1003;
constexpr int IDC_EXTENSIONS = 1004;
constexpr int IDC_BROWSE_DEST = 1005;
constexpr int IDC_DEST_FOLDER = 1006;
constexpr int IDC_ADD_RULE = 1007;
constexpr int IDC_REMOVE_RULE = 1008;
constexpr int IDC_RULES_LIST = 1009;
constexpr int IDC_STATUS = 1010;
constexpr int IDC_WATCH = 1011;
constexpr int IDC_STATIC = -1;

constexpr unsigned IDT_BATCH_RUN = 101;
// The pause between a folder-change notification and its sort run.
constexpr unsigned IDT_WATCH_RUN = 102;
// The status line's look at how far a run or an undo on its thread is.
constexpr unsigned IDT_PROGRESS = 103;
