// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SortRun.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <string_view>

#include "core/FileInfoArray.h"
#include "core/RulesFile.h"
#include "core/RunListing.h"
#include "kit/files/Paths.h"
#include "kit/transfer/FileTransfer.h"

namespace {

const char* const kNoFolderText = "Error, you must specify the folder to sort!";
const char* const kNoRulesText = "Error, you must specify the files extension to use";

CString Separator() {
    return CString(std::string(1, kPathSeparator));
}

// The longest that moves across file systems wait, over tokens, for the flush that ends them.
constexpr std::chrono::seconds kLongestWait{1};

// The mask of an extension token: "*." and the token, upper-cased.
CString MaskOf(const CString& strToken) {
    CString strMask = "*." + strToken;
    strMask.MakeUpper();
    return strMask;
}

// Cuts an extension list at its commas, as written: `list` gets a final comma, then each token
// goes to `onToken`, left to right.
template <class OnToken>
void ForEachToken(CString& list, OnToken&& onToken) {
    if (!list.IsEmpty() && !list.EndsWith(',')) {
        list += ',';
    }
    for (const CString& strToken : ExtensionTokens(list)) {
        onToken(strToken);
    }
}

// The masks of every token of the rules, in run order.
std::vector<std::string> RunMasks(const CStringArray& arrExtensions) {
    std::vector<std::string> masks;
    for (CStringArray::Index i = 0; i < arrExtensions.GetSize(); ++i) {
        CString list = arrExtensions.GetAt(i);
        ForEachToken(list,
                     [&](const CString& strToken) { masks.push_back(MaskOf(strToken).str()); });
    }
    return masks;
}

}  // namespace

CString InputErrorText(SortRunResult::Input input) {
    return input == SortRunResult::Input::noFolder  ? kNoFolderText
           : input == SortRunResult::Input::noRules ? kNoRulesText
                                                    : "";
}

CString CopyErrorText(const CString& strSource, const CString& strTarget) {
    return "Error during copy of file " + strSource + " in the folder " + strTarget;
}

bool CSortRunHost::CheckInput() {
    m_strSourceFolder.TrimRight();
    if (m_strSourceFolder.IsEmpty()) {
        m_runResult.input = SortRunResult::Input::noFolder;
        return false;
    }
    if (m_arrExtensions.GetSize() < 1) {
        m_runResult.input = SortRunResult::Input::noRules;
        return false;
    }
    if (!m_strSourceFolder.EndsWith(kPathSeparator)) {
        m_strSourceFolder += kPathSeparator;
    }
    return true;
}

SortRunResult CSortRunHost::Run() {
    m_runResult = SortRunResult();
    m_arrUnsettledMasks.clear();
    if (CheckInput() && m_arrDestinations.GetSize() == m_arrExtensions.GetSize()) {
        // A dry run records nothing: it changes nothing.
        history::Recorder* const recorder = m_bDryRun ? nullptr : m_pRecorder;
        struct Restore {
            history::Recorder*& p;
            history::Recorder* saved;
            ~Restore() { p = saved; }
        } restore{m_pRecorder, m_pRecorder};
        m_pRecorder = recorder;
        if (m_pRecorder != nullptr) {
            history::RunInfo info = m_historyRun;
            info.source = m_strSourceFolder.str();
            info.action = m_bKeepOriginals ? "copy" : "move";
            m_pRecorder->Begin(std::move(info));
        }
        m_pDryPlan = m_bDryRun ? std::make_unique<DryRunPlan>() : nullptr;
        // One listing of the source folder serves every token of this run, and one transfer
        // object, which knows what the run put where. A stop also ends a listing of a folder
        // that others fill as fast as it is read.
        CRunListing listing(m_strSourceFolder, m_pRecorder != nullptr && m_pRecorder->Recording(),
                            [this] { return ShouldStop(); });
        m_pRunListing = &listing;
        struct Forget {
            CRunListing*& p;
            ~Forget() { p = nullptr; }
        } forget{m_pRunListing};
        const std::vector<std::string> masks = RunMasks(m_arrExtensions);
        if (m_bCountFiles) {
            OnFilesFound(listing.CountMatching(masks, m_bKeepOriginals != FALSE));
        }
        listing.StatAhead(masks);
        CFileTransfer transfer([this](const FileRecord& record) { Heard(record); });
        Connect(transfer);
        m_arrUnreached.clear();
        SortSteps(transfer);
        EndRun(transfer);
    }
    m_strExtensions.Empty();
    m_strStatus.Empty();
    return m_runResult;
}

void CSortRunHost::Heard(const FileRecord& record) {
    ++(record.Done()   ? m_runResult.nTransferred
       : record.Left() ? m_runResult.nLeft
                       : m_runResult.nGone);
    if (record.bModeUnkept && record.Done() && m_runResult.nModeUnkept++ == 0) {
        m_runResult.strModeUnkeptFolder = record.target.Folder();
    }
    if (m_pRecorder != nullptr) {
        m_pRecorder->Done(record);
    }
    if (m_pCopiedOriginals != nullptr && record.bCopy) {
        m_pCopiedOriginals->Copied(record);
    }
    OnFileDone(record);
}

void CSortRunHost::Connect(CFileTransfer& transfer) {
    if (m_pRecorder != nullptr) {
        // What goes into a trash is in the history before it moves: an undo after a crash
        // brings back every old version.
        transfer.SetBeforeKeep(
            [this](const FileRecord& record, CFileTransfer::Keeping what, const std::string& at) {
                m_pRecorder->Keeping(record, what == CFileTransfer::Keeping::original, at);
            });
    }
    transfer.SetDryRun(m_pDryPlan.get());
    transfer.SetResolver([this](FileRecord& record) {
        // The new target is in the history before the transfer tries it.
        const bool bAgain = ResolveTakenTarget(record);
        if (bAgain && m_pRecorder != nullptr) {
            m_pRecorder->Retarget(record);
        }
        return bAgain;
    });
}

void CSortRunHost::EndRun(CFileTransfer& transfer) {
    m_runResult.bStopped = ShouldStop();
    if (m_runResult.bStopped) {
        m_runResult.nUnreached = CountUnreached();
    }
    if (!m_arrUnsettledMasks.empty()) {
        Settle(transfer);
    }
    transfer.Flush();
    if (m_pRecorder != nullptr) {
        m_pRecorder->End(m_runResult.nTransferred, m_runResult.nLeft, m_runResult.nGone);
    }
}

void CSortRunDialog::OnBnClickedExecute() {
    UpdateData(TRUE);
    // A watch's runs remember what they copied, so an unchanged original is not read again at
    // every change.
    m_pCopiedOriginals = m_bAutoMode ? &m_copiedOriginals : nullptr;
    const SortRunResult result = Run();
    switch (result.input) {
        case SortRunResult::Input::noFolder:
            MessageBox(kNoFolderText, CString(), MB_OK);
            return;
        case SortRunResult::Input::noRules:
            MessageBox(kNoRulesText, CString(), MB_OK);
            return;
        case SortRunResult::Input::ok:
            break;
    }
    UpdateData(FALSE);
    if (m_pArguments != nullptr && m_pArguments->GetSize() > 0) {
        EndDialog(IDOK);
    } else if (!m_bAutoMode) {
        MessageBox("Done!", "Information", MB_ICONINFORMATION);
    }
}

void CSortRunDialog::OnFileDone(const FileRecord& record) {
    if (record.Left() && !m_bAutoMode) {
        m_arrUnshownErrors.push_back(CopyErrorText(record.source.str(), record.target.str()));
    }
}

void CSortRunDialog::OnTransfersSettled() {
    std::vector<CString> texts;
    texts.swap(m_arrUnshownErrors);
    for (const CString& text : texts) {
        MessageBox(text, "Copy error", MB_ICONERROR);
    }
}

void CSortRunHost::CollectFiles(CString strMask) {
    m_arrFoundFiles.SetSize(0);
    CFileInfoArray arrFiles;
    if (m_pRunListing != nullptr) {
        arrFiles.ScanListed(*m_pRunListing, m_strSourceFolder, strMask, SORT_PATH_ASCENDING);
    } else {
        arrFiles.ScanFolder(m_strSourceFolder, strMask, FALSE, SORT_PATH_ASCENDING, FALSE);
    }
    std::vector<CFileInfo> records = arrFiles.TakeRecords();
    if (m_pDryPlan) {
        // A dry run's earlier steps would have taken these away.
        std::erase_if(records, [&](const CFileInfo& info) {
            return m_pDryPlan->Freed(info.m_strPath.str());
        });
    }
    m_arrFoundFiles.Reserve(records.size());
    m_arrFoundEntries.clear();
    m_arrFoundEntries.reserve(records.size());
    for (CFileInfo& info : records) {
        m_arrFoundFiles.Add(info.m_strPath);
        EntryStatus entry;
        entry.bFolder = info.IsFolder();
        entry.size = info.m_ullSize;
        entry.creation = info.m_timeCreation.GetTime();
        entry.lastAccess = info.m_timeLastAccess.GetTime();
        entry.lastWrite = info.m_timeLastWrite.GetTime();
        entry.bRead = info.m_identity.bKnown;
        const auto nameAt = static_cast<std::size_t>(info.m_nNameStart);
        m_arrFoundEntries.push_back(
            {FilePath::WithNameAt(info.m_strPath.TakeStr(), nameAt), entry, info.m_identity});
    }
}

void CSortRunHost::TransferFiles(const CString& strExtension, const CString& strDestination,
                                 CFileTransfer& transfer) {
    m_strStatus.Format(m_bKeepOriginals ? "Copy files %s in %s" : "Move files %s in %s",
                       strExtension, strDestination);
    OnStatusChanged();
    PrepareDestination(strDestination);
    m_arrUnsettledMasks.push_back(MaskOf(strExtension));
    ExpectTransfers(strDestination, transfer);
    if (m_pRecorder != nullptr && !strDestination.IsEmpty()) {
        TransferRecorded(strDestination, transfer);
    } else {
        std::size_t k = 0;
        for (; k < m_arrFoundEntries.size() && !ShouldStop(); ++k) {
            std::vector<FileRecord> one = MakeBatch(strDestination, k, k + 1);
            TransferBatch(strDestination, one, transfer);
        }
        for (; k < m_arrFoundEntries.size(); ++k) {
            m_arrUnreached.push_back(m_arrFoundEntries[k].path);
        }
    }
    transfer.EndExpected();
    // One flush serves the tokens whose originals the next scans cannot find: a flush makes
    // the target file system commit, which costs as much as hundreds of files. Outcomes still
    // come at least about once a second.
    if (!transfer.HasWaiting() || m_pNextStep == nullptr || ShouldStop() ||
        !MayStillWait(MaskOf(m_pNextStep->strToken)) ||
        std::chrono::steady_clock::now() - transfer.WaitingSince() >= kLongestWait) {
        Settle(transfer);
    }
}

void CSortRunHost::PassOverCopied(const CString& strDestination) {
    if (m_pCopiedOriginals == nullptr || m_pCopiedOriginals->size() == 0 || !m_bKeepOriginals ||
        strDestination.IsEmpty()) {
        return;
    }
    // The folder spelt as the records spell their targets' folders.
    const FilePath target = FilePath::InFolder((strDestination + Separator()).str(), "");
    std::vector<FoundFile> kept;
    kept.reserve(m_arrFoundEntries.size());
    for (FoundFile& found : m_arrFoundEntries) {
        if (!m_pCopiedOriginals->Unchanged(found.path.str(), target.FolderView())) {
            kept.push_back(std::move(found));
        }
    }
    const bool passedOver = kept.size() != m_arrFoundEntries.size();
    m_arrFoundEntries.swap(kept);
    if (!passedOver) {
        return;
    }
    m_arrFoundFiles.SetSize(0);
    for (const FoundFile& found : m_arrFoundEntries) {
        m_arrFoundFiles.Add(found.path.str());
    }
}

bool CSortRunHost::MayStillWait(const CString& strMask) const {
    return std::find(m_arrUnsettledMasks.begin(), m_arrUnsettledMasks.end(), strMask) ==
           m_arrUnsettledMasks.end();
}

void CSortRunHost::Settle(CFileTransfer& transfer) {
    transfer.Flush();
    m_arrUnsettledMasks.clear();
    OnTransfersSettled();
}

// A recorded run's intents for a batch are in the history before its files change. The next
// batch's intents are written while this one's files move, so the run waits only for each
// token's first batch, which is kept small.
void CSortRunHost::TransferRecorded(const CString& strDestination, CFileTransfer& transfer) {
    const std::size_t nFiles = m_arrFoundEntries.size();
    // A token listed ahead has its first batch proposed already, as large as the others.
    Proposed current = std::move(m_ahead);
    m_ahead = Proposed();
    std::size_t first = current.batch.size();
    std::size_t size = first > 0 ? kRecordedBatch : kFirstRecordedBatch;
    auto propose = [&] {
        Proposed p;
        p.batch = MakeBatch(strDestination, first, std::min(nFiles, first + size));
        p.ticket = m_pRecorder->Propose(p.batch);
        first += p.batch.size();
        size = std::min(size * 4, kRecordedBatch);
        return p;
    };
    if (current.batch.empty()) {
        current = propose();
    }
    while (!current.batch.empty() && !ShouldStop()) {
        Proposed next = first < nFiles ? propose() : Proposed();
        if (next.batch.empty()) {
            ListNextAhead();
        }
        m_pRecorder->Await(current.ticket, current.batch);
        TransferBatch(strDestination, current.batch, transfer);
        current = std::move(next);
    }
    // Stopped: the batch proposed last and the files never proposed were not come to (the
    // listing is still this token's while any are left).
    for (const FileRecord& record : current.batch) {
        m_arrUnreached.push_back(record.source);
    }
    for (; first < nFiles; ++first) {
        m_arrUnreached.push_back(m_arrFoundEntries[first].path);
    }
}

// The next token's intents are written while this token's last batch moves, so it need not
// wait for them. The next token is listed a batch early: only where this token's files cannot
// be among its files (another extension, or a copy, which leaves them).
void CSortRunHost::ListNextAhead() {
    if (m_pNextStep == nullptr || m_pNextStep->strDestination.IsEmpty() ||
        (!m_bKeepOriginals && !MayStillWait(MaskOf(m_pNextStep->strToken)))) {
        return;
    }
    CollectFiles(MaskOf(m_pNextStep->strToken));
    PassOverCopied(m_pNextStep->strDestination);
    m_bNextListed = true;
    const std::size_t n = std::min(m_arrFoundEntries.size(), kRecordedBatch);
    if (n > 0) {
        m_ahead.batch = MakeBatch(m_pNextStep->strDestination, 0, n);
        m_ahead.ticket = m_pRecorder->Propose(m_ahead.batch);
    }
}

void CSortRunHost::TransferBatch(const CString& strDestination, std::vector<FileRecord>& batch,
                                 CFileTransfer& transfer) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
        FileRecord& record = batch[i];
        if (ShouldStop()) {
            for (; i < batch.size(); ++i) {
                m_arrUnreached.push_back(batch[i].source);
            }
            break;
        }
        // An empty destination would put the files into the root folder: such a copy
        // fails as a copy into any unusable folder does.
        if (strDestination.IsEmpty()) {
            record.outcome = FileOutcome::left;
            record.result = TransferResult::Refused(TransferCheck::noDestination);
            ++m_runResult.nLeft;
            OnFileDone(record);
            continue;
        }
        transfer.Transfer(std::move(record));
    }
}

void CSortRunHost::ExpectTransfers(const CString& strDestination, CFileTransfer& transfer) const {
    const bool bRecorded = m_pRecorder != nullptr && m_pRecorder->Recording();
    if ((bRecorded && !CFileTransfer::ReadyAheadBesideAHistory()) || m_pDryPlan ||
        strDestination.IsEmpty() || m_arrFoundEntries.empty()) {
        return;
    }
    std::vector<std::string> names;
    names.reserve(m_arrFoundEntries.size());
    for (const FoundFile& found : m_arrFoundEntries) {
        names.emplace_back(found.path.Name());
    }
    // The target folder spelt as the records will spell it.
    const FilePath target = FilePath::InFolder((strDestination + Separator()).str(), "");
    transfer.Expect(m_arrFoundEntries.front().path.FolderView(), std::move(names),
                    target.FolderView(), m_bKeepOriginals != FALSE);
}

std::vector<FileRecord> CSortRunHost::MakeBatch(const CString& strDestination, std::size_t first,
                                                std::size_t last) {
    std::vector<FileRecord> batch;
    batch.reserve(last - first);
    const std::string targetFolder = (strDestination + Separator()).str();
    for (std::size_t k = first; k < last; ++k) {
        const FoundFile& found = m_arrFoundEntries[k];
        FileRecord record;
        record.source = found.path;
        record.target = FilePath::InFolder(targetFolder, found.path.Name());
        record.entry = found.entry;
        record.listed = found.identity;
        record.bCopy = m_bKeepOriginals != FALSE;
        // A rename learns no size: the listing's stands, the entry's own (a link's is its text,
        // not the size of what it points to, which stays where it is).
        record.ullBytes = found.identity.bKnown ? found.identity.size : found.entry.size;
        if (!strDestination.IsEmpty()) {
            ChooseTarget(record);
        }
        batch.push_back(std::move(record));
    }
    return batch;
}

void CSortRunHost::SortSteps(CFileTransfer& transfer) {
    const std::vector<Step> steps = RunSteps();
    m_bNextListed = false;
    m_nStepsBegun = 0;
    for (std::size_t k = 0; k < steps.size() && !ShouldStop(); ++k) {
        m_nStepsBegun = k + 1;
        m_pStep = &steps[k];
        m_pNextStep = k + 1 < steps.size() ? &steps[k + 1] : nullptr;
        m_strExtensions = m_pStep->strList;
        if (!m_bNextListed) {
            const CString strMask = MaskOf(m_pStep->strToken);
            if (!MayStillWait(strMask)) {
                Settle(transfer);  // the originals of that mask go before it is scanned again
            }
            CollectFiles(strMask);
            PassOverCopied(m_pStep->strDestination);
        }
        m_bNextListed = false;
        if (m_arrFoundFiles.GetSize() > 0) {
            TransferFiles(m_pStep->strToken, m_pStep->strDestination, transfer);
        }
    }
    m_pStep = m_pNextStep = nullptr;
    m_ahead = Proposed();
}

std::size_t CSortRunHost::CountUnreached() {
    std::set<std::string> unreached(m_arrUnreached.begin(), m_arrUnreached.end());
    const std::vector<Step> steps = RunSteps();
    for (std::size_t k = m_nStepsBegun; k < steps.size(); ++k) {
        if (steps[k].strDestination.IsEmpty()) {
            continue;  // nothing of it would be transferred
        }
        // Looked up in the run's listing, as the step would have; the members stay as the last
        // scan left them.
        CFileInfoArray arrFiles;
        if (m_pRunListing != nullptr) {
            arrFiles.ScanListed(*m_pRunListing, m_strSourceFolder, MaskOf(steps[k].strToken),
                                SORT_PATH_ASCENDING);
        }
        for (CFileInfo& info : arrFiles.TakeRecords()) {
            unreached.insert(info.m_strPath.str());
        }
    }
    return unreached.size();
}

std::vector<CSortRunHost::Step> CSortRunHost::RunSteps() const {
    std::vector<Step> steps;
    for (CStringArray::Index i = 0; i < m_arrExtensions.GetSize(); ++i) {
        CString strList = m_arrExtensions.GetAt(i);
        const CString strDestination = m_arrDestinations.GetAt(i);
        // The list as the status shows it: with the final comma ForEachToken gives it.
        ForEachToken(strList, [&](const CString& strToken) {
            steps.push_back({strToken, strDestination, strList});
        });
    }
    return steps;
}

std::vector<PlannedTransfer> CSortRunHost::PlanRun() {
    m_runResult = SortRunResult();
    std::vector<PlannedTransfer> plan;
    if (!CheckInput() || m_arrDestinations.GetSize() != m_arrExtensions.GetSize()) {
        return plan;
    }
    std::set<std::string> moved;  // what earlier tokens take away in a move
    for (CStringArray::Index i = 0; i < m_arrExtensions.GetSize(); ++i) {
        CString strList = m_arrExtensions.GetAt(i);
        const CString strDestination = m_arrDestinations.GetAt(i);
        ForEachToken(strList, [&](const CString& strToken) {
            CFileInfoArray arrFiles;
            arrFiles.ScanFolder(m_strSourceFolder, MaskOf(strToken), FALSE, SORT_PATH_ASCENDING,
                                FALSE);
            for (CFileInfoArray::Index k = 0; k < arrFiles.GetSize(); ++k) {
                const CString strSource = m_strSourceFolder + arrFiles[k].GetFileName();
                if (moved.count(strSource.str()) != 0) {
                    continue;
                }
                plan.push_back({strSource, strDestination + Separator() + arrFiles[k].GetFileName(),
                                arrFiles[k].m_ullSize});
                if (!m_bKeepOriginals && !strDestination.IsEmpty()) {
                    moved.insert(strSource.str());
                }
            }
        });
    }
    return plan;
}
