// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "kit/text/CString.h"
#include "kit/transfer/SourceFile.h"
#include "kit/transfer/TargetCheck.h"
#include "kit/transfer/TransferResult.h"

// Whole-file copy, replacing an existing target, as the platform's copy does. The data goes
// into an unnamed temporary file in the target's folder that one link or rename puts in place,
// so no partial file ever stands under the target's name and an existing target is intact
// after any failure. The target takes the source's permission bits, times, owner (where the
// process may set it) and extended attributes (ACLs among them); failing to keep the owner or
// the attributes never fails the copy. A symbolic link is copied as a link.
//
// It fails, leaving source and target untouched, when: source and target are the same file
// however spelt; the target is a folder; an existing target has no write bit (read-only for
// every user); the target's folder is missing or refuses writing; space runs out; the source
// cannot be read or is not a regular file; the source is in use (see SourceFile).
// Without `bReplace`, a target name that is taken fails the copy (EEXIST).
TransferResult CopyFileReplacing(const CString& source, const CString& target,
                                 bool bReplace = true);

// The data part of a copy, which a move across file systems takes, too: an opened source,
// whose target was checked (CheckTarget) and that is not in use, copied into place at `target`.
TransferResult CopyIntoPlace(const SourceFile& source, const std::string& sourcePath,
                             const TargetPlace& target, bool targetExists, bool bReplace = true);
