// SPDX-License-Identifier: GPL-3.0-or-later
#include "X11Session.h"

// Qt's headers first: Xlib's macros (None, Bool, KeyPress ...) would break them.
#include <QElapsedTimer>
#include <QPoint>
#include <QWidget>
#include <QtTest/QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

// Runs a private X server and window manager for the test process and sends real input to windows
// through them. One Session, handed out by The(), holds the child process ids, the Xlib connection
// and the reason for a failure, and the functions here work on that one object. Start must succeed
// before the calls that use the display, because they take the connection as it is. Windows are
// followed through properties the window manager sets, and waits handle Qt events, so windows of
// this same process can react meanwhile.
struct Session {
    pid_t xvfb = -1;
    pid_t wm = -1;
    pid_t bus = -1;
    std::string busAddress;
    Display* display = nullptr;
    std::string why;
    bool running = false;
    long pingStamp = 1;
};

// Built on first use, and so before Start registers StopSession with atexit: exit handlers and
// static destructors run in reverse order, which leaves the object alive while StopSession works
// on it.
Session& The() {
    static Session session;
    return session;
}

// Runs at process exit and on a failed Start. The connection goes before the server, since Xlib
// ends the process when it finds a connection broken. Fields are put back to null and -1, so a
// second call does nothing.
void StopSession() {
    Session& s = The();
    if (s.display != nullptr) {
        XCloseDisplay(s.display);
        s.display = nullptr;
    }
    // The server is stopped last, as the window manager is its client. An id of -1, for a child
    // not started or a failed fork, is skipped: kill with -1 would signal every process it may.
    for (pid_t* pid : {&s.bus, &s.wm, &s.xvfb}) {
        if (*pid > 0) {
            ::kill(*pid, SIGTERM);
            ::waitpid(*pid, nullptr, 0);
            *pid = -1;
        }
    }
}

// Starts `argv` with stdout and stderr to /dev/null, killed when this process ends; `keep` is a
// descriptor the child keeps open.
pid_t Spawn(const std::vector<std::string>& args, int keep = -1) {
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // Inherited descriptors are closed so the child holds no stray end of a pipe; `keep` is the
    // one it was told to write to. With the default -1 all from 3 to 1023 go.
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keep) {
            ::close(fd);
        }
    }
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

bool HasProgram(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The first line a child wrote to `fd` (Xvfb its display number, dbus-daemon its address), or
// empty after `ms`.
std::string ReadLine(int fd, int ms) {
    std::string number;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        char c = 0;
        // End of file comes when the child has exited without a full line: what was read so far is
        // dropped and the result is empty. Reading one byte at a time takes nothing after the
        // newline.
        if (::read(fd, &c, 1) != 1) {
            break;
        }
        if (c == '\n') {
            return number;
        }
        number += c;
    }
    return {};
}

Window Root() {
    return DefaultRootWindow(The().display);
}

// A window property holding one window, or 0.
Window WindowProperty(Window w, const char* name) {
    Display* d = The().display;
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    Window result = 0;
    // Asks for one 32-bit item of type WINDOW. A missing property, or one of another type, comes
    // back with n == 0, which leaves the result at 0.
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, XA_WINDOW, &type,
                           &format, &n, &after, &data) == Success &&
        data != nullptr && n == 1) {
        result = *reinterpret_cast<Window*>(data);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return result;
}

std::string Title(Window w) {
    Display* d = The().display;
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &n, &after,
                           &data) == Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<char*>(data), n);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return title;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
    return QTest::qWaitFor(done, ms);
}

}  // namespace

bool X11Session::Start() {
    Session& s = The();
    if (s.running) {
        return true;
    }
    if (!HasProgram("Xvfb") || !HasProgram("openbox")) {
        s.why = "Xvfb or openbox is not installed (scripts/deps.sh test installs them)";
        return false;
    }
    // Qt's connection calls it too; it must come before any display is opened.
    XInitThreads();
    int fds[2];
    if (::pipe(fds) != 0) {
        s.why = "no pipe";
        return false;
    }
    // -displayfd makes Xvfb choose a free display number and write it to the pipe; -noreset keeps
    // the server from resetting when its last client leaves.
    s.xvfb = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                    "-nolisten", "tcp", "-noreset"},
                   fds[1]);
    ::close(fds[1]);
    // With the parent's write end closed, an Xvfb that dies at once gives end of file here instead
    // of a wait of 20 seconds.
    const std::string number = ReadLine(fds[0], 20000);
    ::close(fds[0]);
    if (number.empty()) {
        s.why = "Xvfb did not start";
        StopSession();
        return false;
    }
    const std::string name = ":" + number;
    ::setenv("DISPLAY", name.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    s.display = XOpenDisplay(name.c_str());
    if (s.display == nullptr) {
        s.why = "cannot open the display of Xvfb";
        StopSession();
        return false;
    }
    s.wm = Spawn({"openbox", "--sm-disable"});
    // The window manager is in charge once it names its check window on the root.
    QElapsedTimer timer;
    timer.start();
    while (WindowProperty(Root(), "_NET_SUPPORTING_WM_CHECK") == 0 && timer.elapsed() < 20000) {
        ::usleep(20000);
    }
    if (WindowProperty(Root(), "_NET_SUPPORTING_WM_CHECK") == 0) {
        s.why = "openbox did not start";
        StopSession();
        return false;
    }
    // A window's answer to a ping goes to the root, to those that take its structure events.
    XSelectInput(s.display, Root(), StructureNotifyMask);
    std::atexit(StopSession);
    s.running = true;
    return true;
}

// A failure leaves the address empty and the environment as it was; the X session goes on without
// a bus.
void X11Session::StartSessionBus() {
    Session& s = The();
    if (!HasProgram("dbus-daemon")) {
        return;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        return;
    }
    // dbus-daemon writes its address to the kept pipe end. --nofork makes the id from Spawn that
    // of the daemon itself, so StopSession ends the right process.
    s.bus = Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                   "--print-address=" + std::to_string(fds[1])},
                  fds[1]);
    ::close(fds[1]);
    s.busAddress = ReadLine(fds[0], 20000);
    ::close(fds[0]);
    if (!s.busAddress.empty()) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", s.busAddress.c_str(), 1);
    }
}

const std::string& X11Session::SessionBus() {
    return The().busAddress;
}

bool X11Session::Running() {
    return The().running;
}

const std::string& X11Session::Why() {
    return The().why;
}

// Presses the modifiers in the given order and lets them go in reverse, with the key in between,
// so that they arrive as one chord. XTEST takes key codes, so each keysym is first looked up in
// the server's keyboard mapping.
void X11Session::Key(unsigned long keysym, const std::vector<unsigned long>& modifiers) {
    Display* d = The().display;
    for (const unsigned long m : modifiers) {
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, m), True, CurrentTime);
    }
    const KeyCode code = XKeysymToKeycode(d, keysym);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, CurrentTime);
    }
    XFlush(d);
    QTest::qWait(50);  // the events reach the windows through the server
}

void X11Session::Type(const std::string& text) {
    for (const char c : text) {
        const bool upper = c >= 'A' && c <= 'Z';
        const char lower = upper ? static_cast<char>(c - 'A' + 'a') : c;
        // The keysyms of printable ASCII characters equal their codes, so a cast does for the
        // rest. "Ab" is typed as Shift_L with a, then b alone.
        const KeySym sym = lower == '.'   ? XK_period
                           : lower == ',' ? XK_comma
                           : lower == '*' ? XK_asterisk
                           : lower == '/' ? XK_slash
                           : lower == '-' ? XK_minus
                                          : static_cast<KeySym>(lower);
        Key(sym, upper ? std::vector<unsigned long>{XK_Shift_L} : std::vector<unsigned long>{});
    }
}

void X11Session::Sync() {
    XSync(The().display, False);
}

void X11Session::ClickAt(int x, int y) {
    Display* d = The().display;
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    QTest::qWait(50);
}

void X11Session::Click(QWidget* widget) {
    const QPoint p = widget->mapToGlobal(widget->rect().center());
    // Qt's global coordinates are the screen's pixels here (no scaling on Xvfb).
    ClickAt(p.x(), p.y());
}

bool X11Session::Ping(unsigned long window, int ms) {
    return PingMs(window, ms) >= 0;
}

// Sends the message a window manager would and looks for its echo on the root window, for which
// Start selected structure events. Without that selection no answer would arrive here.
double X11Session::PingMs(unsigned long window, int ms) {
    Session& s = The();
    QElapsedTimer took;
    took.start();
    Display* d = s.display;
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
    // A number of its own for each ping, so a late answer to one that timed out is not taken for
    // this one. The first ping carries 2.
    const long stamp = ++s.pingStamp;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(ping);
    e.xclient.data.l[1] = stamp;
    e.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(d, window, False, NoEventMask, &e);
    XFlush(d);
    bool answered = false;
    WaitFor(
        [&] {
            // Empties our queue up to the answer; other events that come before it are dropped.
            while (!answered && XPending(d) > 0) {
                XEvent r{};
                XNextEvent(d, &r);
                answered = r.type == ClientMessage && r.xclient.message_type == protocols &&
                           static_cast<Atom>(r.xclient.data.l[0]) == ping &&
                           r.xclient.data.l[1] == stamp;
            }
            return answered;
        },
        ms);
    return answered ? static_cast<double>(took.nsecsElapsed()) / 1e6 : -1;
}

// Goes through the window manager's client list and returns the first window with `title` anywhere
// in its name; a window not yet managed is not found.
unsigned long X11Session::FindWindow(const std::string& title) {
    Display* d = The().display;
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    Window found = 0;
    if (XGetWindowProperty(d, Root(), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 4096, False,
                           XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
        data != nullptr) {
        const auto* windows = reinterpret_cast<Window*>(data);
        for (unsigned long i = 0; i < n && found == 0; ++i) {
            if (Title(windows[i]).find(title) != std::string::npos) {
                found = windows[i];
            }
        }
    }
    if (data != nullptr) {
        XFree(data);
    }
    return found;
}

unsigned long X11Session::ActiveWindow() {
    return WindowProperty(Root(), "_NET_ACTIVE_WINDOW");
}

bool X11Session::WaitForFocus(unsigned long window, int ms) {
    Display* d = The().display;
    return WaitFor(
        [&] {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(d, &focus, &revert);
            // Both must hold: the window manager may announce the active window before the server
            // has moved the input focus, and keys go by the focus.
            return ActiveWindow() == window && focus == window;
        },
        ms);
}

unsigned long X11Session::WaitForActive(const std::string& title, int ms) {
    Window w = 0;
    WaitFor(
        [&] {
            w = FindWindow(title);
            return w != 0 && ActiveWindow() == w;
        },
        ms);
    // Checked again because the result of WaitFor is dropped: a window that was found but is not
    // active gives 0.
    return w != 0 && ActiveWindow() == w ? w : 0;
}
