// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>
#include <cstdint>
#include <string>

#include "kit/files/DirectoryListing.h"
#include "kit/files/FilePath.h"
#include "kit/transfer/TransferResult.h"

// What a host makes of a target name that may be taken (the window always replaces).
enum class TargetChoice {
    replace,        // transfer, replacing what stands there
    keepExisting,   // transfer only if the name is still free then
    skip,           // leave the file: it counts as left
    alreadySorted,  // the same bytes stand there: a move puts the original in the trash
    leave,          // leave the file: the host set `result` to say why
};

// Why the host chose as it did.
enum class ChoiceReason {
    asked,      // the host's fixed rule (the window replaces; --on-conflict=replace or skip)
    nameFree,   // nothing stood under the target's name
    otherFile,  // another file held the name: the target is a free name beside it
    sameBytes,  // a regular file with the same bytes stood there
};

// How one file ended.
enum class FileOutcome {
    pending,  // not finished yet
    moved,
    copied,
    alreadySorted,  // the target held the same bytes; a move put the original in the trash
    left,           // failed, in use, changed or skipped: `result` says why
    gone,           // moved or deleted by someone else before the run got to it
};

// A file time as nanoseconds since 1970, as the records keep it.
std::int64_t Nanoseconds(const struct timespec& t);

// What names one file's content at one moment: device, inode, size, modification time, and
// where known the change time, which no user tool can set back.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t lastWriteNs = 0;
    bool bKnown = false;
    std::int64_t changeNs = 0;  // 0: not known

    // The file `st` describes, as it is now, change time and all.
    static FileIdentity Of(const struct stat& st);
    // Whether `st` is this very file, unchanged since (the change time too).
    bool Is(const struct stat& st) const { return bKnown && *this == Of(st); }
    bool operator==(const FileIdentity&) const = default;
};

// What tells that a file has not changed since a moment: the same file (device, inode), size,
// modification and change time.
struct FileFacts {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t lastWriteNs = 0;
    std::int64_t changeNs = 0;

    static FileFacts Of(const struct stat& st);
    bool Known() const { return size >= 0; }
    bool operator==(const FileFacts&) const = default;
};

// One file of a run, from the choice of its target to its outcome. It travels with the file
// through the transfer, also when the outcome comes only at a batch's flush, so every host gets
// the facts of that very file.
struct FileRecord {
    FilePath source;
    FilePath target;              // the target chosen
    std::string requestedTarget;  // the rule's target name, when the choice took another
    // What the scan read of the source (type, size, times), handed on rather than asked again;
    // all zero for a record made from paths alone. The transfer still checks the open file.
    EntryStatus entry;
    TargetChoice choice = TargetChoice::replace;
    ChoiceReason reason = ChoiceReason::asked;
    bool bCopy = false;  // keep the original
    FileOutcome outcome = FileOutcome::pending;
    TransferResult result;       // the cause of `left` or `gone`
    std::string keptAs;          // an original that could not go back to its name stands here
    std::uint64_t ullBytes = 0;  // bytes transferred
    // A target that was replaced: where its old version was kept (a file in a trash's `files`
    // folder). A target is replaced only once its old version is kept.
    std::string replacedKeptAt;
    // The old version as it stood before it went there (its identity, size and modification
    // time, which the move into the trash keeps): undo brings back that file and no other that
    // took its name in the trash.
    FileIdentity replaced;
    // An original found already sorted: where it was kept, in a trash.
    std::string originalKeptAt;
    // A file left though its copy had taken the target's name: the copy stands there still,
    // since it could not be taken back.
    bool bCopyStands = false;
    // What the transfer put under the target's name, read once it stood there (a copy; not
    // read for a rename, which keeps the listed identity).
    FileIdentity placed;
    // A dry run's file that would replace what stands under the target's name.
    bool bWouldReplace = false;
    std::int64_t historyRow = 0;  // the file's row in the run's history, 0 when not recorded
    FileIdentity listed;          // the source as the run's listing saw it
    bool bRenamed = false;        // moved by one rename: the target is the source's own inode
    // A copy's original as the copy read it (also for one found there already), so that a
    // watch that copies knows it unchanged later without reading it again.
    FileFacts copiedFrom;
    // Copied without its permission bits or times: the target's file system has no place for
    // them (FAT, exFAT).
    bool bModeUnkept = false;

    bool Done() const {
        return outcome == FileOutcome::moved || outcome == FileOutcome::copied ||
               outcome == FileOutcome::alreadySorted;
    }
    bool Left() const { return outcome == FileOutcome::left; }
};

// "moved", "copied", "already sorted", "left", "gone", "pending".
const char* OutcomeName(FileOutcome outcome);
