// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/window/WinApp.h"

#include <langinfo.h>
#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kit/files/Paths.h"
#include "kit/text/MultiByte.h"
#include "kit/threads/StopSignals.h"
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

int CWinApp::ExitInstance() {
    return AnErrorWasReported() ? 1 : 0;
}

void ChooseUtf8CharacterType() {
    std::setlocale(LC_ALL, "");
    const char* codeset = nl_langinfo(CODESET);
    if (std::getenv("LC_ALL") != nullptr ||
        (codeset != nullptr &&
         (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0))) {
        mb::InitLocale();
        return;
    }
    // The same language in UTF-8 where the system has it, else C.UTF-8 (every glibc has it).
    std::string name = std::setlocale(LC_CTYPE, nullptr);
    name = name.substr(0, name.find_first_of(".@")) + ".UTF-8";
    if (std::setlocale(LC_CTYPE, name.c_str()) == nullptr) {
        name = "C.UTF-8";
    }
    ::setenv("LC_CTYPE", name.c_str(), 1);
    mb::InitLocale();
}

int AfxWinMain(int argc, char** argv) {
    ChooseUtf8CharacterType();
    // Blocked before any thread starts, so that every thread inherits the mask and the signals
    // arrive on the window's thread as data, where they end the program as a quit does.
    const FileDescriptor stopSignals = BlockStopSignals();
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
    std::unique_ptr<QSocketNotifier> onSignal;
    if (stopSignals) {
        onSignal = std::make_unique<QSocketNotifier>(stopSignals.get(), QSocketNotifier::Read);
        QObject::connect(onSignal.get(), &QSocketNotifier::activated,
                         [app, fd = stopSignals.get()] {
                             while (const int nSignal = TakeStopSignal(fd)) {
                                 app->OnStopSignal(nSignal);
                             }
                         });
    }
    QObject::connect(&application, &QGuiApplication::commitDataRequest,
                     [app](QSessionManager&) { app->OnSessionEnding(); });
    app->InitInstance();
    return app->ExitInstance();
}
