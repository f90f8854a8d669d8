// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the window stays live through long work, measured as a desktop measures it: on a real
// X server (Xvfb) with a window manager (openbox), another thread sends the window the window
// manager's ping (_NET_WM_PING) every 20 ms and times each answer, through a run of 200,000
// files, its undo, and a 2 GiB move across file systems. The same run made on the window's own
// thread, as the window did before, is the baseline for the run's time.
// Usage: bench_window [DISK_FOLDER] [TRIALS] [FILES]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QtTest/QTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "X11Session.h"
#include "kit/window/UserPrompts.h"
#include "kit/window/WinApp.h"
#include "res/resource.h"
#include "ui/DORVALEXDlg.h"

// After Qt's headers, whose names Xlib's macros would break.
#include <X11/Xlib.h>

namespace {

// Pings `window` from a thread and a display connection of its own, so that a frozen window's
// thread cannot hold the measurement up, and keeps how long each answer took.
class Pinger {
public:
    explicit Pinger(unsigned long window) : m_window(window), m_thread([this] { Loop(); }) {}
    ~Pinger() { Stop(); }
    void Stop() {
        m_bStop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    std::vector<double> m_ms;  // read once stopped
    int m_nUnanswered = 0;

private:
    void Loop() {
        Display* d = XOpenDisplay(nullptr);
        const Window root = DefaultRootWindow(d);
        XSelectInput(d, root, StructureNotifyMask);
        const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
        const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
        long stamp = 0;
        while (!m_bStop) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = m_window;
            e.xclient.message_type = protocols;
            e.xclient.format = 32;
            e.xclient.data.l[0] = static_cast<long>(ping);
            e.xclient.data.l[1] = ++stamp;
            e.xclient.data.l[2] = static_cast<long>(m_window);
            const double sent = bench::Seconds();
            XSendEvent(d, m_window, False, NoEventMask, &e);
            XFlush(d);
            bool answered = false;
            // A frozen window answers late, or never before the work is done: waited for
            // as long as it takes, unless the measurement ends.
            while (!answered && !m_bStop) {
                pollfd p{ConnectionNumber(d), POLLIN, 0};
                ::poll(&p, 1, 5);
                while (!answered && XPending(d) > 0) {
                    XEvent r{};
                    XNextEvent(d, &r);
                    answered = r.type == ClientMessage && r.xclient.message_type == protocols &&
                               static_cast<Atom>(r.xclient.data.l[0]) == ping &&
                               r.xclient.data.l[1] == stamp;
                }
            }
            if (answered) {
                m_ms.push_back((bench::Seconds() - sent) * 1000);
            } else {
                ++m_nUnanswered;
                m_ms.push_back((bench::Seconds() - sent) * 1000);  // at least this long
            }
            ::usleep(20000);
        }
        XCloseDisplay(d);
    }

    unsigned long m_window;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

struct Pings {
    double median = 0, p99 = 0, max = 0;
    std::size_t n = 0;
};

Pings Summary(std::vector<double> ms) {
    Pings s;
    if (ms.empty()) {
        return s;
    }
    std::sort(ms.begin(), ms.end());
    s.n = ms.size();
    s.median = bench::Median(ms);
    s.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    s.max = ms.back();
    return s;
}

void MakeFiles(const std::string& folder, int n) {
    ::mkdir(folder.c_str(), 0755);
    for (int i = 0; i < n; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/f%07d.pdf", i);
        const int fd = ::open((folder + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void MakeBigFile(const std::string& path, std::size_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> block(1u << 20, 'x');
    for (std::size_t done = 0; fd >= 0 && done < bytes; done += block.size()) {
        if (::write(fd, block.data(), block.size()) < 0) {
            break;
        }
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

void WriteRules(const std::string& rules) {
    const int fd = ::open("CONFIG.TQ", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        if (::write(fd, rules.data(), rules.size()) < 0) {
            std::perror("CONFIG.TQ");
        }
        ::close(fd);
    }
}

// The window's job (a run from "Execute", or an undo) timed from its start to its end while
// the pinger runs; `start` begins it on the dialog.
struct Measured {
    double seconds = 0;
    std::vector<double> pings;
    int unanswered = 0;
};

Measured InWindow(CDORVALEXDlg& dlg, const std::function<void(CDORVALEXDlg&)>& start) {
    Measured m;
    QTimer::singleShot(0, [&] {
        if (!QTest::qWaitForWindowExposed(dlg.GetWidget(), 10000)) {
            std::fprintf(stderr, "the window never showed\n");
        }
        Pinger pinger(dlg.GetWidget()->winId());
        QTest::qWait(200);
        const double t0 = bench::Seconds();
        start(dlg);
        if (!QTest::qWaitFor([&] { return !dlg.JobInProgress(); }, 600000)) {
            std::fprintf(stderr, "the job did not end\n");
        }
        m.seconds = bench::Seconds() - t0;
        pinger.Stop();
        m.pings = pinger.m_ms;
        m.unanswered = pinger.m_nUnanswered;
        dlg.EndDialog(IDCANCEL);
    });
    dlg.DoModal();
    return m;
}

// The same run on the window's own thread, as the window made it before: frozen meanwhile.
class FrozenRun : public CSortRunHost {};

Measured Frozen(const std::string& folder, const std::string& out, history::Recorder& recorder) {
    CDORVALEXDlg shown;  // a window to ping, frozen while the run takes its thread
    Measured m;
    QTimer::singleShot(0, [&] {
        if (!QTest::qWaitForWindowExposed(shown.GetWidget(), 10000)) {
            std::fprintf(stderr, "the window never showed\n");
        }
        Pinger pinger(shown.GetWidget()->winId());
        QTest::qWait(200);
        FrozenRun run;
        run.m_arrExtensions.Add("PDF");
        run.m_arrDestinations.Add(out);
        run.m_strSourceFolder = folder;
        run.m_pRecorder = &recorder;
        run.m_historyRun.program = "dorvalex";
        run.m_historyRun.mode = "window";
        const double t0 = bench::Seconds();
        run.Run();
        m.seconds = bench::Seconds() - t0;
        QTest::qWait(100);  // the ping that waited is answered now
        pinger.Stop();
        m.pings = pinger.m_ms;
        m.unanswered = pinger.m_nUnanswered;
        shown.EndDialog(IDCANCEL);
    });
    shown.DoModal();
    return m;
}

void Report(const char* what, const Measured& m) {
    const Pings p = Summary(m.pings);
    std::printf("| %s | %.2f | %zu | %.1f | %.1f | %.1f |\n", what, m.seconds, p.n, p.median, p.p99,
                p.max);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string diskBase = argc > 1 ? argv[1] : "/var/tmp";
    const int trials = argc > 2 ? std::atoi(argv[2]) : 3;
    const int nFiles = argc > 3 ? std::atoi(argv[3]) : 200000;
    ChooseUtf8CharacterType();
    if (!X11Session::Start()) {
        std::fprintf(stderr, "no X server: %s\n", X11Session::Why().c_str());
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    SetPromptHooks({[](const MessageBoxRequest&) { return IDOK; }, {}});
    std::vector<bench::Place> places = bench::Places(diskBase);
    const bench::Place& tmpfs = places.front();
    const bench::Place& disk = places.back();
    const std::string work = tmpfs.root + "/work";
    ::mkdir(work.c_str(), 0755);
    if (::chdir(work.c_str()) != 0) {
        return 1;
    }
    const std::string history = work + "/history.sqlite3";
    ::setenv("DORVALEX_HISTORY", history.c_str(), 1);
    std::printf(
        "| what | time (s) | pings | median (ms) | 99th percentile (ms) | longest (ms) |\n");
    std::printf("|---|---|---|---|---|---|\n");
    std::vector<double> frozen, live;
    // The two ways alternate in turn, so that neither always comes first to a fresh set.
    const auto fresh = [&] {
        bench::RemoveTree(work + "/in");
        bench::RemoveTree(work + "/out");
        MakeFiles(work + "/in", nFiles);
        ::mkdir((work + "/out").c_str(), 0755);
    };
    const auto before = [&] {
        fresh();
        history::Recorder recorder(history::SettingsFromEnvironment(), {});
        const Measured m = Frozen(work + "/in", work + "/out", recorder);
        frozen.push_back(m.seconds);
        Report("run on the window's thread (before)", m);
    };
    const auto now = [&] {
        fresh();
        WriteRules("{PDF}{" + work + "/out}\r\n");
        CDORVALEXDlg dlg;
        const Measured run = InWindow(dlg, [&](CDORVALEXDlg& d) {
            d.m_strSourceFolder = work + "/in";
            d.CDialog::UpdateData(FALSE);
            d.OnBnClickedExecute();
        });
        live.push_back(run.seconds);
        Report("run from \"Execute\" (now)", run);
        const std::int64_t runId = dlg.m_nLastRun;
        CDORVALEXDlg undoing;
        const Measured undo = InWindow(undoing, [&](CDORVALEXDlg& d) { d.UndoRuns({runId}); });
        Report("its undo (now)", undo);
    };
    for (int trial = 0; trial < trials; ++trial) {
        if (trial % 2 == 0) {
            before();
            now();
        } else {
            now();
            before();
        }
    }
    // One large file across file systems.
    const std::string big = work + "/in/big.bin";
    bench::RemoveTree(work + "/in");
    ::mkdir((work + "/in").c_str(), 0755);
    MakeBigFile(big, std::size_t{2} << 30);
    const std::string out = disk.root + "/out";
    ::mkdir(out.c_str(), 0755);
    WriteRules("{BIN}{" + out + "}\r\n");
    {
        CDORVALEXDlg dlg;
        const Measured m = InWindow(dlg, [&](CDORVALEXDlg& d) {
            d.m_strSourceFolder = work + "/in";
            d.CDialog::UpdateData(FALSE);
            d.OnBnClickedExecute();
        });
        Report("2 GiB moved from tmpfs to the disk (now)", m);
    }
    const double f = bench::Median(frozen), l = bench::Median(live);
    std::printf(
        "\n%d files, medians of %d: on the window's thread %.2f s, on its own %.2f s "
        "(%.3fx)\n",
        nFiles, trials, f, l, l / f);
    if (::chdir("/") != 0) {
        std::perror("/");
    }
    for (const bench::Place& place : places) {
        bench::Release(place);
    }
    return 0;
}
