// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/window/WinApp.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/files/Paths.h"
#include "kit/text/MultiByte.h"
#include "kit/window/UserPrompts.h"

const char* const kNoDisplayText =
    "no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset); sort without "
    "one with 'dorvalex-cli FOLDER' or 'QT_QPA_PLATFORM=offscreen dorvalex FOLDER'.\n";

namespace {

CWinApp* g_pApp = nullptr;

QtMessageHandler g_qtHandler = nullptr;

// Without a login session (cron, ssh) Qt says at every start that XDG_RUNTIME_DIR is unset and
// takes a folder of its own; an offscreen run never uses it, and a cron job would mail the notice
// to its owner on every run.
void QuietHeadlessNotices(QtMsgType type, const QMessageLogContext& context,
                          const QString& message) {
    if (type == QtWarningMsg &&
        message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) {
        return;
    }
    if (g_qtHandler != nullptr) {
        g_qtHandler(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    }
}

bool Offscreen() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return platform != nullptr && std::strcmp(platform, "offscreen") == 0;
}

}  // namespace

CWinApp::CWinApp() {
    g_pApp = this;
}

CWinApp::~CWinApp() {
    if (g_pApp == this) {
        g_pApp = nullptr;
    }
}

CWinApp* AfxGetApp() {
    return g_pApp;
}

int AfxWinMain(int argc, char** argv) {
    mb::InitLocale();
    if (argc > 0 && argv[0] != nullptr) {
        AfxSetAppName(FileNamePart(argv[0]));
    }
    const bool noDisplay = std::getenv("DISPLAY") == nullptr &&
                           std::getenv("WAYLAND_DISPLAY") == nullptr &&
                           std::getenv("QT_QPA_PLATFORM") == nullptr;
    if (noDisplay && argc > 1) {
        // A batch run needs no screen: it runs offscreen, its boxes going to stderr.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else if (noDisplay) {
        std::fprintf(stderr, "%s: %s", AfxGetAppName().c_str(), kNoDisplayText);
        return 1;
    }
    if (Offscreen()) {
        g_qtHandler = qInstallMessageHandler(QuietHeadlessNotices);
    }
    // Qt sees the program name alone: the arguments are the program's, and Qt would take away
    // any that look like its own options (-style, -platform ...).
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("dorvalex"), nullptr};
    QApplication application(qtArgc, qtArgv);
    QApplication::setApplicationName(QString::fromLocal8Bit(AfxGetAppName().c_str()));
    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        return 1;
    }
    app->m_argc = argc;
    app->m_argv = argv;
    app->InitInstance();
    return AnUnseenBoxReportedAnError() ? 1 : 0;
}
