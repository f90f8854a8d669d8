// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog's folder watches: each one bound to the folder (and the keep flag) it was started
// with, whatever the fields say later.
#include <QTime>
#include <algorithm>
#include <cstring>

#include "kit/files/FolderCheck.h"
#include "kit/files/Paths.h"
#include "kit/notify/ChangeNotification.h"
#include "res/resource.h"
#include "ui/DORVALEXDlg.h"
#include "ui/DialogWatch.h"
#include "ui/RunText.h"
#include "ui/WindowRun.h"
#include "watch/FolderWatch.h"

namespace {

// Starts, serves and stops the dialog's folder watches. A watch's thread puts each message into
// the shared m_watchInbox and then posts to the window, whose handlers drain the inbox; a folder
// change queues the watch's id in m_pendingWatchRuns. After a short timer RunAfterFolderChange
// takes one id and starts a sort job for it, and WatchRunEnded writes the outcome into the watch.
// Id 0 stands for the folder in the dialog's fields. The queues carry ids, not pointers, so a
// watch stopped in between is simply not found.
CString TrimmedFolder(CString strFolder) {
    strFolder.TrimRight();
    return strFolder;
}

}  // namespace

void CDORVALEXDlg::OnBnClickedWatch() {
    // Brings the fields into the members first, as both checks below and StartFolderWatch read the
    // members.
    UpdateData(TRUE);
    const CString strFolder = TrimmedFolder(m_strSourceFolder);
    // The checks of "Execute": a watch of nothing, or with nothing to sort by, is no watch.
    if (strFolder.IsEmpty() || m_arrExtensions.GetSize() < 1) {
        MessageBox(InputErrorText(strFolder.IsEmpty() ? SortRunResult::Input::noFolder
                                                      : SortRunResult::Input::noRules),
                   CString(), MB_OK);
        return;
    }
    // An errno value, 0 when the folder can be opened; asking now gives the user a box before any
    // thread is started.
    if (const int error = FolderOpenError(strFolder.str())) {
        MessageBox("Cannot watch " + strFolder + ": " + CString(std::strerror(error)), CString(),
                   MB_ICONERROR);
        return;
    }
    StartFolderWatch();
    ShowWindow(SW_MINIMIZE);
}

void CDORVALEXDlg::StartFolderWatch() {
    const CString strFolder = TrimmedFolder(m_strSourceFolder);
    for (const auto& watch : m_watches) {
        // This returns before the keep flag is read, so a second start with another flag leaves
        // the running watch as it was.
        if (SameFolder(watch->strFolder.str(), strFolder.str())) {
            // A second watch would only run every sort twice.
            ShowStatus("Already watching " + watch->strFolder);
            return;
        }
    }
    if (!m_watchInbox) {
        m_watchInbox = std::make_shared<WatchInbox>();
    }
    auto watch = std::make_unique<Watch>();
    watch->id = m_nNextWatchId++;
    watch->strFolder = strFolder;
    watch->bKeep = m_bKeepOriginals;
    watch->owner = std::make_unique<CFolderWatchOwner>(watch->evStop);
    const HWND hwnd = GetSafeHwnd();
    // Runs on the watch's thread, so it captures the window handle, the id and a share of the
    // inbox by value and never touches the dialog; the shared pointer keeps the inbox alive for as
    // long as the thread can call this.
    const auto post = [hwnd, inbox = m_watchInbox, id = watch->id](UINT msg, WPARAM w, LPARAM l) {
        {
            const std::lock_guard<std::mutex> lock(inbox->mutex);
            // Stored before the window message is posted, or the handler could run first and find
            // the inbox empty.
            inbox->messages.push_back({id, msg, w, l});
        }
        return PostMessage(hwnd, msg, w, l);
    };
    // The thread may post before the watch is in m_watches; that is no loss, because the window
    // handles messages on this same thread, after this method has returned.
    CWinThread* pThread = watch->owner->Start(strFolder, post);
    if (pThread == nullptr) {
        throw std::runtime_error("No thread could be started to watch " + strFolder.str() + ".");
    }
    m_pWatchThread = pThread;
    watch->strLast.Format("Watching %s", strFolder);
    m_watches.push_back(std::move(watch));
    ShowWatchSummary();
}

// The pointer stays good while other watches are added, since the vector holds unique_ptrs, but
// not past the erase of this watch.
CDORVALEXDlg::Watch* CDORVALEXDlg::FindWatch(int id) {
    const auto it = std::find_if(m_watches.begin(), m_watches.end(),
                                 [id](const auto& w) { return w->id == id; });
    return it == m_watches.end() ? nullptr : it->get();
}

std::vector<CString> CDORVALEXDlg::WatchedFolders() const {
    std::vector<CString> folders;
    for (const auto& watch : m_watches) {
        folders.push_back(watch->strFolder);
    }
    return folders;
}

void CDORVALEXDlg::TakeWatchMessages() {
    std::vector<WatchInbox::Message> messages;
    if (m_watchInbox) {
        const std::lock_guard<std::mutex> lock(m_watchInbox->mutex);
        // Swapped out so that the lock is held only briefly and the watch threads can go on
        // posting while the messages are handled. One call takes everything, so the handler of a
        // later window message may find nothing left.
        messages.swap(m_watchInbox->messages);
    }
    for (const WatchInbox::Message& m : messages) {
        Watch* watch = FindWatch(m.watch);
        if (watch == nullptr) {
            continue;  // stopped since
        }
        if (m.msg == g_nFolderChangeMsg) {
            // Several changes of one watch in the same batch end up as one pending run, as
            // ScheduleWatchRun skips an id already queued.
            ScheduleWatchRun(m.watch);
        } else if (m.wParam != ChangeNotification::Report::started) {
            const CString strText = WatchStateText(m.wParam, m.lParam, watch->strFolder);
            if (!strText.IsEmpty()) {
                watch->strLast = strText;
                // While a job runs, the text is only kept in strLast and the status line is left
                // to the job.
                if (!m_pJob) {
                    ShowStatus(strText);
                }
            }
        }
    }
}

LRESULT CDORVALEXDlg::OnSetNotifyFolderChange(WPARAM, LPARAM) {
    for (const auto& watch : m_watches) {
        // Must come before the inbox is drained: a change that arrived between a drain and a later
        // release would be held back as already announced, and its run would be missed.
        watch->owner->NotificationTaken();  // the threads may notify again
    }
    const std::size_t before = m_pendingWatchRuns.size();
    TakeWatchMessages();
    if (m_pendingWatchRuns.size() == before && m_watches.empty()) {
        // Posted by no watch of this window: the folder in the fields is sorted, as ever.
        ScheduleWatchRun(0);
    }
    return 0;
}

void CDORVALEXDlg::ScheduleWatchRun(int watch) {
    if (Ending()) {
        return;
    }
    if (std::find(m_pendingWatchRuns.begin(), m_pendingWatchRuns.end(), watch) ==
        m_pendingWatchRuns.end()) {
        m_pendingWatchRuns.push_back(watch);
    }
    if (m_pJob) {
        return;  // one run follows the one in hand (StartNextJob)
    }
    m_bAutoMode = TRUE;
    // While files keep coming back, the status says why the sort waits.
    m_strStatus = m_returningFiles.Pause() > 0 ? m_strReturningWarning : CString("Folder changed!");
    ShowStatus(m_strStatus);
    // The pause before the run is a timer, not a sleep of this thread: changes that come
    // meanwhile are covered by the same run.
    if (!HasTimer(IDT_WATCH_RUN)) {
        SetTimer(IDT_WATCH_RUN, 100 + static_cast<UINT>(m_returningFiles.Pause()));
    }
}

void CDORVALEXDlg::RunAfterFolderChange() {
    // A window timer repeats until killed, and while it exists ScheduleWatchRun would set no new
    // one.
    KillTimer(IDT_WATCH_RUN);
    if (m_pJob || Ending() || m_pendingWatchRuns.empty()) {
        return;
    }
    const int id = m_pendingWatchRuns.front();
    m_pendingWatchRuns.erase(m_pendingWatchRuns.begin());
    m_bAutoMode = TRUE;
    const Watch* watch = FindWatch(id);
    if (id != 0 && watch == nullptr) {
        // The id is already off the queue, so this call ends here without a run; StartNextJob
        // gives whatever else is pending its turn.
        StartNextJob();
        return;
    }
    // Its input checks, as a run's: a rule table emptied since says so.
    CString strFolder = watch ? watch->strFolder : m_strSourceFolder;
    // The check works on a host of its own, with the watch's folder but the dialog's present
    // rules, so the dialog's members stay as they are.
    CSortRunHost check;
    check.m_strSourceFolder = strFolder;
    check.m_arrExtensions = m_arrExtensions;
    if (!check.CheckInput()) {
        MessageBox(InputErrorText(check.m_runResult.input), CString(), MB_OK);
        StartNextJob();
        return;
    }
    // A watch runs with the keep flag and the memory of copied originals it has had since its
    // start; id 0 takes those of the dialog.
    StartRun(JobKind::watch, check.m_strSourceFolder, watch ? watch->bKeep : m_bKeepOriginals, id,
             watch ? watch->copied : m_pFieldsCopied);
}

void CDORVALEXDlg::WatchRunEnded(int id, CWindowRun& run) {
    for (const CString& target : run.m_arrMovedTargets) {
        m_returningFiles.Moved(target);
    }
    CString strWarning;
    // Closes the run for the guard against returning files, so all its targets have to be reported
    // before.
    m_returningFiles.EndRun(strWarning);
    if (!strWarning.IsEmpty()) {
        m_strReturningWarning = strWarning;  // still why the sort waits after a quiet run
    }
    // Null for id 0, and also when the watch was stopped while its run was still going; the lines
    // below allow for both.
    Watch* watch = FindWatch(id);
    const SortRunResult& result = run.m_result;
    const CString strFolder = watch ? watch->strFolder : run.m_strSourceFolder;
    // Only runs that transferred something and have an id in the history are remembered for the
    // watch.
    if (watch != nullptr && result.nTransferred > 0 && m_recorder.RunId() != 0) {
        watch->runs.push_back(m_recorder.RunId());
    }
    // A run that moved and left nothing keeps the previous text. Otherwise it reads, say,
    // "Watching /home/me/Inbox: at 14:05:09, 3 moved, 1 left", with the first cause in brackets.
    if (watch != nullptr && (result.nTransferred > 0 || run.m_nLeft > 0)) {
        CString text;
        text.Format("Watching %s: at %s, %d %s, %d left", strFolder,
                    CString(QTime::currentTime().toString("HH:mm:ss").toStdString()),
                    static_cast<int>(result.nTransferred),
                    CString(run.m_bKeepOriginals ? "copied" : "moved"),
                    static_cast<int>(run.m_nLeft));
        if (!run.m_arrLeftCauses.empty()) {
            text += " (" + run.m_arrLeftCauses.front() + ")";
        }
        watch->strLast = text;
    }
    m_notifier.FilesLeft(strFolder, run.m_nLeft, run.m_arrLeftCauses);
    if (watch != nullptr && result.nModeUnkept > 0 && !watch->bModeUnkeptSaid) {
        watch->bModeUnkeptSaid = true;  // once, not at every run of a long watch
        watch->strLast += "; " + ModeUnkeptText(result);
    }
    m_strStatus = watch != nullptr ? watch->strLast : CString();
    ShowStatus(m_strStatus);
    ShowWatchSummary();
}

void CDORVALEXDlg::ShowWatchSummary() {
    if (m_watches.empty()) {
        SetWindowText(m_strTitle);
        return;
    }
    // What a minimised window still shows: its title.
    CString title;
    // One watch is named by its folder, as in "Watching Inbox - " and the usual title; two give
    // "Watching 2 folders - ".
    if (m_watches.size() == 1) {
        title.Format("Watching %s - %s", FileNamePart(m_watches.front()->strFolder), m_strTitle);
    } else {
        title.Format("Watching %d folders - %s", static_cast<int>(m_watches.size()), m_strTitle);
    }
    SetWindowText(title);
    if (!m_pJob) {
        ShowStatus(m_watches.back()->strLast);
    }
}

LRESULT CDORVALEXDlg::OnWatchStateChange(WPARAM wParam, LPARAM lParam) {
    // Read before the drain. With no watch in the window the message came from elsewhere, so its
    // own parameters are used with the folder of the fields.
    const bool bFromWatch = !m_watches.empty();
    TakeWatchMessages();
    if (!bFromWatch && wParam != ChangeNotification::Report::started) {
        const CString strText = WatchStateText(wParam, lParam, m_strSourceFolder);
        if (!strText.IsEmpty() && !m_pJob) {
            ShowStatus(strText);
        }
    }
    return 0;
}

void CDORVALEXDlg::StopWatch(int id) {
    const auto it = std::find_if(m_watches.begin(), m_watches.end(),
                                 [id](const auto& w) { return w->id == id; });
    if (it == m_watches.end()) {
        return;
    }
    (*it)->owner->StopAll();
    // Comes after StopAll, as it destroys the Watch along with its stop event and owner. Messages
    // of this id still in the inbox are dropped by TakeWatchMessages.
    m_watches.erase(it);
    m_pendingWatchRuns.erase(std::remove(m_pendingWatchRuns.begin(), m_pendingWatchRuns.end(), id),
                             m_pendingWatchRuns.end());
    // Only a run of this very watch is stopped, and it is only asked to: it ends later, when
    // FindWatch no longer knows the id.
    if (m_pJob && m_jobKind == JobKind::watch && m_nJobWatch == id) {
        m_pJob->Stop();
    }
    m_pWatchThread = nullptr;
    ShowWatchSummary();
}

void CDORVALEXDlg::StopFolderWatches() {
    for (const auto& watch : m_watches) {
        watch->owner->StopAll();
    }
    m_watches.clear();
    m_pendingWatchRuns.clear();
    m_pWatchThread = nullptr;
    // The window may already be gone when this is called, and then there is no title to restore.
    if (GetSafeHwnd() != 0) {
        SetWindowText(m_strTitle);
    }
}
