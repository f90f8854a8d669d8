// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "kit/text/CString.h"

// Why a file could not be opened or written, with the file's name: the kit's file exception.
// It is filled by the operation that failed and read by the caller, who builds its own message
// around the cause sentence.
class CFileException {
public:
    enum Cause {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        directoryFull,
        diskFull,
        hardIO,
        sharingViolation,
    };

    Cause m_cause = none;
    int m_lOsError = -1;
    CString m_strFileName;

    // Records the cause of the system error `osError` on `fileName`.
    void Set(int osError, const CString& fileName);

    // One sentence that names the cause and the file, such as "Access to CONFIG.TQ was denied."
    CString GetErrorMessage() const;

    static Cause CauseOf(int osError);
};
