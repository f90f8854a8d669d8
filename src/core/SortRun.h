// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/CopiedOriginals.h"
#include "history/Recorder.h"
#include "kit/base/Types.h"
#include "kit/text/CString.h"
#include "kit/text/CStringArray.h"
#include "kit/transfer/DryRunPlan.h"
#include "kit/transfer/FileRecord.h"
#include "kit/transfer/TransferResult.h"

// A recorded run's batches: the first of each token small, so that its files need not wait
// long for their intents; each next one four times larger (as fewer commits cost less), while
// the one before it moves.
inline constexpr std::size_t kFirstRecordedBatch = 64;
inline constexpr std::size_t kRecordedBatch = 2048;

// One file a run would copy or move, with its size.
struct PlannedTransfer {
    CString strSource;
    CString strTarget;
    std::uint64_t ullSize = 0;
};

// What a run did: whether it stopped at an input check, how many files it transferred (or
// found sorted already), left, or found gone, and whether it was stopped early.
struct SortRunResult {
    enum class Input { ok, noFolder, noRules } input = Input::ok;
    std::size_t nTransferred = 0;
    std::size_t nLeft = 0;
    std::size_t nGone = 0;
    bool bStopped = false;
    // A stopped run: the matching files it never came to (each counted once).
    std::size_t nUnreached = 0;
    // Files copied without their permission bits or times, where the target's file system has
    // no place for them (FAT, exFAT), and the first such target's folder: said once per run.
    std::size_t nModeUnkept = 0;
    std::string strModeUnkeptFolder;
};

// The box of a run that stopped at an input check.
CString InputErrorText(SortRunResult::Input input);
// The text of the copy-error box.
CString CopyErrorText(const CString& strSource, const CString& strTarget);

// The sort run: distributes the files that lie directly in the source folder over the rules'
// destination folders by extension. A host (the window, the command-line tool, a test) sets
// the members, calls Run, and hears about each file through the virtual functions.
class CSortRunHost {
public:
    virtual ~CSortRunHost() = default;

    // One run from the members as they stand: checks the input, then transfers the files of
    // every rule and token in order. Asks nothing and shows nothing.
    SortRunResult Run();
    // Lists into m_arrFoundFiles the files of the source folder whose extension is the mask's.
    void CollectFiles(CString strMask);

    // What a run would transfer, in order, from the members as they stand; nothing is touched.
    // A file is planned as if every earlier copy succeeded.
    std::vector<PlannedTransfer> PlanRun();

    // Told of each file once its outcome is known (at once, or at its batch's flush), with its
    // own record.
    virtual void OnFileDone(const FileRecord& /*record*/) {}
    // Asked before each file, with its record: may choose another target name, and says what
    // to do with a taken one and why.
    virtual void ChooseTarget(FileRecord& /*record*/) {}
    // Told once the source folder is listed, with how many files the run is about to take up
    // (a guess: files may come and go meanwhile); only where m_bCountFiles is set.
    virtual void OnFilesFound(std::size_t /*nFiles*/) {}
    // Told before the first file of a destination is transferred.
    virtual void PrepareDestination(const CString& /*strDestination*/) {}
    // Told when m_strStatus or m_strExtensions changed.
    virtual void OnStatusChanged() {}
    // Told when a target name that the choice expected free (keepExisting) is taken: may
    // change the record's choice and target, and returns true to try again (once).
    virtual bool ResolveTakenTarget(FileRecord& /*record*/) { return false; }
    // Asked before each file: true ends the run after the file in hand (its batch completed).
    virtual bool ShouldStop() { return false; }
    // Told whenever the files transferred so far have all ended (after a token, or after the
    // tokens whose moves across file systems shared one flush): the run holds none of them
    // open (no lease keeps a writer of them waiting) until the next token's transfers start.
    virtual void OnTransfersSettled() {}

    // The outcome of the last run, or of the run in progress.
    SortRunResult m_runResult;
    // Whether the run counts its files first, for a host that shows how far it is.
    bool m_bCountFiles = false;

    // A dry run: Run decides every file as it would, through the same functions in the same
    // order, and reports each as it would report it, but changes nothing (and records
    // nothing). While it goes on, DryPlan() says what it would have done so far.
    BOOL m_bDryRun = FALSE;
    DryRunPlan* DryPlan() { return m_pDryPlan.get(); }

    // Where the runs are recorded (none: not recorded), and what the host says of its runs
    // (program, mode, rules file); the run fills in its folder and action.
    history::Recorder* m_pRecorder = nullptr;
    history::RunInfo m_historyRun;
    // What a watch that copies remembers of the originals it copied (none: every original is
    // looked at): unchanged originals whose copies stand unchanged are passed over, unread.
    CCopiedOriginals* m_pCopiedOriginals = nullptr;

    BOOL m_bAutoMode = FALSE;
    CStringArray m_arrExtensions;
    CStringArray m_arrDestinations;
    BOOL m_bKeepOriginals = FALSE;
    CString m_strSourceFolder;
    CString m_strExtensions;
    CStringArray m_arrFoundFiles;
    // The same files as the scan read them: the path (its name known), type, size and times,
    // which travel as they are into each file's record.
    struct FoundFile {
        FilePath path;
        EntryStatus entry;
        FileIdentity identity;  // what a rename keeps, for the history
    };
    std::vector<FoundFile> m_arrFoundEntries;
    CString m_strDestination;
    CString m_strStatus;

protected:
    // The source folder's listing while a run is in progress.
    class CRunListing* m_pRunListing = nullptr;

public:
    // The two input checks (m_runResult.input says which failed); on success the source folder
    // ends in the separator.
    bool CheckInput();

protected:
    // Copies or moves every file of m_arrFoundEntries into `strDestination`.
    void TransferFiles(const CString& strExtension, const CString& strDestination,
                       class CFileTransfer& transfer);
    // One token of the run, with its rule's destination and extension list.
    struct Step {
        CString strToken;
        CString strDestination;
        CString strList;  // as the status shows it
    };
    // A batch whose intents were handed to the history.
    struct Proposed {
        std::vector<FileRecord> batch;
        history::Recorder::Ticket ticket;
    };
    // Every token of the rules, in run order.
    std::vector<Step> RunSteps() const;
    // What the run does with each file's outcome: counts it, records it, tells the host.
    void Heard(const FileRecord& record);
    // The run's hooks into its transfer: the history before a trash, the dry run, the resolver.
    void Connect(class CFileTransfer& transfer);
    // After the steps: a stop counted, the waiting originals flushed, the history ended.
    void EndRun(class CFileTransfer& transfer);
    // Lists and transfers the files of every step in turn, until the host says stop.
    void SortSteps(class CFileTransfer& transfer);
    // A recorded run's files for `strDestination`, in batches whose intents go first.
    void TransferRecorded(const CString& strDestination, class CFileTransfer& transfer);
    // Lists the next step's files and proposes their first batch while this token's last
    // batch moves, unless this token's moves could change what it finds.
    void ListNextAhead();
    void TransferBatch(const CString& strDestination, std::vector<FileRecord>& batch,
                       class CFileTransfer& transfer);
    // Tells the transfer which files come next, so it may write their copies ahead.
    void ExpectTransfers(const CString& strDestination, CFileTransfer& transfer) const;
    // The records of found files [first, last) for `strDestination`, targets chosen.
    std::vector<FileRecord> MakeBatch(const CString& strDestination, std::size_t first,
                                      std::size_t last);

    // The step in hand and the next one, while a run is in progress.
    const Step* m_pStep = nullptr;
    const Step* m_pNextStep = nullptr;
    // The next step's files were listed ahead, and its first batch proposed (when any).
    bool m_bNextListed = false;
    Proposed m_ahead;

    // Whether the originals of moves across file systems may wait for a later flush than
    // their token's: only a scan of a mask met since the last flush could find them again.
    bool MayStillWait(const CString& strMask) const;
    // Drops from the found files those that m_pCopiedOriginals knows copied into
    // `strDestination` and unchanged since (a copying run only).
    void PassOverCopied(const CString& strDestination);
    // Flushes the waiting moves and tells the host that the run holds no file.
    void Settle(class CFileTransfer& transfer);
    // The masks of the tokens transferred since the last settling.
    std::vector<CString> m_arrUnsettledMasks;

    // A run that was stopped: the files of the steps in hand that it never came to, and the
    // steps it never began.
    std::vector<std::string> m_arrUnreached;
    std::size_t m_nStepsBegun = 0;
    std::unique_ptr<DryRunPlan> m_pDryPlan;
    // Counts, once each, the matching files a stopped run never came to.
    std::size_t CountUnreached();
};

// The run as the window's "Execute" button has it: the controls read first, a box for each
// input error and each file left (unless in auto mode), then the dialog ended (batch mode) or
// "Done!".
class CSortRunDialog : public CSortRunHost {
public:
    void OnBnClickedExecute();

    virtual BOOL UpdateData(BOOL bSaveAndValidate) = 0;
    virtual int MessageBox(const CString& text, const CString& caption, unsigned style) = 0;
    virtual void EndDialog(int nResult) = 0;

    // A file left is shown in a box once the token's files are settled, never while the run
    // holds other files open under a lease (a writer of those would wait as long as the box).
    void OnFileDone(const FileRecord& record) override;
    void OnTransfersSettled() override;
    void OnStatusChanged() override { UpdateData(FALSE); }

    // The application's command-line arguments; one or more mean batch mode.
    const CStringArray* m_pArguments = nullptr;

private:
    // In auto mode (a watch), what the copies made so far were made of.
    CCopiedOriginals m_copiedOriginals;
    std::vector<CString> m_arrUnshownErrors;  // the copy-error texts waiting for their boxes
};
