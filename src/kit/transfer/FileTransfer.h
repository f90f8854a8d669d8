// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/files/FileDescriptor.h"
#include "kit/text/CString.h"
#include "kit/transfer/CopyAhead.h"
#include "kit/transfer/DryRunPlan.h"
#include "kit/transfer/FileRecord.h"
#include "kit/transfer/SourceFile.h"
#include "kit/transfer/TransferResult.h"
#include "kit/transfer/TransferSteps.h"
#include "kit/trash/Trash.h"

// Moves and copies files as the sort run asks, the way mv does it, and hands each file's record,
// with its outcome, to `report`.
//
// A move within one file system is a rename after the copy's checks: the file keeps its inode,
// owner, times and attributes. Across file systems it is the safe copy, and the original is
// deleted only once the copies are on stable storage (one flush of the target file system per
// batch, see Flush) and only if it is still the very file that was copied, unchanged and
// unwritten (SourceFile::Remove); otherwise it stays and the move fails. A file found already
// sorted (the same bytes under the target's name) goes through the same batch: its original is
// deleted only after the target's file system was flushed and the target checked again. A
// symbolic link is moved or copied as a link, never followed. Targets are reached through their
// folder, opened once. Within one object, a file never replaces one that an earlier transfer of
// another source put there (a case-insensitive folder maps two names to one).
//
// The outcome of a cross-file-system move comes when its batch is flushed: by Flush, when the
// batch is full, or never when the object goes unflushed (then both copies stay).
//
// A file counts as left only where nothing of the transfer stands: a move whose original
// cannot go after its copy took the target's name takes that copy back (only while it is the
// very file placed) and puts back what it replaced; where it cannot, the record says the copy
// stands (bCopyStands). A file that another program (another run) took first is gone, never
// left; a move whose copy stands at the target while someone else took the original is moved.
class CFileTransfer {
public:
    using Report = std::function<void(const FileRecord&)>;
    // What is about to go into a trash for a record: a replaced target's old version, or an
    // original found already sorted.
    enum class Keeping { replacedTarget, original };
    using BeforeKeep = std::function<void(const FileRecord&, Keeping, const std::string& at)>;

    explicit CFileTransfer(Report report);
    // Asked when a keepExisting target turns out taken; true: the record was changed, try it
    // once more. Spares a look at every target before its transfer.
    void SetResolver(std::function<bool(FileRecord&)> resolve) { m_resolve = std::move(resolve); }
    // Told, with the place in the trash, before anything of a record goes into a trash, so
    // that the history can say where it went even if the process dies right after.
    void SetBeforeKeep(BeforeKeep beforeKeep) { m_beforeKeep = std::move(beforeKeep); }
    // A dry run: each file is decided by the same checks in the same order, with the same
    // files opened and leased, and reported as the run would report it, but nothing changes;
    // `plan` keeps what would have been done, for the decisions after it.
    void SetDryRun(DryRunPlan* plan) { m_dry = plan; }
    ~CFileTransfer();
    CFileTransfer(const CFileTransfer&) = delete;
    CFileTransfer& operator=(const CFileTransfer&) = delete;

    // The file as its record's choice says: skipped, removed as already sorted, or copied or
    // moved (keepExisting: only while the target's name is free).
    void Transfer(FileRecord record);
    // One file's move or copy by paths; without `bReplace`, a taken target name fails it
    // (EEXIST).
    void Move(const CString& source, const CString& target, bool bReplace = true);
    void Copy(const CString& source, const CString& target, bool bReplace = true);
    // Puts the waiting copies on stable storage, then deletes their originals.
    void Flush();
    // Whether any original waits for a flush, and since when the first of them does.
    bool HasWaiting() const { return !m_pending.empty(); }
    std::chrono::steady_clock::time_point WaitingSince() const { return m_waitingSince; }
    // The files `names` of `sourceFolder` come next, in this order, to be copied (`bCopy`) or
    // moved into `targetFolder`: a second thread opens and checks them ahead and, where each
    // needs a copy (a copy, a move between two file systems), writes the copies. Until
    // EndExpected, which drops what was not taken (no file changes for it).
    void Expect(std::string_view sourceFolder, std::vector<std::string> names,
                std::string_view targetFolder, bool bCopy);
    void EndExpected();
    // Whether readying files ahead pays in a run that writes a history too: only with a third
    // core, since on two the history's threads keep the second one busy already.
    static bool ReadyAheadBesideAHistory();

    // An open folder, kept for the object's life: every later transfer that names the folder
    // reaches it through this descriptor, even if its path came to lead elsewhere meanwhile;
    // shared with the waiting files.
    struct Folder {
        std::shared_ptr<FileDescriptor> fd;
        dev_t device = 0;
        bool remote = false;  // on a network or FUSE file system (IsOnRemoteFileSystem)
    };

private:
    struct Pending;
    // Where one record's source and target are reached: a name in an open folder, or whole
    // paths with AT_FDCWD where a folder cannot be opened.
    struct Places {
        std::shared_ptr<FileDescriptor> sourceFolder, targetFolder;
        int source = AT_FDCWD, target = AT_FDCWD;
        std::string sourceName, targetName;
        dev_t targetDevice = 0;             // when the target is reached through its folder
        std::string_view targetFolderPath;  // the target folder's path, where opened
        bool sourceRemote = false;
        // Tells `file`, about to be opened, what its folder is on (asked of the file itself
        // when reached by path).
        void Prepare(SourceFile& file) const {
            if (sourceFolder) {
                file.SetRemote(sourceRemote);
            }
        }
    };

    Places Reach(const FileRecord& r);
    void MoveFile(FileRecord r, bool bReplace);
    // A move done by one rename, reported.
    void Renamed(FileRecord r);
    // A move to a taken name that may be replaced: the target checked, kept in the trash, then
    // the name taken by a rename that never replaces.
    void ReplaceByRename(SourceFile& file, FileRecord r, const Places& places);
    // The result of a rename that failed with `err`.
    static TransferResult RenameFailure(int err, const Places& places);
    // Opens the source of a move and checks that no one writes it; a source listed without its
    // facts has its size read from the open file.
    static TransferResult OpenToMove(SourceFile& file, FileRecord& r, const Places& places);
    // A move's source as it was opened ahead, and checked again for a writer.
    static TransferResult OpenedAhead(CopyAhead::Prepared& ahead, FileRecord& r);
    // The copy written ahead for this record's source, if any.
    std::optional<CopyAhead::Prepared> TakeAhead(const Places& places);
    void CopyFile(FileRecord r, bool bReplace);
    void RemoveDuplicate(FileRecord r);
    // Whether the target holds the source's bytes, as another file, put there before this
    // object began (or by it): an already sorted file. `target` and `st` get what stands there.
    TransferResult JudgeDuplicate(const SourceFile& file, const FileRecord& r, const Places& places,
                                  FileDescriptor& target, struct stat& st);
    // `folder` opened once for the object's life; null where it cannot be opened (yet).
    const Folder* OpenFolder(std::string_view folder);
    // Told to the host before something of `r` goes into a trash.
    trash::BeforeTrashing BeforeKeeping(const FileRecord& r, Keeping what) const;
    // Whether the original of a move can be taken out of its folder once its copy is in
    // place; refused (sourceNotRemoved) where it plainly cannot, before anything is copied.
    TransferResult CheckRemovable(const SourceFile& file, const Places& places);
    // A copy placed for a move whose original stays: taken back while it is still the very
    // file placed, and what it replaced put back; otherwise the record says it stands.
    static void TakeBack(Pending& p);
    // Whether what this move replaced at the target is another run's copy of the same
    // original, placed there since this run began.
    bool ReplacedAnotherMoveOfThis(const Pending& p) const;
    // Whether the target still holds the copy placed for `p`.
    static bool CopyStands(const Pending& p);
    // A replaced target's old version back under its name, where the new file did not take it.
    static void PutBackKept(FileRecord& r, int folder, const std::string& name);
    // Whether `target` is a file this object put somewhere.
    bool MadeHere(const struct stat& target);

    // The dry run's side (DryTransfer.cpp): each decides as its namesake does, and reports.
    void DryMove(FileRecord r, bool bReplace);
    void DryCopy(FileRecord r, bool bReplace);
    void DryDuplicate(FileRecord r);
    void DryMoveAcross(SourceFile& file, FileRecord& r, const Places& places, bool bReplace);
    // What a rename without replacing would fail with (0: it would not).
    int PredictRename(SourceFile& file, const FileRecord& r, const Places& places);
    // The errno a rename or copy into the target's folder would meet for want of room or
    // rights there (0: none).
    int PredictTargetFolder(const FileRecord& r, const Places& places, std::uint64_t bytes);
    // CheckRemovable, with the original's own attributes read.
    TransferResult PredictRemovable(const SourceFile& file, const FileRecord& r);
    // The copy into place, as CopyToTarget decides it.
    TransferResult PredictCopy(const SourceFile& file, FileRecord& r, const Places& places,
                               bool bReplace);
    // CheckTaken, also where the run itself would have put a file.
    TransferResult DryCheckTaken(const SourceFile& file, const FileRecord& r, const Places& places,
                                 bool& exists);
    // Whether anything would stand under the target's name.
    bool DryTaken(const FileRecord& r, const Places& places);
    // Whether a trash could keep what stands under the target's name (or, `bOriginal`, the
    // source itself).
    TransferResult PredictKeep(const FileRecord& r, const Places& places, bool bOriginal);
    void MoveAcross(std::unique_ptr<SourceFile> file, FileRecord r, const Places& places,
                    bool bReplace, WrittenCopy* written);
    // The copy (or the one `written` ahead) put under the target's name, which is looked at
    // only when taken.
    TransferResult CopyToTarget(const SourceFile& file, FileRecord& r, const Places& places,
                                bool bReplace, WrittenCopy* written = nullptr);
    // The rename's errno (0: renamed); EXDEV without a call between folders known to be on two
    // mounts (KnownAcross).
    int RenameOrKnownAcross(const Places& places, unsigned flags);
    bool KnownAcross(const Places& places) const;
    // Checks of a taken target before it is replaced.
    TransferResult CheckTaken(const SourceFile& file, const FileRecord& r, const Places& places,
                              bool& exists);
    // Notes that the target's file system needs the batch's flush.
    TransferResult NeedFlush(const Places& places);
    void Queue(Pending pending, unsigned long long bytes);
    TransferResult Complete(Pending& p);
    void Finish(FileRecord& r, const TransferResult& result);
    // Notes a target put in place, once its record was reported (its paths are taken).
    void Made(FileRecord& reported);
    // Whether `target` is a file this object put there for another source.
    bool MadeForAnother(const struct stat& target, const std::string& source);

    Report m_report;
    std::function<bool(FileRecord&)> m_resolve;
    static constexpr int kMaxResolves = 4;
    int m_nResolving = 0;  // taken names being resolved, one inside the other
    BeforeKeep m_beforeKeep;
    std::vector<Pending> m_pending;
    std::map<std::string, Folder, std::less<>> m_folders;
    // The last folder that CheckRemovable looked at, and its verdict (0: names can go).
    std::shared_ptr<FileDescriptor> m_removableFolder;
    int m_removableError = 0;
    struct stat m_removableFolderStat {};
    // When the object began: a file of the same bytes that took a target's name since then
    // was put there by someone sorting at the same time.
    struct timespec m_started {};
    std::map<dev_t, FileDescriptor> m_targetFolders;  // one folder per file system, to flush
    // The target folder met last: its file system is among m_targetFolders already.
    std::string m_lastFlushFolder;
    std::size_t m_maxPending;  // descriptors the waiting files may hold
    std::size_t m_pendingFds = 0;
    unsigned long long m_pendingBytes = 0;
    std::chrono::steady_clock::time_point m_waitingSince;
    // Targets put in place (path, source), and the identities of those looked at so far.
    std::deque<std::pair<std::string, std::string>> m_made;  // grows without moving
    std::size_t m_nMadeKnown = 0;
    std::map<std::pair<dev_t, ino_t>, std::string> m_madeIds;
    // The last pair of open folders between which a rename failed with EXDEV.
    std::shared_ptr<FileDescriptor> m_acrossFrom, m_acrossTo;
    std::unique_ptr<CopyAhead> m_ahead;
    DryRunPlan* m_dry = nullptr;
};
