#include "core/SortRun.h"

#include "core/FileInfoArray.h"
#include "kit/FileCopy.h"
#include "kit/Paths.h"

void CSortRunHost::OnBnClickedExecute() {
    UpdateData(TRUE);
    m_strSourceFolder.TrimRight();
    if (m_strSourceFolder.IsEmpty()) {
        MessageBox("Error, you must specify the folder to sort!", CString(), MB_OK);
        return;
    }
    const CStringArray::Index nRules = m_arrExtensions.GetSize();
    if (nRules < 1) {
        MessageBox("Error, you must specify the files extension to use", CString(), MB_OK);
        return;
    }
    if (!m_strSourceFolder.EndsWith(kPathSeparator)) {
        m_strSourceFolder += kPathSeparator;
    }
    if (m_arrDestinations.GetSize() == nRules) {
        for (CStringArray::Index i = 0; i < nRules; ++i) {
            m_strExtensions = m_arrExtensions.GetAt(i);
            const CString strDestination = m_arrDestinations.GetAt(i);
            if (!m_strExtensions.IsEmpty() && !m_strExtensions.EndsWith(',')) {
                m_strExtensions += ',';
            }
            CString::Index start = 0;
            for (;;) {
                const CString::Index comma = m_strExtensions.Find(',', start);
                if (comma < 0) {
                    break;
                }
                const CString strToken = m_strExtensions.Mid(start, comma - start);
                CString strMask = "*." + strToken;
                strMask.MakeUpper();
                CollectFiles(strMask);
                if (m_arrFoundFiles.GetSize() > 0) {
                    TransferFiles(strToken, strDestination);
                }
                start = comma + 1;
            }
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
    arrFiles.ScanFolder(m_strSourceFolder, strMask, FALSE, SORT_PATH_ASCENDING, FALSE);
    m_arrFoundFiles.Reserve(static_cast<std::size_t>(arrFiles.GetSize()));
    for (CFileInfoArray::Index i = 0; i < arrFiles.GetSize(); ++i) {
        m_arrFoundFiles.Add(m_strSourceFolder + arrFiles[i].GetFileName());
    }
}

void CSortRunHost::TransferFiles(CString strExtension, CString strDestination) {
    m_strStatus.Format(m_bKeepOriginals ? "Copy files %s in %s" : "Move files %s in %s",
                       strExtension, strDestination);
    UpdateData(FALSE);
    const CStringArray::Index nFiles = m_arrFoundFiles.GetSize();
    for (CStringArray::Index k = 0; k < nFiles; ++k) {
        const CString& strSource = m_arrFoundFiles.GetAt(k);
        const CString strTarget =
            strDestination + CString(std::string(1, kPathSeparator)) + FileNamePart(strSource);
        // An empty destination would put the files into the root folder: such a copy fails
        // as a copy into any unusable folder does.
        const bool bCopied = !strDestination.IsEmpty() &&
                             (m_bKeepOriginals ? CopyFileReplacing(strSource, strTarget)
                                               : CopyFileThenDelete(strSource, strTarget));
        // A move deletes the source once its copy succeeded, inside the copy, so that a writer
        // that opens the file meanwhile keeps it.
        if (!bCopied && !m_bAutoMode) {
            MessageBox("Error during copy of file " + strSource + " in the folder " + strTarget,
                       "Copy error", MB_ICONERROR);
        }
    }
}
