// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/window/UserPrompts.h"

#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>

#include "kit/base/Types.h"
#include "kit/window/AppName.h"
#include "kit/window/QtText.h"

namespace {

PromptHooks& Hooks() {
    static PromptHooks hooks;
    return hooks;
}

bool& UnseenError() {
    static bool error = false;
    return error;
}

}  // namespace

bool PromptsReachAPerson() {
    if (Hooks().messageBox) {
        return true;
    }
    const bool noDisplay =
        std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr;
    return !noDisplay && QGuiApplication::platformName() != QLatin1String("offscreen");
}

bool AnUnseenBoxReportedAnError() {
    return UnseenError();
}

void ReportFailureOnStderr(const CString& text) {
    std::fprintf(stderr, "%s: %s\n", AfxGetAppName().c_str(), text.c_str());
    UnseenError() = true;
}

void SetPromptHooks(PromptHooks hooks) {
    Hooks() = std::move(hooks);
}

int ShowMessageBox(QWidget* owner, const MessageBoxRequest& request) {
    if (Hooks().messageBox) {
        return Hooks().messageBox(request);
    }
    if (!PromptsReachAPerson()) {
        std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
        if (request.style & MB_YESNO) {
            return IDNO;  // nobody to ask: nothing is done unasked
        }
        if (!(request.style & MB_ICONINFORMATION)) {
            UnseenError() = true;
        }
        return IDOK;
    }
    QMessageBox box(owner);
    box.setWindowTitle(ToQString(request.caption));
    box.setText(ToQString(request.text));
    const bool yesNo = (request.style & MB_YESNO) != 0;
    box.setStandardButtons(yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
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
    const int answer = box.exec();
    return yesNo ? (answer == QMessageBox::Yes ? IDYES : IDNO) : IDOK;
}

std::optional<CString> BrowseForFolder(const FolderBrowseRequest& request) {
    if (Hooks().browseFolder) {
        return Hooks().browseFolder(request);
    }
    QFileDialog dialog(nullptr, ToQString(request.title), ToQString(request.initialFolder));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setWindowModality(Qt::NonModal);
    // Not exec(): that would make the browser modal and lock the main dialog.
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    dialog.show();
    loop.exec();
    if (dialog.result() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return FromQString(dialog.selectedFiles().first());
}
