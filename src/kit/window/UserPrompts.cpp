// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/window/UserPrompts.h"

#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kit/base/Types.h"
#include "kit/window/AppName.h"
#include "kit/window/QtText.h"

namespace {

// Built on the first call and returned by reference, so SetPromptHooks replaces the one set that
// every prompt consults.
PromptHooks& Hooks() {
    static PromptHooks hooks;
    return hooks;
}

// Once true, it stays so until ForgetReportedErrors; CWinApp::ExitInstance turns it into exit
// status 1.
bool& ReportedError() {
    static bool error = false;
    return error;
}

// The boxes and browsers open now, innermost last, and whether the program is ending.
struct OpenPrompts {
    // The pointers are not owned. RunAsOpenPrompt adds and removes them, and the dialog must
    // outlive that call.
    std::vector<QDialog*> dialogs;
    bool bClosing = false;
};

OpenPrompts& Open() {
    static OpenPrompts open;
    return open;
}

// Anything without the information or yes/no bit is an error, a style of 0 included. An error icon
// on a yes/no box does not count.
bool IsError(unsigned style) {
    return !(style & (MB_ICONINFORMATION | MB_YESNO));
}

}  // namespace

// A message box hook counts as a person, so tests get their answers even with no display.
bool PromptsReachAPerson() {
    if (Hooks().messageBox) {
        return true;
    }
    const bool noDisplay =
        std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr;
    return !noDisplay && QGuiApplication::platformName() != QLatin1String("offscreen");
}

bool AnErrorWasReported() {
    return ReportedError();
}

void ForgetReportedErrors() {
    ReportedError() = false;
}

void ReportFailureOnStderr(const CString& text) {
    std::fprintf(stderr, "%s: %s\n", AfxGetAppName().c_str(), text.c_str());
    ReportedError() = true;
}

void CloseOpenPrompts(bool bAnswerLaterAtOnce) {
    // The flag is only ever switched on here: a later call with false does not take back an
    // earlier true.
    Open().bClosing = Open().bClosing || bAnswerLaterAtOnce;
    // Each one's loop returns once this handler is done; the innermost first.
    const std::vector<QDialog*> dialogs = Open().dialogs;
    // The loop walks a copy, so a change to the open list while reject() runs cannot invalidate
    // the iterators.
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
        (*it)->reject();
    }
}

// The caller must show the dialog and connect its finished signal to the loop's quit beforehand;
// otherwise exec() has nothing to end it.
void RunAsOpenPrompt(QDialog& dialog, QEventLoop& loop) {
    Open().dialogs.push_back(&dialog);
    loop.exec();
    auto& dialogs = Open().dialogs;
    // The entry must go before the caller destroys the dialog, or CloseOpenPrompts would call
    // reject() on a dead object.
    dialogs.erase(std::remove(dialogs.begin(), dialogs.end(), &dialog), dialogs.end());
}

void SetPromptHooks(PromptHooks hooks) {
    Hooks() = std::move(hooks);
}

int ShowMessageBox(QWidget* owner, const MessageBoxRequest& request) {
    // Recorded before any way of answering is chosen, so an error counts whether a hook, stderr or
    // a real box takes it.
    if (IsError(request.style)) {
        ReportedError() = true;
    }
    if (Hooks().messageBox) {
        return Hooks().messageBox(request);
    }
    if (!PromptsReachAPerson() || Open().bClosing) {
        std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
        return request.style & MB_YESNO ? IDNO : IDOK;  // nobody to ask: nothing done unasked
    }
    QMessageBox box(owner);
    box.setWindowTitle(ToQString(request.caption));
    box.setText(ToQString(request.text));
    const bool yesNo = (request.style & MB_YESNO) != 0;
    box.setStandardButtons(yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    // Enter pressed without a choice then answers No, the same answer an unattended run gets.
    if (yesNo) {
        box.setDefaultButton(QMessageBox::No);
    }
    if (request.style & MB_ICONQUESTION) {
        box.setIcon(QMessageBox::Question);
    } else if (request.style & MB_ICONERROR) {
        box.setIcon(QMessageBox::Critical);
    } else if (request.style & MB_ICONINFORMATION) {
        box.setIcon(QMessageBox::Information);
    }
    QEventLoop loop;
    QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
    box.setWindowModality(Qt::WindowModal);
    // open() returns at once, so the local loop does the waiting. It is connected beforehand so
    // that no finish is missed.
    box.open();
    RunAsOpenPrompt(box, loop);
    // Only the Yes button gives IDYES. A yes/no box closed by CloseOpenPrompts has no Yes click
    // and gives IDNO; a plain box gives IDOK however it ends.
    return yesNo && box.clickedButton() == box.button(QMessageBox::Yes) ? IDYES
           : yesNo                                                      ? IDNO
                                                                        : IDOK;
}

std::optional<CString> BrowseForFolder(const FolderBrowseRequest& request) {
    if (Hooks().browseFolder) {
        return Hooks().browseFolder(request);
    }
    // Checked after the hook, so a hook still answers while the program is closing; without one,
    // the request counts as cancelled.
    if (Open().bClosing) {
        return std::nullopt;
    }
    QFileDialog dialog(nullptr, ToQString(request.title), ToQString(request.initialFolder));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setWindowModality(Qt::NonModal);
    // Not exec(): that would make the browser modal and lock the main dialog.
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    dialog.show();
    RunAsOpenPrompt(dialog, loop);
    // A reject() from CloseOpenPrompts ends up here as well and looks like a cancel by the user.
    if (dialog.result() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return FromQString(dialog.selectedFiles().first());
}
