// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/CopiedOriginals.h"
#include "kit/text/CString.h"
#include "kit/threads/Event.h"
#include "kit/threads/WindowMessages.h"
#include "ui/DORVALEXDlg.h"
#include "watch/FolderWatchOwner.h"

// One watch of the dialog: its folder and keep flag, its thread, and what its runs did.
struct CDORVALEXDlg::Watch {
    int id = 0;
    CString strFolder;
    BOOL bKeep = FALSE;
    CEvent evStop;  // before the owner: its threads wait on it
    std::unique_ptr<CFolderWatchOwner> owner;
    std::vector<std::int64_t> runs;  // its recorded runs that changed files, oldest first
    // What its copying runs copied, so that an unchanged original is not read again at each
    // change; shared with a run in progress, which may outlive the watch.
    std::shared_ptr<CCopiedOriginals> copied = std::make_shared<CCopiedOriginals>();
    CString strLast;               // what its last run did, for the status line
    bool bModeUnkeptSaid = false;  // files without their permission bits were said
};

// What the watch threads posted, with the watch each came from: the messages themselves carry
// only what the window's message map has always taken.
struct CDORVALEXDlg::WatchInbox {
    struct Message {
        int watch;
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::mutex mutex;
    std::vector<Message> messages;
};
