#pragma once

#include <functional>
#include <optional>

#include "kit/CString.h"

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

// A modal message box owned by `owner`; its answer (IDOK) is returned.
int ShowMessageBox(QWidget* owner, const MessageBoxRequest& request);

// A folder browser showing only folders, with no owner, so the main dialog stays usable while
// it is open. Returns the chosen folder or nothing.
std::optional<CString> BrowseForFolder(const FolderBrowseRequest& request);
