// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>

#include "kit/text/CString.h"

class QDialog;
class QEventLoop;
class QWidget;

// The two prompts a person answers: the message box and the folder browser. The program always
// uses Qt's; tests replace them, through SetPromptHooks, with recorders that answer at once.
struct MessageBoxRequest {
    CString text;
    CString caption;
    unsigned style = 0;
};

struct FolderBrowseRequest {
    CString title;
    CString initialFolder;
};

struct PromptHooks {
    std::function<int(const MessageBoxRequest&)> messageBox;
    // The chosen folder's path, or nothing for a cancel.
    std::function<std::optional<CString>(const FolderBrowseRequest&)> browseFolder;
};

// Replaces the prompts (an empty function restores Qt's own).
void SetPromptHooks(PromptHooks hooks);

// Whether a message box reaches a person: false where no display can show one (the offscreen
// platform, or neither DISPLAY nor WAYLAND_DISPLAY) and no test hook answers it.
bool PromptsReachAPerson();
// Whether a box reported an error (anything but an information or a question box), shown or
// not, or a failure was reported on stderr: the program's exit status is then 1.
bool AnErrorWasReported();
// Forgets the errors reported so far (a test's next case).
void ForgetReportedErrors();
// Closes every open box and folder browser as if cancelled: the program is ending. With
// `bAnswerLaterAtOnce` (nobody may be there), every later one is answered at once with its
// default, its text going to stderr.
void CloseOpenPrompts(bool bAnswerLaterAtOnce);
// Runs `loop` (which ends when `dialog` does) with `dialog` counted among the open prompts, so
// that a quit or a stop signal closes it (its reject()) as it closes the boxes.
void RunAsOpenPrompt(QDialog& dialog, QEventLoop& loop);
// Writes "program: text" as one line to stderr, with no box, and makes the exit status 1.
void ReportFailureOnStderr(const CString& text);

// A modal message box owned by `owner`; its answer (IDOK) is returned. Where it reaches no
// person, its caption and text go to stderr and it is answered at once with its default
// button, so that an unattended run always ends.
int ShowMessageBox(QWidget* owner, const MessageBoxRequest& request);

// A folder browser showing only folders, with no owner, so the main dialog stays usable while
// it is open. Returns the chosen folder or nothing.
std::optional<CString> BrowseForFolder(const FolderBrowseRequest& request);
