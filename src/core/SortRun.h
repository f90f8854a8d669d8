#pragma once

#include "kit/CString.h"
#include "kit/CStringArray.h"
#include "kit/Types.h"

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

    // The actions the run needs of its dialog.
    virtual BOOL UpdateData(BOOL bSaveAndValidate) = 0;
    virtual int MessageBox(const CString& text, const CString& caption, unsigned style) = 0;
    virtual void EndDialog(int nResult) = 0;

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
};
