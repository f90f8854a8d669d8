// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Causes.h"

#include <cerrno>
#include <cstring>

#include "cli/NameQuoting.h"

// Words the causes of failed file operations for error messages, with fixed texts for the common
// errno values and strerror for the rest.
std::string CauseText(int osError) {
    switch (osError) {
        case ENOENT:
            return "not found";
        case EACCES:
        case EPERM:
            return "permission denied";
        case EISDIR:
            return "is a folder";
        case ENOTDIR:
            return "not a folder";
        case EINVAL:
            return "not a regular file";
        default:
            return std::strerror(osError);
    }
}

// With ENOENT in m_lOsError the message ends in ": not found".
std::string RulesReadError(const std::string& path, const CFileException& error) {
    return "cannot read the rules file " + QuoteName(path) + ": " +
           CauseText(static_cast<int>(error.m_lOsError));
}
