// SPDX-License-Identifier: GPL-3.0-or-later
// The folder watch, measured through the real dialog (offscreen): latency from a file's
// creation to its arrival at the destination, a burst of files, and CPU time while quiet.
// Usage: bench_watch [WORK_FOLDER] [QUIET_SECONDS]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QtTest/QTest>
#include <cstdio>
#include <thread>

#include "BenchUtil.h"
#include "kit/text/MultiByte.h"
#include "kit/window/UserPrompts.h"
#include "res/resource.h"
#include "ui/DORVALEXDlg.h"

namespace {

class CountingDlg : public CDORVALEXDlg {
public:
    int runs = 0;

protected:
    void OnRunStarted() override { ++runs; }
};

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void Touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        ::close(fd);
    }
}

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// Creation to arrival, one file at a time.
void MeasureLatency(const std::string& root) {
    std::vector<double> latency;
    for (int i = 0; i < 200; ++i) {
        const std::string name = "/lat" + std::to_string(i) + ".pdf";
        QElapsedTimer t;
        t.start();
        Touch(root + "/in" + name);
        if (!QTest::qWaitFor([&] { return Exists(root + "/out" + name); }, 10000)) {
            std::fprintf(stderr, "a file never arrived\n");
        }
        latency.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        QTest::qWait(5);
    }
    std::sort(latency.begin(), latency.end());
    std::printf(
        "| creation to arrival, 200 files one at a time | median %.1f ms, 95th "
        "percentile %.1f ms |\n",
        bench::Median(latency), latency[static_cast<std::size_t>(latency.size() * 0.95)]);
}

// A burst of 10,000 files, created by another thread while the dialog works.
void MeasureBurst(CountingDlg& dlg, const std::string& root) {
    QTest::qWait(500);
    const int runsBefore = dlg.runs;
    QElapsedTimer burst;
    burst.start();
    std::thread creator([&] {
        for (int i = 0; i < 10000; ++i) {
            Touch(root + "/in/burst" + std::to_string(i) + ".pdf");
        }
    });
    if (!QTest::qWaitFor([&] { return Exists(root + "/out/burst9999.pdf"); }, 600000)) {
        std::fprintf(stderr, "the burst never ended\n");
    }
    creator.join();
    // Idle again: no run starts for a whole second.
    int lastRuns = -1;
    while (lastRuns != dlg.runs) {
        lastRuns = dlg.runs;
        QTest::qWait(1000);
    }
    int sorted = 0;
    for (int i = 0; i < 10000; ++i) {
        sorted += Exists(root + "/out/burst" + std::to_string(i) + ".pdf");
    }
    std::printf(
        "| burst of 10,000 files | %d sorted in %.2f s (to idle, less the last "
        "quiet second), %d runs |\n",
        sorted, static_cast<double>(burst.elapsed()) / 1000.0 - 1.0, dlg.runs - runsBefore);
}

// Quiet: CPU time of the whole process while nothing changes.
void MeasureQuiet(int quietSeconds) {
    // A plain event loop: it blocks until the timer, as the dialog's own loop does.
    const double cpu0 = CpuSeconds();
    QEventLoop quiet;
    QTimer::singleShot(quietSeconds * 1000, &quiet, &QEventLoop::quit);
    quiet.exec();
    std::printf("| CPU time over %d quiet seconds (whole process) | %.3f s |\n", quietSeconds,
                CpuSeconds() - cpu0);
}

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    mb::InitLocale();
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    const std::string root = std::string(argc > 1 ? argv[1] : ".") + "/dorvalex-bench-watch";
    const int quietSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
    bench::RemoveTree(root);
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/in").c_str(), 0755);
    ::mkdir((root + "/out").c_str(), 0755);
    SetPromptHooks({[](const MessageBoxRequest&) { return IDOK; },
                    [](const FolderBrowseRequest&) { return std::optional<CString>(); }});

    CountingDlg dlg;
    dlg.m_strRulesFile = CString(root + "/CONFIG.TQ");
    bench::RemoveTree(root + "/CONFIG.TQ");
    {
        FILE* f = std::fopen((root + "/CONFIG.TQ").c_str(), "w");
        std::fprintf(f, "{PDF}{%s/out}\r\n", root.c_str());
        std::fclose(f);
    }
    QTimer::singleShot(0, [&] {
        dlg.m_strSourceFolder = CString(root + "/in");
        dlg.CDialog::UpdateData(FALSE);
        dlg.OnBnClickedWatch();

        MeasureLatency(root);
        MeasureBurst(dlg, root);
        MeasureQuiet(quietSeconds);
        std::fflush(stdout);
        dlg.EndDialog(IDCANCEL);
    });
    dlg.DoModal();
    bench::RemoveTree(root);
    return 0;
}
