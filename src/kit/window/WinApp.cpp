#include "kit/window/WinApp.h"

#include <QApplication>

#include "kit/MultiByte.h"
#include "kit/Paths.h"

namespace {

CWinApp* g_pApp = nullptr;

CString& AppName() {
    static CString name = "dorvalex";
    return name;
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

CString AfxGetAppName() {
    return AppName();
}

void AfxSetAppName(const CString& name) {
    AppName() = name;
}

int AfxWinMain(int argc, char** argv) {
    mb::InitLocale();
    if (argc > 0 && argv[0] != nullptr) {
        AfxSetAppName(FileNamePart(argv[0]));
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
    return 0;
}
