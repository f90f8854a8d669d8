// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SortRun.h"

#include <set>
#include <string>

#include "core/FileInfoArray.h"
#include "core/RulesFile.h"
#include "core/RunListing.h"
#include "kit/FileMove.h"
#include "kit/Paths.h"

namespace {

const char* const kNoFolderText = "Error, you must specify the folder to sort!";
const char* const kNoRulesText = "Error, you must specify the files extension to use";

CString Separator() {
    return CString(std::string(1, kPathSeparator));
}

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

}  // namespace

CString CopyErrorText(const CString& strSource, const CString& strTarget) {
    return "Error during copy of file " + strSource + " in the folder " + strTarget;
}

bool CSortRunHost::CheckInput() {
    m_strSourceFolder.TrimRight();
    if (m_strSourceFolder.IsEmpty()) {
        m_runResult.input = SortRunResult::Input::noFolder;
        MessageBox(kNoFolderText, CString(), MB_OK);
        return false;
    }
    if (m_arrExtensions.GetSize() < 1) {
        m_runResult.input = SortRunResult::Input::noRules;
        MessageBox(kNoRulesText, CString(), MB_OK);
        return false;
    }
    if (!m_strSourceFolder.EndsWith(kPathSeparator)) {
        m_strSourceFolder += kPathSeparator;
    }
    return true;
}

void CSortRunHost::OnBnClickedExecute() {
    m_runResult = SortRunResult();
    UpdateData(TRUE);
    if (!CheckInput()) {
        return;
    }
    const CStringArray::Index nRules = m_arrExtensions.GetSize();
    if (m_arrDestinations.GetSize() == nRules) {
        // One listing of the source folder serves every token of this run.
        CRunListing listing(m_strSourceFolder);
        m_pRunListing = &listing;
        struct Forget {
            CRunListing*& p;
            ~Forget() { p = nullptr; }
        } forget{m_pRunListing};
        for (CStringArray::Index i = 0; i < nRules && !ShouldStop(); ++i) {
            m_strExtensions = m_arrExtensions.GetAt(i);
            const CString strDestination = m_arrDestinations.GetAt(i);
            ForEachToken(m_strExtensions, [&](const CString& strToken) {
                if (ShouldStop()) {
                    return;
                }
                CollectFiles(MaskOf(strToken));
                if (m_arrFoundFiles.GetSize() > 0) {
                    TransferFiles(strToken, strDestination);
                }
            });
        }
    }
    m_strExtensions.Empty();
    m_strStatus.Empty();
    UpdateData(FALSE);
    if (m_pArguments != nullptr && m_pArguments->GetSize() > 0) {
        EndDialog(IDOK);
    } else if (!m_bAutoMode) {
        MessageBox("Done!", "Information", MB_ICONINFORMATION);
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
    m_arrFoundFiles.Reserve(static_cast<std::size_t>(arrFiles.GetSize()));
    for (CFileInfoArray::Index i = 0; i < arrFiles.GetSize(); ++i) {
        m_arrFoundFiles.Add(m_strSourceFolder + arrFiles[i].GetFileName());
    }
}

void CSortRunHost::TransferFiles(CString strExtension, CString strDestination) {
    m_strStatus.Format(m_bKeepOriginals ? "Copy files %s in %s" : "Move files %s in %s",
                       strExtension, strDestination);
    UpdateData(FALSE);
    const auto report = [this](const CString& strSource, const CString& strTarget,
                               const TransferResult& result) {
        ++(result.Ok() ? m_runResult.nTransferred : m_runResult.nLeft);
        OnFileTransferred(strSource, strTarget, result);
        if (!result.Ok() && !m_bAutoMode) {
            MessageBox(CopyErrorText(strSource, strTarget), "Copy error", MB_ICONERROR);
        }
    };
    CFileTransfer transfer(report);
    PrepareDestination(strDestination);
    const CStringArray::Index nFiles = m_arrFoundFiles.GetSize();
    for (CStringArray::Index k = 0; k < nFiles && !ShouldStop(); ++k) {
        const CString& strSource = m_arrFoundFiles.GetAt(k);
        CString strTarget = strDestination + Separator() + FileNamePart(strSource);
        // An empty destination would put the files into the root folder: such a copy fails
        // as a copy into any unusable folder does.
        if (strDestination.IsEmpty()) {
            report(strSource, strTarget, TransferResult::Refused(TransferCheck::noDestination));
            continue;
        }
        const TargetChoice choice = ChooseTarget(strSource, strTarget);
        switch (choice) {
            case TargetChoice::skip:
                report(strSource, strTarget, TransferResult::Refused(TransferCheck::targetExists));
                break;
            case TargetChoice::alreadySorted:
                report(strSource, strTarget,
                       m_bKeepOriginals ? TransferResult::Success()
                                        : RemoveDuplicate(strSource, strTarget));
                break;
            case TargetChoice::replace:
            case TargetChoice::keepExisting:
                if (m_bKeepOriginals) {
                    transfer.Copy(strSource, strTarget, choice == TargetChoice::replace);
                } else {
                    transfer.Move(strSource, strTarget, choice == TargetChoice::replace);
                }
                break;
        }
    }
    // The originals of this token are gone before the next token's scan looks.
    transfer.Flush();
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
