// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a real X server with a window manager, driven by real key and mouse events.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>

#include "DialogHarness.h"
#include "X11Session.h"
#include "watch/FolderWatch.h"

// After the Qt headers, whose names Xlib's macros would break.
#include <X11/keysym.h>

#define SKIP_WITHOUT_X()                                          \
    do {                                                          \
        if (!X11Session::Running()) {                             \
            GTEST_SKIP() << "no X server: " << X11Session::Why(); \
        }                                                         \
    } while (false)

namespace {

class X11Test : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        MakeFolder(dir / "in");
        MakeFolder(dir / "out");
        WriteFile("CONFIG.TQ", "{PDF}{" + (dir / "out") + "}\r\n");
    }
    // The dialog in front with the focus, as after a person clicked its window.
    static void Raise(CDialog& d) {
        d.GetWidget()->showNormal();
        d.GetWidget()->activateWindow();
        ASSERT_TRUE(X11Session::WaitForFocus(d.GetWidget()->winId(), 10000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d.GetWidget(), 5000));
        QTest::qWait(200);  // the window manager places it back
    }
    // Runs `script` once a visible top-level window named `name` (a history window, a folder
    // browser) is up: it runs inside that window's own loop.
    static void WhenShown(const char* name, std::function<void(QWidget*)> script) {
        auto* poll = new QTimer;
        poll->setInterval(50);
        QObject::connect(poll, &QTimer::timeout, [poll, name, script] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->isVisible() && (w->objectName() == name || w->inherits(name))) {
                    poll->stop();
                    poll->deleteLater();
                    script(w);
                    return;
                }
            }
        });
        poll->start();
    }
    static std::size_t Count(const std::vector<std::string>& names, const std::string& prefix) {
        return static_cast<std::size_t>(std::count_if(
            names.begin(), names.end(), [&](const auto& n) { return n.rfind(prefix, 0) == 0; }));
    }
};

}  // namespace

// A run of 200 files held at its 11th: the window still answers the window manager, shows how
// far the run is and takes no new input; Escape stops the run after the file in hand, nothing
// stands in two places, and the window stays.
TEST_F(X11Test, ALongRunStaysLiveAndEscapeStopsItCleanly) {
    SKIP_WITHOUT_X();
    for (int i = 0; i < 200; ++i) {
        WriteFile(dir / ("in/f" + std::to_string(1000 + i) + ".pdf"), "x");
    }
    Gate gate(TransferStep::beforeRename, 10);
    ObservedDlg dlg;
    Run(dlg, [&](ObservedDlg& d) {
        d.m_strSourceFolder = dir / "in";
        d.CDialog::UpdateData(FALSE);
        EXPECT_TRUE(X11Session::Ping(d.GetWidget()->winId(), 5000)) << "idle";
        X11Session::Click(d.GetDlgItem(IDC_EXECUTE));
        ASSERT_TRUE(WaitFor([&] { return gate.Waiting(); }));
        EXPECT_TRUE(X11Session::Ping(d.GetWidget()->winId(), 5000));
        EXPECT_FALSE(d.GetDlgItem(IDC_EXECUTE)->isEnabled());
        EXPECT_FALSE(d.GetDlgItem(IDC_BROWSE_SOURCE)->isEnabled());
        ASSERT_TRUE(
            WaitFor([&] { return Text(d, IDC_STATUS).find("of 200 files") != std::string::npos; }));
        EXPECT_EQ(Text(d, IDC_STATUS).rfind("Move files PDF in " + (dir / "out"), 0), 0u);
        X11Session::Key(XK_Escape);
        ASSERT_TRUE(
            WaitFor([&] { return Text(d, IDC_STATUS).find("stopping") != std::string::npos; }));
        gate.Release();
        ASSERT_TRUE(WaitIdle(d));
        EXPECT_NE(d.GetSafeHwnd(), 0u);
        EXPECT_EQ(Text(d, IDC_STATUS), "Stopped: 11 files done, 189 not reached");
        EXPECT_TRUE(d.GetDlgItem(IDC_EXECUTE)->isEnabled());
    });
    const std::vector<std::string> in = ListNames(dir / "in");
    const std::vector<std::string> out = ListNames(dir / "out");
    EXPECT_EQ(out.size(), 11u);
    EXPECT_EQ(in.size(), 189u);
    for (const std::string& name : out) {
        EXPECT_FALSE(Exists(dir / ("in/" + name))) << name;
    }
    EXPECT_TRUE(prompts.boxes.empty());  // no "Done!" for a run cut short
}

// The undo of a run of 200 files, held at its 11th file: the window shows how far it is;
// Escape stops it after the file in hand and says what it never came to; Ctrl+Z puts back
// the rest.
TEST_F(X11Test, EscapeStopsAnUndoAndCtrlZFinishesIt) {
    SKIP_WITHOUT_X();
    ::setenv("DORVALEX_HISTORY", (dir / "history.sqlite3").c_str(), 1);
    for (int i = 0; i < 200; ++i) {
        WriteFile(dir / ("in/f" + std::to_string(1000 + i) + ".pdf"), "x");
    }
    prompts.replies = {IDYES, IDYES};
    ObservedDlg dlg;
    ::unsetenv("DORVALEX_HISTORY");
    std::string stopped, finished;
    Run(dlg, [&](ObservedDlg& d) {
        d.m_strSourceFolder = dir / "in";
        d.CDialog::UpdateData(FALSE);
        Execute(d);
        ASSERT_EQ(ListNames(dir / "out").size(), 200u);
        {
            Gate gate(TransferStep::beforeRename, 10);
            Raise(d);
            X11Session::Key(XK_z, {XK_Control_L});
            ASSERT_TRUE(WaitFor([&] { return gate.Waiting(); }));
            ASSERT_TRUE(WaitFor(
                [&] { return Text(d, IDC_STATUS).find("of 200 files") != std::string::npos; }));
            EXPECT_EQ(Text(d, IDC_STATUS).rfind("Undoing", 0), 0u) << Text(d, IDC_STATUS);
            X11Session::Key(XK_Escape);
            ASSERT_TRUE(
                WaitFor([&] { return Text(d, IDC_STATUS).find("stopping") != std::string::npos; }));
        }
        ASSERT_TRUE(WaitIdle(d));
        stopped = Text(d, IDC_STATUS);
        EXPECT_EQ(ListNames(dir / "in").size(), 11u);
        X11Session::Key(XK_z, {XK_Control_L});
        ASSERT_TRUE(WaitFor([&] { return ListNames(dir / "in").size() == 200u; }));
        ASSERT_TRUE(WaitIdle(d));
        finished = Text(d, IDC_STATUS);
    });
    EXPECT_EQ(stopped, "Undone: 11 files; stopped: 189 files not reached (undo again for them)");
    EXPECT_EQ(finished, "Undone: 189 files");
    EXPECT_TRUE(ListNames(dir / "out").empty());
}

// Watch a folder, then Browse to another one without pressing anything: the next change in
// the watched folder sorts it, and the folder now in the field stays as it is.
TEST_F(X11Test, AWatchAfterBrowseToAnotherFolderLeavesTheNewFolderAlone) {
    SKIP_WITHOUT_X();
    MakeFolder(dir / "other");
    WriteFile(dir / "other/b.pdf", "b");
    prompts.answers = {CString(dir / "in"), CString(dir / "other")};
    ObservedDlg dlg;
    Run(dlg, [&](ObservedDlg& d) {
        X11Session::Click(d.GetDlgItem(IDC_BROWSE_SOURCE));
        X11Session::Click(d.GetDlgItem(IDC_WATCH));
        ASSERT_TRUE(WaitFor([&] { return d.IsIconic(); }));
        Raise(d);
        X11Session::Click(d.GetDlgItem(IDC_BROWSE_SOURCE));
        ASSERT_EQ(Text(d, IDC_SOURCE_FOLDER), dir / "other");
        WriteFile(dir / "in/a.pdf", "a");
        ASSERT_TRUE(WaitFor([&] { return Exists(dir / "out/a.pdf"); }));
        ASSERT_TRUE(WaitIdle(d));
        QTest::qWait(300);
    });
    EXPECT_TRUE(Exists(dir / "other/b.pdf"));
    EXPECT_FALSE(Exists(dir / "out/b.pdf"));
    EXPECT_TRUE(prompts.boxes.empty());
}

// Watchfolder without a folder says what "Execute" says, and neither watches nor minimises.
TEST_F(X11Test, WatchfolderWithoutAFolderShowsTheError) {
    SKIP_WITHOUT_X();
    ObservedDlg dlg;
    Run(dlg, [&](ObservedDlg& d) {
        X11Session::Click(d.GetDlgItem(IDC_WATCH));
        ASSERT_TRUE(WaitFor([&] { return !prompts.boxes.empty(); }));
        EXPECT_FALSE(d.IsIconic());
        EXPECT_TRUE(d.WatchedFolders().empty());
    });
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].text, "Error, you must specify the folder to sort!");
}

namespace {

// The desktop's notification service, as far as a test needs it: on a private session bus of
// its own, it takes every Notify call and keeps its summary and body.
class NotificationServer : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != "Notify" || message.arguments().size() < 5) {
            return false;
        }
        notes.push_back({message.arguments()[3].toString(), message.arguments()[4].toString()});
        connection.send(message.createReply(QVariant::fromValue(static_cast<uint>(notes.size()))));
        return true;
    }
    std::vector<std::pair<QString, QString>> notes;
};

}  // namespace

// A watch run that leaves files says so once, through the desktop's notification service, with
// the count and the first cause; what more is left within the minute waits for the next one.
TEST_F(X11Test, AFileLeftInAWatchGivesOneNotification) {
    SKIP_WITHOUT_X();
    if (X11Session::SessionBus().empty()) {
        GTEST_SKIP() << "dbus-daemon cannot start a session bus here";
    }
    QDBusConnection server = QDBusConnection::connectToBus(
        QString::fromStdString(X11Session::SessionBus()), "notifications");
    NotificationServer notifications;
    ASSERT_TRUE(server.registerService("org.freedesktop.Notifications"));
    ASSERT_TRUE(server.registerVirtualObject("/org/freedesktop/Notifications", &notifications));
    WriteFile("CONFIG.TQ", "{PDF}{" + (dir / "missing") + "}\r\n");
    ObservedDlg dlg;
    Run(dlg, [&](ObservedDlg& d) {
        d.m_strSourceFolder = dir / "in";
        d.CDialog::UpdateData(FALSE);
        X11Session::Click(d.GetDlgItem(IDC_WATCH));
        WriteFile(dir / "in/a.pdf", "a");
        ASSERT_TRUE(WaitFor([&] { return !notifications.notes.empty(); }));
        WriteFile(dir / "in/b.pdf", "b");  // left too, within the minute
        ASSERT_TRUE(WaitFor([&] { return d.runs >= 2 && !d.JobInProgress(); }));
        QTest::qWait(500);
    });
    ASSERT_EQ(notifications.notes.size(), 1u);
    EXPECT_EQ(notifications.notes[0].first.toStdString(), "1 file left in " + (dir / "in"));
    EXPECT_EQ(notifications.notes[0].second.toStdString().rfind("a.pdf: ", 0), 0u)
        << notifications.notes[0].second.toStdString();
    EXPECT_TRUE(prompts.boxes.empty());  // a watch shows no box
    QDBusConnection::disconnectFromBus("notifications");
}

// Ctrl+Z while a watch is on offers to stop it and undo every run of it that moved files; the
// files put back stay where they are.
TEST_F(X11Test, CtrlZDuringAWatchUndoesItsRunsAndTheFilesStay) {
    SKIP_WITHOUT_X();
    ::setenv("DORVALEX_HISTORY", (dir / "history.sqlite3").c_str(), 1);
    prompts.replies = {IDYES};
    ObservedDlg dlg;
    ::unsetenv("DORVALEX_HISTORY");
    Run(dlg, [&](ObservedDlg& d) {
        d.m_strSourceFolder = dir / "in";
        d.CDialog::UpdateData(FALSE);
        X11Session::Click(d.GetDlgItem(IDC_WATCH));
        for (const char* name : {"a.pdf", "b.pdf"}) {
            WriteFile(dir / "in" + "/" + name, name);
            ASSERT_TRUE(WaitFor([&] { return Exists(dir / "out/" + name); }));
            ASSERT_TRUE(WaitIdle(d));
        }
        QTest::qWait(500);  // the empty runs the moves cause, which Ctrl+Z must pass over
        ASSERT_TRUE(WaitIdle(d));
        Raise(d);
        X11Session::Key(XK_z, {XK_Control_L});
        ASSERT_TRUE(WaitFor([&] { return !prompts.boxes.empty(); }));
        ASSERT_TRUE(WaitIdle(d));
        EXPECT_TRUE(d.WatchedFolders().empty());
        QTest::qWait(1000);  // a watch still on would sort them away within this
    });
    ASSERT_FALSE(prompts.boxes.empty());
    EXPECT_EQ(prompts.boxes[0].text, "Stop watching " + (dir / "in") +
                                         " and undo its 2 runs: 2 files back to " + (dir / "in") +
                                         "?");
    EXPECT_EQ(ListNames(dir / "in"), (std::vector<std::string>{"a.pdf", "b.pdf"}));
    EXPECT_TRUE(ListNames(dir / "out").empty());
}

// Ctrl+H opens the history: the run is listed with its files, a search finds a file by name,
// and the run is undone from there after its Yes/No box.
TEST_F(X11Test, TheHistoryWindowListsSearchesAndUndoes) {
    SKIP_WITHOUT_X();
    ::setenv("DORVALEX_HISTORY", (dir / "history.sqlite3").c_str(), 1);
    WriteFile(dir / "in/a.pdf", "a");
    WriteFile(dir / "in/b.pdf", "b");
    prompts.replies = {IDYES};
    ObservedDlg dlg;
    std::vector<std::string> runRow, filesTitles;
    int filesShown = -1, found = -1;
    std::string said;
    Run(dlg, [&](ObservedDlg& d) {
        d.m_strSourceFolder = dir / "in";
        d.CDialog::UpdateData(FALSE);
        Execute(d);
        ASSERT_EQ(ListNames(dir / "out").size(), 2u);
        bool done = false;
        WhenShown("history", [&](QWidget* w) {
            ASSERT_TRUE(X11Session::WaitForFocus(w->winId(), 10000));
            auto* runs = w->findChild<QTreeWidget*>("runs");
            auto* files = w->findChild<QTreeView*>("files");
            for (int c = 0; c < runs->columnCount(); ++c) {
                runRow.push_back(runs->topLevelItem(0)->text(c).toStdString());
            }
            filesShown = files->model()->rowCount();
            filesTitles.push_back(w->findChild<QLabel*>("filesTitle")->text().toStdString());
            X11Session::Key(XK_n, {XK_Alt_L});  // the search field, by its label's key
            auto* find = w->findChild<QLineEdit*>("find");
            EXPECT_TRUE(WaitFor([&] { return find->hasFocus(); }));
            X11Session::Type("a.pdf");
            EXPECT_TRUE(WaitFor([&] { return find->text() == "a.pdf"; }));
            X11Session::Key(XK_Return);
            auto* title = w->findChild<QLabel*>("filesTitle");
            EXPECT_TRUE(WaitFor([&] { return title->text().startsWith("Files named"); }));
            found = files->model()->rowCount();
            filesTitles.push_back(title->text().toStdString());
            X11Session::Key(XK_u, {XK_Alt_L});  // "Undo this run"
            WaitFor([&] { return w->findChild<QLabel*>("status")->text().startsWith("Undone"); });
            said = w->findChild<QLabel*>("status")->text().toStdString();
            X11Session::Key(XK_Escape);
            done = true;
        });
        X11Session::Key(XK_h, {XK_Control_L});
        ASSERT_TRUE(WaitFor([&] { return done; }));
    });
    ::unsetenv("DORVALEX_HISTORY");
    ASSERT_EQ(runRow.size(), 10u);
    EXPECT_EQ(runRow[2], "dorvalex");
    EXPECT_EQ(runRow[3], "window");
    EXPECT_EQ(runRow[4], "move");
    EXPECT_EQ(runRow[5], dir / "in");
    EXPECT_EQ(runRow[6], "2");
    EXPECT_EQ(filesShown, 2);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(filesTitles[1], "Files named a.pdf (1):");
    EXPECT_EQ(said, "Undone: 2 files");
    ASSERT_GE(prompts.boxes.size(), 2u);
    EXPECT_EQ(prompts.boxes[1].text,
              "Undo run " + runRow[0] + ": 2 files back to " + (dir / "in") + "?");
    EXPECT_EQ(ListNames(dir / "in"), (std::vector<std::string>{"a.pdf", "b.pdf"}));
}

// An undo from the history window, held at its 11th file: "Stop the undo" stops it after the
// file in hand and the run stays offered; undone again and held again, closing the window stops
// that undo the same way before the window goes.
TEST_F(X11Test, TheHistoryWindowStopsAnUndoAndClosingItStopsOneToo) {
    SKIP_WITHOUT_X();
    ::setenv("DORVALEX_HISTORY", (dir / "history.sqlite3").c_str(), 1);
    for (int i = 0; i < 200; ++i) {
        WriteFile(dir / ("in/f" + std::to_string(1000 + i) + ".pdf"), "x");
    }
    prompts.replies = {IDYES, IDYES, IDYES};
    ObservedDlg dlg;
    std::string progress, button, stopped, closing;
    std::size_t backAfterStop = 0;
    bool closed = false;
    Run(dlg, [&](ObservedDlg& d) {
        d.m_strSourceFolder = dir / "in";
        d.CDialog::UpdateData(FALSE);
        Execute(d);
        ASSERT_EQ(ListNames(dir / "out").size(), 200u);
        WhenShown("history", [&](QWidget* w) {
            ASSERT_TRUE(X11Session::WaitForFocus(w->winId(), 10000));
            auto* status = w->findChild<QLabel*>("status");
            auto* undo = w->findChild<QPushButton*>("undo");
            {
                Gate gate(TransferStep::beforeRename, 10);
                X11Session::Key(XK_u, {XK_Alt_L});
                ASSERT_TRUE(WaitFor([&] { return gate.Waiting(); }));
                ASSERT_TRUE(WaitFor([&] { return status->text().contains("of 200 files"); }));
                progress = status->text().toStdString();
                button = undo->text().toStdString();
                X11Session::Key(XK_s, {XK_Alt_L});
                ASSERT_TRUE(WaitFor([&] { return status->text().contains("stopping"); }));
            }
            ASSERT_TRUE(WaitFor([&] { return status->text().startsWith("Undone"); }));
            stopped = status->text().toStdString();
            backAfterStop = ListNames(dir / "in").size();
            Gate gate(TransferStep::beforeRename, 10);
            X11Session::Key(XK_u, {XK_Alt_L});
            ASSERT_TRUE(WaitFor([&] { return gate.Waiting(); }));
            X11Session::Key(XK_Escape);
            ASSERT_TRUE(WaitFor([&] { return status->text().contains("closes"); }));
            closing = status->text().toStdString();
            gate.Release();
            ASSERT_TRUE(WaitFor([&] { return !w->isVisible(); }));
            closed = true;
        });
        X11Session::Key(XK_h, {XK_Control_L});
        ASSERT_TRUE(WaitFor([&] { return closed; }, 30000));
    });
    ::unsetenv("DORVALEX_HISTORY");
    EXPECT_EQ(progress.rfind("Undoing: putting the files back: ", 0), 0u) << progress;
    EXPECT_EQ(button, "&Stop the undo");
    EXPECT_EQ(stopped, "Undone: 11 files; stopped: 189 files not reached (undo again for them)");
    EXPECT_EQ(backAfterStop, 11u);
    EXPECT_NE(closing.find("(stopping after the file in hand); the window closes then"),
              std::string::npos)
        << closing;
    EXPECT_TRUE(closed);
    // Each undo put back the file in hand and no more.
    EXPECT_EQ(ListNames(dir / "in").size(), 22u);
    EXPECT_EQ(ListNames(dir / "out").size(), 178u);
}

// Quit while a folder browser is open closes the browser and ends the dialog as a quit does.
TEST_F(X11Test, QuitWithAFolderBrowserOpenEndsTheDialog) {
    SKIP_WITHOUT_X();
    SetPromptHooks({[&](const MessageBoxRequest& r) {
                        prompts.boxes.push_back({r.text.str(), r.caption.str(), r.style, ""});
                        return IDOK;
                    },
                    {}});  // the real folder browser
    ObservedDlg dlg;
    bool browserSeen = false;
    const int result = Run(
        dlg,
        [&](ObservedDlg& d) {
            WhenShown("QFileDialog", [&](QWidget* browser) {
                browserSeen = true;
                // Out of the way of "Quit", as a person would drag it.
                browser->setGeometry(0, 0, 320, 240);
                QTest::qWait(300);
                X11Session::Click(d.GetDlgItem(IDCANCEL));
            });
            X11Session::Click(d.GetDlgItem(IDC_BROWSE_SOURCE));
        },
        false);
    EXPECT_TRUE(browserSeen);
    EXPECT_EQ(result, IDCANCEL);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(w->isVisible() && w->inherits("QFileDialog"));
    }
}

namespace {

// The window program as a user starts it, on this test's X server, in `folder`.
pid_t StartProgram(const std::string& folder, const std::vector<std::string>& args,
                   const std::string& errFile) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        ::unsetenv("QT_QPA_PLATFORM");
        std::vector<char*> argv{const_cast<char*>(DORVALEX_WINDOW_PROGRAM)};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for `pid` up to `ms`; its exit status, or -1.
int WaitForExit(pid_t pid, int ms) {
    int status = 0;
    const bool ended = QTest::qWaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, ms);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// A rule removed by keyboard, then SIGTERM (a session's end, a systemd stop): the rules file
// has the change, as after a quit.
TEST_F(X11Test, SigtermAfterARuleEditSavesTheRules) {
    SKIP_WITHOUT_X();
    WriteFile("CONFIG.TQ", "{PDF}{/a}\r\n{DOC}{/b}\r\n");
    const pid_t pid = StartProgram(dir.path(), {}, dir / "stderr");
    ASSERT_NE(X11Session::WaitForActive("DORVALEX", 20000), 0u);
    QTest::qWait(300);
    for (int i = 0; i < 8; ++i) {
        X11Session::Key(XK_Tab);  // from the first "Browse" to the rules list
    }
    X11Session::Key(XK_space);  // the first rule into the fields
    X11Session::Key(XK_Tab, {XK_Shift_L});
    X11Session::Key(XK_space);  // "-"
    X11Session::Sync();
    QTest::qWait(1500);  // the keys were delivered; the program takes them in its own time
    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitForExit(pid, 20000), 0);
    EXPECT_EQ(ReadFile("CONFIG.TQ"), "{DOC}{/b}\r\n");
}

// SIGTERM (a session's end) with the history window open over the main window: the history
// window closes and the program ends, as with a folder browser open.
TEST_F(X11Test, SigtermWithTheHistoryWindowOpenEndsTheProgram) {
    SKIP_WITHOUT_X();
    const pid_t pid = StartProgram(dir.path(), {"--history"}, dir / "stderr");
    ASSERT_NE(X11Session::WaitForActive("History of runs", 20000), 0u);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitForExit(pid, 20000), 0);
    const pid_t main = StartProgram(dir.path(), {}, dir / "stderr");
    ASSERT_NE(X11Session::WaitForActive("DORVALEX", 20000), 0u);
    QTest::qWait(300);
    X11Session::Key(XK_h, {XK_Control_L});
    ASSERT_NE(X11Session::WaitForActive("History of runs", 20000), 0u);
    ::kill(main, SIGTERM);
    EXPECT_EQ(WaitForExit(main, 20000), 0);
}

// A batch run whose file is left shows its "Copy error" box on the display, and, once it is
// closed, exits with status 1, as it does without a display.
TEST_F(X11Test, ABatchRunWithACopyErrorExitsOneWithADisplay) {
    SKIP_WITHOUT_X();
    WriteFile("CONFIG.TQ", "{PDF}{" + (dir / "missing") + "}\r\n");
    WriteFile(dir / "in/a.pdf", "a");
    const pid_t pid = StartProgram(dir.path(), {dir / "in"}, dir / "stderr");
    ASSERT_NE(X11Session::WaitForActive("Copy error", 20000), 0u);
    X11Session::Key(XK_Return);
    EXPECT_EQ(WaitForExit(pid, 20000), 1);
    EXPECT_TRUE(Exists(dir / "in/a.pdf"));
}
