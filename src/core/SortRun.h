// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

#include "kit/CString.h"
#include "kit/CStringArray.h"
#include "kit/TransferResult.h"
#include "kit/Types.h"

// One file a run would copy or move, with its size.
struct PlannedTransfer {
    CString strSource;
    CString strTarget;
    std::uint64_t ullSize = 0;
};

// What a run did, for a host that needs more than the boxes: whether it stopped at an input
// check, and how many files it transferred or left.
struct SortRunResult {
    enum class Input { ok, noFolder, noRules } input = Input::ok;
    std::size_t nTransferred = 0;
    std::size_t nLeft = 0;
};

// What a host makes of a target name that may be taken (the window always replaces).
enum class TargetChoice {
    replace,        // transfer, replacing what stands there
    keepExisting,   // transfer only if the name is still free then
    skip,           // leave the file: it counts as left
    alreadySorted,  // the same bytes stand there: a move removes the original
};

// The text of the copy-error box.
CString CopyErrorText(const CString& strSource, const CString& strTarget);

// The sort run: distributes the files that lie directly in the source folder over the rules'
// destination folders by extension. The main dialog carries the members and implements the
// three actions; tests carry them with a recorder.
class CSortRunHost {
public:
    virtual ~CSortRunHost() = default;

    // The run itself ("Execute"). Reads the controls, checks them, transfers the files of
    // every rule and token in order, then ends the dialog (command-line arguments given) or
    // reports "Done!" (unless in auto mode).
    void OnBnClickedExecute();
    // Lists into m_arrFoundFiles the files of the source folder whose extension is the mask's.
    void CollectFiles(CString strMask);
    // Copies or moves every file of m_arrFoundFiles into `strDestination`.
    void TransferFiles(CString strExtension, CString strDestination);

    // What a run would transfer, in order, from the members as they stand (no controls are
    // read); nothing is touched. A file is planned as if every earlier copy succeeded.
    std::vector<PlannedTransfer> PlanRun();

    // The actions the run needs of its dialog.
    virtual BOOL UpdateData(BOOL bSaveAndValidate) = 0;
    virtual int MessageBox(const CString& text, const CString& caption, unsigned style) = 0;
    virtual void EndDialog(int nResult) = 0;
    // Told after each file's copy (and deletion), successful or not, with the cause.
    virtual void OnFileTransferred(const CString&, const CString&, const TransferResult&) {}
    // Asked before each file, with its target; may choose another target name.
    virtual TargetChoice ChooseTarget(const CString& /*strSource*/, CString& /*strTarget*/) {
        return TargetChoice::replace;
    }
    // Told before the first file of a destination is transferred.
    virtual void PrepareDestination(const CString& /*strDestination*/) {}

    // The outcome of the last run, or of the run in progress.
    SortRunResult m_runResult;
    // Asked before each file: true ends the run after the file in hand.
    virtual bool ShouldStop() { return false; }

    // The application's command-line arguments; one or more mean batch mode.
    const CStringArray* m_pArguments = nullptr;

    BOOL m_bAutoMode = FALSE;
    CStringArray m_arrExtensions;
    CStringArray m_arrDestinations;
    BOOL m_bKeepOriginals = FALSE;
    CString m_strSourceFolder;
    CString m_strExtensions;
    CStringArray m_arrFoundFiles;
    CString m_strDestination;
    CString m_strStatus;

protected:
    // The source folder's listing while a run is in progress.
    class CRunListing* m_pRunListing = nullptr;

    // The two input checks, each with its box; on success the source folder ends in the
    // separator.
    bool CheckInput();
};
