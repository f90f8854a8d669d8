// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RunText.h"

// Turns a run's count of files without their permission bits into the text FinishRun takes as its
// status, unless the run was stopped; a zero count gives an empty string.
CString ModeUnkeptText(const SortRunResult& result) {
    if (result.nModeUnkept == 0) {
        return CString();
    }
    CString text;
    text.Format(result.nModeUnkept == 1
                    ? "%d file in %s could not keep its permission bits: its file system has none"
                    : "%d files in %s could not keep their permission bits: their file system has "
                      "none",
                static_cast<int>(result.nModeUnkept), CString(result.strModeUnkeptFolder));
    return text;
}
