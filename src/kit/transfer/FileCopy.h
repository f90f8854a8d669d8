// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kit/files/FileDescriptor.h"

#include "kit/text/CString.h"
#include "kit/transfer/SourceFile.h"
#include "kit/transfer/TargetCheck.h"
#include "kit/transfer/TransferResult.h"
#include "kit/trash/Trash.h"

// Whole-file copy, replacing an existing target, as the platform's copy does, except that the
// old target goes to the trash first, and where no trash can take it the copy fails; a target
// that holds the same bytes already is left as it is. The data goes into an unnamed temporary
// file in the target's folder that one link or rename puts in place, so no partial file ever
// stands under the target's name and an existing target is intact after any failure. The target
// takes the source's permission bits, times, owner (where the process may set it) and extended
// attributes (ACLs among them); failing to keep the owner or the attributes, or a mode or time
// where the target's file system has no place for them, never fails the copy. A symbolic link
// is copied as a link.
//
// It fails, leaving source and target untouched, when: source and target are the same file
// however spelt; the target is a folder; an existing target has no write bit (read-only for
// every user); no trash can keep the target; the target's folder is missing or refuses
// writing; space runs out; the source cannot be read or is not a regular file; the source is
// in use (see SourceFile).
// Without `bReplace`, a target name that is taken fails the copy (EEXIST).
TransferResult CopyFileReplacing(const CString& source, const CString& target,
                                 bool bReplace = true);

// The bytes that copies have written in this process so far, on any thread: a window shows
// from it how far a large file is.
std::uint64_t CopiedBytes();

// What became of the file that stood under a target's name before its successor took the
// name: nothing stood there, it was kept in a trash (`at`), or no trash could keep it (`err`
// says why), and then it stays and its successor must not take the name.
struct Kept {
    enum class How { nothingThere, kept, notPossible };
    How how = How::nothingThere;
    std::string at;
    int err = 0;
    struct stat kept {};  // what was kept, as it stood under the target's name
};
// Before the new file takes `target`'s name: moves what stands there into the trash of its
// mount, telling `before` where it goes first. The new file then takes the name without
// replacing anything (RENAME_NOREPLACE), so a file arriving meanwhile is never replaced.
Kept KeepReplaced(const TargetPlace& target, const trash::BeforeTrashing& before = {});

// What a copy did under the target's name; `beforeKeep` is told where a replaced file's old
// version goes before it moves.
struct Placement {
    trash::BeforeTrashing beforeKeep;
    // A copy that keeps its original: a target holding the same bytes is left as it stands (it
    // is the copy already; replaced, it would only go to the trash), and `bSameBytesStand`
    // says so.
    bool bLeaveSameBytes = false;
    bool bSameBytesStand = false;
    Kept kept;
    // The new file as it stands under the target's name, read once it got the name (a copy,
    // not a link): what owns the name from then on.
    struct stat placed {};
    bool bPlaced = false;
};
// renameat2 of `from` in `folder` to `target` with `flags`; RENAME_NOREPLACE as
// RenameWithoutReplacing keeps it where the file system refuses the flag. False with errno set.
bool RenameInto(int folder, const std::string& from, const TargetPlace& target, unsigned flags);

// The look at a taken target right before it is replaced; sets `exists`.
using TakenTargetCheck = std::function<TransferResult(bool& exists)>;
// A copy's bytes, written ahead of its naming into an unnamed file in the target's folder;
// `out` is that file unless `result` failed. Its owner, attributes, mode and times are
// written when it is taken (CopyIntoPlace): the thread that wrote the bytes has the more work.
struct WrittenCopy {
    FileDescriptor out;
    TransferResult result;
};
// Writes `source`'s bytes into an unnamed file in `folder` (on the file system `device`, 0 where
// unknown). Nothing where the folder takes no unnamed file: the copy is then written when it is
// named.
std::optional<WrittenCopy> WriteUnnamedCopy(const SourceFile& source, int folder, dev_t device);

// The data part of a copy, which a move across file systems takes, too: an opened source,
// whose target was checked (CheckTarget) and that is not in use, copied into place at
// `target`. A target found taken is looked at by `check` (CheckTarget when empty) before it
// is replaced, so a caller may leave a target taken to be free unlooked at until then. A
// replaced target is kept in the trash first, or the copy fails (TransferCheck::noTrash);
// `placement` says where it went and what now stands under the name. A copy `written` ahead
// (WriteUnnamedCopy into the target's folder) is checked and named instead of writing one.
// A mode or time that the target's file system cannot keep (FAT, exFAT) fails nothing:
// `modeUnkept` says so.
TransferResult CopyIntoPlace(const SourceFile& source, const std::string& sourcePath,
                             const TargetPlace& target, bool targetExists, bool bReplace = true,
                             Placement* placement = nullptr, const TakenTargetCheck& check = {},
                             WrittenCopy* written = nullptr, bool* modeUnkept = nullptr);
