#pragma once

#include "kit/CString.h"

// Whole-file copy, replacing an existing target. The data goes into an unnamed temporary file in
// the target's folder that one rename puts in place, so no partial file ever stands under the
// target's name and an existing target is intact after any failure. The target takes the
// source's permission bits and its access and modification times.
//
// It fails (false, errno set), leaving source and target untouched, when: source and target are
// the same file however spelt; the target is a folder; an existing target has no write bit
// (read-only for every user); the target's folder is missing or refuses writing; space runs
// out; the source cannot be read or is not a regular file; the source is in use, that is open
// for writing in some process (a download still being written).
bool CopyFileReplacing(const CString& source, const CString& target);

// The same copy followed, once it succeeded, by the deletion of the source. The source stays
// when a writer opened it meanwhile. Returns whether the copy succeeded; a failed deletion is
// not reported.
bool CopyFileThenDelete(const CString& source, const CString& target);

// Removes a file; false (errno set) when it could not.
bool DeleteFile(const CString& path);
