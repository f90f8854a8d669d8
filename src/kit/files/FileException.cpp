// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/files/FileException.h"

#include <cerrno>

// Turns an errno value into a broad cause, and that cause into a sentence that can be shown. Set
// keeps the raw error, the cause found by CauseOf and the file name; GetErrorMessage later reads
// just the cause and the name. Set must therefore run before the sentence can describe a failure:
// an object never set still holds `none` and reports that no error occurred.
void CFileException::Set(int osError, const CString& fileName) {
    m_lOsError = osError;
    m_cause = CauseOf(osError);
    m_strFileName = fileName;
}

// Several errno values share one cause, so the exact one survives only in m_lOsError: EROFS and
// EEXIST, for example, both become accessDenied.
CFileException::Cause CFileException::CauseOf(int osError) {
    switch (osError) {
        case 0:
            return none;
        case ENOENT:
            return fileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return badPath;
        case EMFILE:
        case ENFILE:
            return tooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case EEXIST:
            return accessDenied;
        case EINVAL:
        case EBADF:
            return invalidFile;
        case EMLINK:
            return directoryFull;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return diskFull;
        case EIO:
            return hardIO;
        case EBUSY:
        case ETXTBSY:
        // On Linux EAGAIN is also EWOULDBLOCK, which a non-blocking lock request gets while
        // another holder has the file.
        case EAGAIN:
            return sharingViolation;
        default:
            return genericException;
    }
}

CString CFileException::GetErrorMessage() const {
    // This text stays in place for genericException and for a value outside the enum.
    const char* text = "An unknown error occurred while accessing %s.";
    switch (m_cause) {
        case none:
            // The one text without a %s; the name passed to Format below then goes unused.
            text = "No error occurred.";
            break;
        case genericException:
            break;
        case fileNotFound:
            text = "%s was not found.";
            break;
        case badPath:
            text = "All or part of the path %s is invalid.";
            break;
        case tooManyOpenFiles:
            text = "There were too many open files while accessing %s.";
            break;
        case accessDenied:
            text = "Access to %s was denied.";
            break;
        case invalidFile:
            text = "An invalid file handle was used with %s.";
            break;
        case directoryFull:
            text = "There was no room left in the folder for %s.";
            break;
        case diskFull:
            text = "The disk is full while writing %s.";
            break;
        case hardIO:
            text = "A hardware I/O error was reported while accessing %s.";
            break;
        case sharingViolation:
            text = "A sharing violation occurred while accessing %s.";
            break;
    }
    CString sentence;
    // The name is an argument and not part of the format, so a percent sign in it is not read as a
    // conversion.
    sentence.Format(text, m_strFileName);
    return sentence;
}
