// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

class QWidget;

// A real X server (Xvfb) with a small window manager (openbox) for the tests of this process,
// started before the QApplication and stopped when the process ends; their children die with
// the process, however it ends. The tests drive the windows with real input events (the XTEST
// extension), as a person's keyboard and mouse would, and ask the window manager's question
// whether a window still answers (_NET_WM_PING).
class X11Session {
public:
    // Starts the session and points DISPLAY at it; false (and Why) where Xvfb or openbox is
    // missing or does not start.
    static bool Start();
    static bool Running();
    static const std::string& Why();
    // Starts a session bus of this process's own (dbus-daemon), stopped with it, and points
    // DBUS_SESSION_BUS_ADDRESS at it: before Qt starts, since Qt may connect to the session bus
    // as it starts. Its address, or empty where it cannot start.
    static const std::string& SessionBus();
    static void StartSessionBus();

    // A key pressed and released, with modifiers held (XK_Control_L ...), as real input.
    static void Key(unsigned long keysym, const std::vector<unsigned long>& modifiers = {});
    static void Type(const std::string& text);
    // Returns once the server has taken every event sent so far.
    static void Sync();
    // A left click at the middle of `widget`, as real input.
    static void Click(QWidget* widget);
    static void ClickAt(int x, int y);

    // Sends `window` the window manager's ping and waits up to `ms` for its answer, handling
    // this process's events meanwhile; true when it answered.
    static bool Ping(unsigned long window, int ms);
    // The same, with how long the answer took in milliseconds; -1 when none came within `ms`.
    static double PingMs(unsigned long window, int ms);
    // The top-level window whose title holds `title` (0: none yet).
    static unsigned long FindWindow(const std::string& title);
    // The window that has the focus now, as the window manager says (_NET_ACTIVE_WINDOW).
    static unsigned long ActiveWindow();
    // Waits up to `ms`, handling events, until the server sends key events to `window`: the
    // window manager has made it the active window and given it the input focus.
    static bool WaitForFocus(unsigned long window, int ms);
    // Waits up to `ms`, handling events, for a window holding `title` to be the active one.
    static unsigned long WaitForActive(const std::string& title, int ms);
};
