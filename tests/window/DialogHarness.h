// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <unistd.h>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "kit/transfer/TransferSteps.h"
#include "kit/window/UserPrompts.h"
#include "res/resource.h"
#include "ui/DORVALEXDlg.h"
#include "ui/DirectoryBrowse.h"

// The main dialog with counters: how often the controls were read, and how many runs began
// (on their own threads).
class ObservedDlg : public CDORVALEXDlg {
public:
    BOOL UpdateData(BOOL bSave = TRUE) override {
        if (bSave) {
            ++reads;
        }
        return CDORVALEXDlg::UpdateData(bSave);
    }
    int reads = 0;
    int runs = 0;

protected:
    void OnRunStarted() override { ++runs; }
};

// Holds a run at `step` of its file number `after` + 1 until released: a run as long as the test
// needs. The hook shares the state, so a worker still waking in it outlives the Gate.
class Gate {
public:
    Gate(TransferStep at, int after) : m_state(std::make_shared<State>()) {
        m_state->after = after;
        SetTransferHook([state = m_state, at](TransferStep step, const std::string&) {
            if (step != at) {
                return;
            }
            std::unique_lock<std::mutex> lock(state->mutex);
            if (++state->files > state->after) {
                state->bWaiting = true;
                state->released.wait(lock, [&state] { return state->bOpen; });
            }
        });
    }
    ~Gate() {
        Release();
        SetTransferHook({});
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    bool Waiting() {
        const std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->bWaiting;
    }
    void Release() {
        {
            const std::lock_guard<std::mutex> lock(m_state->mutex);
            m_state->bOpen = true;
        }
        m_state->released.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        int after = 0;
        int files = 0;
        bool bWaiting = false;
        bool bOpen = false;
    };
    std::shared_ptr<State> m_state;
};

// Records every message box and answers the folder browser from a queue; a hook may act while
// a box is "open" (the box's modal loop runs then).
class Prompts {
public:
    struct Box {
        std::string text, caption;
        unsigned style;
        std::string statusShown;  // the status line while the box was up
    };

    Prompts() {
        SetPromptHooks({[this](const MessageBoxRequest& r) {
                            Box box{r.text.str(), r.caption.str(), r.style, StatusText()};
                            boxes.push_back(box);
                            if (onBox) {
                                onBox(box);
                            }
                            if (r.style & MB_YESNO) {
                                const int reply = replies.empty() ? IDNO : replies.front();
                                if (!replies.empty()) {
                                    replies.pop_front();
                                }
                                return reply;
                            }
                            return IDOK;
                        },
                        [this](const FolderBrowseRequest& r) -> std::optional<CString> {
                            browseTitles.push_back(r.title.str());
                            browseStarts.push_back(r.initialFolder.str());
                            if (answers.empty()) {
                                return std::nullopt;
                            }
                            std::optional<CString> answer = answers.front();
                            answers.pop_front();
                            return answer;
                        }});
    }
    ~Prompts() { SetPromptHooks({}); }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const Box& b : boxes) {
            texts.push_back(b.text);
        }
        return texts;
    }

    CDORVALEXDlg* dialog = nullptr;
    std::vector<Box> boxes;
    std::function<void(const Box&)> onBox;
    std::deque<std::optional<CString>> answers;  // nullopt: cancel
    std::deque<int> replies;                     // to Yes/No boxes, in order; none left: No
    std::vector<std::string> browseTitles, browseStarts;

private:
    std::string StatusText() const {
        if (dialog == nullptr || dialog->GetDlgItem(IDC_STATUS) == nullptr) {
            return {};
        }
        return static_cast<QLabel*>(dialog->GetDlgItem(IDC_STATUS))
            ->text()
            .toLocal8Bit()
            .toStdString();
    }
};

// A temporary working folder (CONFIG.TQ lives in the current folder) and a dialog run with a
// script that acts inside its modal loop.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_oldCwd = ::getcwd(nullptr, 0);
        if (::chdir(dir.path().c_str()) != 0) {
            FAIL() << "chdir";
        }
        CDirectoryBrowse::s_strLastFolder.Empty();
    }
    void TearDown() override {
        if (m_oldCwd) {
            [[maybe_unused]] int rc = ::chdir(m_oldCwd);
            std::free(m_oldCwd);
        }
    }

    // Runs `dlg` modally; `script` runs once the dialog is up. When the script leaves the
    // dialog open, it is closed with Escape. Returns DoModal's result.
    int Run(ObservedDlg& dlg, const std::function<void(ObservedDlg&)>& script,
            bool closeAfter = true) {
        prompts.dialog = &dlg;
        dlg.m_pArguments = &arguments;
        QTimer::singleShot(0, [&] {
            if (!QTest::qWaitForWindowActive(dlg.GetWidget(), 10000)) {
                // A busy window manager may leave a new window without the focus: asked for it,
                // as a click on the window would.
                dlg.GetWidget()->raise();
                dlg.GetWidget()->activateWindow();
                if (!QTest::qWaitForWindowActive(dlg.GetWidget(), 20000)) {
                    ADD_FAILURE() << "the dialog never became active";
                    dlg.EndDialog(IDCANCEL);  // its script would wait for what never comes
                    return;
                }
            }
            script(dlg);
            // Escape during a run only stops it: the dialog closes once it is idle.
            if (closeAfter && dlg.GetSafeHwnd() != 0 && WaitIdle(dlg)) {
                QTest::keyClick(dlg.GetWidget(), Qt::Key_Escape);
            }
        });
        return dlg.DoModal();
    }

    static QLineEdit* Edit(CDialog& d, int id) { return static_cast<QLineEdit*>(d.GetDlgItem(id)); }
    static QTreeWidget* List(CDialog& d) {
        return static_cast<QTreeWidget*>(d.GetDlgItem(IDC_RULES_LIST));
    }
    static void Click(CDialog& d, int id) { QTest::mouseClick(d.GetDlgItem(id), Qt::LeftButton); }
    static std::string Text(CDialog& d, int id) {
        QWidget* w = d.GetDlgItem(id);
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            return e->text().toLocal8Bit().toStdString();
        }
        return static_cast<QLabel*>(w)->text().toLocal8Bit().toStdString();
    }
    static std::vector<std::pair<std::string, std::string>> Rows(CDialog& d) {
        std::vector<std::pair<std::string, std::string>> rows;
        QTreeWidget* list = List(d);
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            rows.emplace_back(list->topLevelItem(i)->text(0).toStdString(),
                              list->topLevelItem(i)->text(1).toStdString());
        }
        return rows;
    }
    // Waits for `done` on a deadline, in small steps, handling events meanwhile.
    static bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
        return QTest::qWaitFor(done, ms);
    }
    // Waits until no run or undo of `d` is in progress (they go on threads of their own).
    static bool WaitIdle(CDORVALEXDlg& d, int ms = 20000) {
        return WaitFor([&] { return d.GetSafeHwnd() == 0 || !d.JobInProgress(); }, ms);
    }
    // Presses "Execute" and waits for the run to end.
    static void Execute(CDORVALEXDlg& d) {
        Click(d, IDC_EXECUTE);
        EXPECT_TRUE(WaitIdle(d));
    }

    TempFolder dir;
    Prompts prompts;
    CStringArray arguments;

private:
    char* m_oldCwd = nullptr;
};
