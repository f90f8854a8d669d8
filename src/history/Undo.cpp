// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/Undo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_map>

#include "kit/files/DirectoryListing.h"
#include "kit/files/FileIo.h"
#include "kit/files/Paths.h"
#include "kit/files/RemoteFiles.h"
#include "kit/transfer/FileRecord.h"
#include "kit/transfer/FileTransfer.h"
#include "kit/transfer/SourceFile.h"
#include "kit/transfer/TransferSteps.h"
#include "kit/trash/Trash.h"

namespace history {

namespace {

using Action = UndoItem::Action;

// A file judged able to go back: its record and what undo does with it.
struct Judged {
    const FileRow* row;
    UndoItem* item;
};

// The files whose intents go into the history at once, as a run's batches do.
constexpr std::size_t kUndoBatch = 2048;

// A file's change time is stamped from a clock that may lag the one that read when a record
// was written by a tick: a rename just before is still the run's.
constexpr double kClockSlack = 0.05;

// Whether `st` is the file a record describes by these facts, unchanged in size and content.
bool SameFacts(const struct stat& st, std::int64_t dev, std::int64_t ino, std::int64_t size,
               std::int64_t mtimeNs) {
    return static_cast<std::int64_t>(st.st_dev) == dev &&
           static_cast<std::int64_t>(st.st_ino) == ino &&
           static_cast<std::int64_t>(st.st_size) == size && Nanoseconds(st.st_mtim) == mtimeNs;
}

double Seconds(const struct timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool NameFree(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Why a replaced target's old version cannot come back from the trash; empty where it can. The
// trash is the user's: the file kept there may have been deleted, or its name taken by another.
std::string KeptVersionGone(const FileRow& f) {
    struct stat st {};
    if (::lstat(f.replacedKeptAt.c_str(), &st) != 0) {
        return "its old version is no longer in the trash (" + f.replacedKeptAt + ")";
    }
    if (f.bKeptIdentity && !SameFacts(st, f.keptDev, f.keptIno, f.keptSize, f.keptMtimeNs)) {
        return "its old version is no longer in the trash: another file has its name there (" +
               f.replacedKeptAt + "), and stays";
    }
    return {};
}

bool KeptVersionThere(const FileRow& f) {
    return !f.replacedKeptAt.empty() && KeptVersionGone(f).empty();
}

// Whether `st` is what the run recorded it placed: the same file, unchanged since. A file
// renamed as listed has no change time of its own in the record: the rename set it before the
// record was written, and anything since sets it later.
bool OwnedByRun(const FileRow& f, const RunRow& run, const struct stat& st) {
    if (!f.bIdentity || !SameFacts(st, f.dev, f.ino, f.size, f.mtimeNs)) {
        return false;
    }
    if (f.ctimeNs != 0) {
        return Nanoseconds(st.st_ctim) == f.ctimeNs;
    }
    const double until = f.settledUntil > 0 ? f.settledUntil
                         : run.ended > 0    ? run.ended
                                            : std::numeric_limits<double>::infinity();
    return Seconds(st.st_ctim) <= until + kClockSlack;
}

// When a file was made: its birth time where the file system keeps one, else its change time.
double BornAt(const std::string& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &st) != 0) {
        return 0;
    }
    const struct statx_timestamp& t = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// For a file whose run ended before its outcome was written: whether what stands at the
// target came there by this run. A rename keeps the listed file itself; a copy is a file of the
// listed size made since the run began, or since the old version its record names went to the
// trash (a file's clock may lag the run's by a tick, never the other way: a file made before
// the run is never taken for one it made).
bool CameByRun(const FileRow& f, const RunRow& run, const struct stat& st, bool& bRenamed) {
    bRenamed = f.bListed && static_cast<std::int64_t>(st.st_dev) == f.listedDev &&
               static_cast<std::int64_t>(st.st_ino) == f.listedIno;
    if (bRenamed) {
        return true;
    }
    const bool oldKept = KeptVersionThere(f);
    return (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) &&
           static_cast<std::int64_t>(st.st_size) == f.listedSize &&
           (oldKept || BornAt(f.target) >= run.started);
}

// A file whose run was killed before its outcome was written: what stands on disk, and the
// trash entry its record names (written before anything went there), say what happened.
UndoItem JudgeInterrupted(const FileRow& f, const RunRow& run, UndoItem item) {
    if (!f.originalKeptAt.empty()) {
        // An original on its way to the trash as already sorted, if it got there.
        if (Exists(f.originalKeptAt) && NameFree(f.source)) {
            item.action = Action::restoreOriginal;
            item.from = f.originalKeptAt;
            item.to = f.source;
        }
        return item;
    }
    struct stat st {};
    bool bRenamed = false;
    const bool byRun =
        FreshStatAt(AT_FDCWD, f.target.c_str(), st) && CameByRun(f, run, st, bRenamed);
    if (byRun && !f.bCopy && NameFree(f.source)) {
        item.action = Action::moveBack;
        item.to = f.source;
    } else if (byRun && !bRenamed && SameContent(f.source, f.target)) {
        item.action = Action::deleteCopy;  // the original never left
    } else if (KeptVersionThere(f) && NameFree(f.target)) {
        // Killed between keeping the old version and placing the new one.
        item.action = Action::restoreReplaced;
        item.from = f.replacedKeptAt;
        item.to = f.target;
    }
    return item;
}

bool Interrupted(const FileRow& f) {
    return f.outcome < 0 || f.outcome == static_cast<int>(FileOutcome::pending);
}

bool CopyStands(const FileRow& f) {
    return f.outcome == static_cast<int>(FileOutcome::left) && f.bCopyStands;
}

// Whether the record leaves anything to undo, before the disk is looked at.
bool AnythingToUndo(const FileRow& f) {
    if (f.bUndone) {
        return false;
    }
    if (Interrupted(f)) {
        return true;  // what stands on disk says
    }
    if (f.outcome == static_cast<int>(FileOutcome::alreadySorted)) {
        return !f.originalKeptAt.empty();  // else deleted by an earlier version: nothing to bring
    }
    if (f.outcome != static_cast<int>(FileOutcome::moved) &&
        f.outcome != static_cast<int>(FileOutcome::copied) && !CopyStands(f)) {
        return false;  // nothing of this run to take back
    }
    // An earlier version replaced the same bytes without a trash: it stays.
    return !(f.bCopy && f.reason == static_cast<int>(ChoiceReason::sameBytes) &&
             f.replacedKeptAt.empty());
}

// Decides what to do with one file, from the record and the disk; `item.cause` says why not.
// A taken old name is found out by the move back itself, which keeps it; a dry run looks.
UndoItem Judge(const FileRow& f, const RunRow& run, bool bDryRun) {
    UndoItem item;
    item.run = f.run;
    item.from = f.target;
    if (!AnythingToUndo(f)) {
        return item;
    }
    AtStep(TransferStep::beforeUndoJudge, f.target);
    if (Interrupted(f)) {
        return JudgeInterrupted(f, run, item);
    }
    if (f.outcome == static_cast<int>(FileOutcome::alreadySorted)) {
        item.action = Action::restoreOriginal;
        item.from = f.originalKeptAt;
        item.to = f.source;
        if (!Exists(f.originalKeptAt)) {
            item.cause = "it is no longer in the trash";
        } else if (!NameFree(f.source)) {
            item.cause = "its old name is taken";
        }
        return item;
    }
    const bool copyStands = CopyStands(f);
    const bool bDelete = f.bCopy || copyStands;
    item.action = bDelete ? Action::deleteCopy : Action::moveBack;
    item.to = bDelete ? std::string() : f.source;
    struct stat st {};
    int compareError = 0;
    // As the file system has it now: a FUSE one answers from the kernel's guess of the change
    // time for a while after a change.
    if (!FreshStatAt(AT_FDCWD, f.target.c_str(), st)) {
        item.cause = "no longer there";
    } else if (!OwnedByRun(f, run, st)) {
        item.cause = "changed since the run";
    } else if (!bDelete && bDryRun && !NameFree(f.source)) {
        item.cause = "its old name is taken";
    } else if (bDelete && !SameContent(f.source, f.target, &compareError)) {
        // The copy of an original that changed or went is the only copy of those bytes.
        item.cause = compareError != 0 ? "cannot compare it with its original: " +
                                             std::string(std::strerror(compareError))
                     : Exists(f.source) ? "its original changed since the run"
                                        : "its original is no longer there";
    }
    if (bDryRun && item.cause.empty() && !f.replacedKeptAt.empty()) {
        // What the undo would then do with the old version the run replaced.
        item.cause = KeptVersionGone(f);
        item.bReplacedStays = !item.cause.empty();
        item.restoredReplaced = item.bReplacedStays ? std::string() : f.target;
    }
    return item;
}

// Deletes a copy judged the run's: looked at again on the very file right before it goes,
// under a lease, and taken out of its name first, as an original is.
void DeleteCopy(const FileRow& f, const RunRow& run, UndoItem& item) {
    AtStep(TransferStep::beforeUndoDelete, f.target);
    SourceFile copy;
    TransferResult result = copy.Open(f.target);
    if (result.Ok()) {
        copy.SetRemote(!copy.IsLink() && IsOnRemoteFileSystem(copy.Fd()));  // looked at afresh
        result = copy.Describe();
    }
    bool bRenamed = false;
    const bool interrupted = Interrupted(f);
    if (result.Ok() && (interrupted ? !CameByRun(f, run, copy.Stat(), bRenamed) || bRenamed
                                    : !OwnedByRun(f, run, copy.Stat()))) {
        result = TransferResult::Refused(TransferCheck::sourceChanged);
    }
    FileDescriptor original(::open(f.source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (result.Ok() && (!original || copy.IsLink() || !SameBytes(copy.Fd(), original.get()))) {
        result = TransferResult::Refused(TransferCheck::sourceChanged);
    }
    if (result.Ok()) {
        result = copy.CheckNotInUse();
    }
    std::string keptAs;
    if (result.Ok()) {
        result = copy.Remove(AT_FDCWD, f.target, keptAs);
    }
    if (result.Ok()) {
        item.bDone = true;
    } else if (result.check == TransferCheck::sourceChanged) {
        item.cause = "changed since the run";
    } else {
        item.cause = result.Cause();
    }
}

// An old version kept in the trash, back under `name` while it is free.
bool RestoreFromTrash(const std::string& trashed, const std::string& name, std::string& cause) {
    int err = 0;
    if (trash::RestoreFromTrash(trashed, name, err)) {
        return true;
    }
    cause = err == EEXIST ? "its old name is taken"
                          : "it stays in the trash as " + trashed + ": " + std::strerror(err);
    return false;
}

void RestoreReplaced(const FileRow& f, UndoItem& item) {
    if (!item.bDone || f.replacedKeptAt.empty()) {
        return;
    }
    std::string cause;
    if (const std::string gone = KeptVersionGone(f); !gone.empty()) {
        item.cause = gone;
        item.bReplacedStays = true;
    } else if (RestoreFromTrash(f.replacedKeptAt, f.target, cause)) {
        item.restoredReplaced = f.target;
    } else {
        item.cause = "the replaced file stays in the trash: " + f.replacedKeptAt + ": " + cause;
        item.bReplacedStays = true;
    }
}

// True when the undo was asked to stop before it came to `item`, which then stays unreached.
bool Unreached(const UndoControl& control, UndoItem& item) {
    item.bUnreached = item.bUnreached || control.Stopped();
    return item.bUnreached;
}

// The moves back as records for the transfer: from where each file stands now to its old name.
std::vector<FileRecord> BackRecords(const std::vector<Judged>& moves) {
    std::vector<FileRecord> records;
    records.reserve(moves.size());
    for (const Judged& judged : moves) {
        const FileRow& f = *judged.row;
        FileRecord r;
        r.source = f.target;
        r.target = f.source;
        // Never over a file that came meanwhile.
        r.choice = f.restored == f.source ? TargetChoice::replace : TargetChoice::keepExisting;
        r.reason = r.choice == TargetChoice::replace ? ChoiceReason::asked : ChoiceReason::nameFree;
        r.ullBytes = static_cast<std::uint64_t>(f.size);
        // What stands there is what the run placed: moved back by one rename, it keeps that
        // identity, which the undo's own record need not look up again.
        r.listed = {static_cast<std::uint64_t>(f.dev),
                    static_cast<std::uint64_t>(f.ino),
                    static_cast<std::uint64_t>(f.size),
                    f.mtimeNs,
                    f.bIdentity,
                    0};
        records.push_back(std::move(r));
    }
    return records;
}

// The end of the stretch of `batch` from `first` whose files go from one folder to one other;
// their files are readied ahead as a run's are (not beside a history on two cores).
std::size_t ExpectStretch(const std::vector<FileRecord>& batch, std::size_t first, bool recorded,
                          CFileTransfer& transfer) {
    const std::string_view from = batch[first].source.FolderView();
    const std::string_view to = batch[first].target.FolderView();
    std::size_t end = first + 1;
    while (end < batch.size() && batch[end].source.FolderView() == from &&
           batch[end].target.FolderView() == to) {
        ++end;
    }
    if (recorded && !CFileTransfer::ReadyAheadBesideAHistory()) {
        return end;
    }
    std::vector<std::string> names;
    names.reserve(end - first);
    for (std::size_t i = first; i < end; ++i) {
        names.emplace_back(batch[i].source.Name());
    }
    transfer.Expect(from, std::move(names), to, false);
    return end;
}

// As a run does it: a batch's intents are in the history before its files move, and the next
// batch's are written while this one's move. `unreached` takes each file a stop left alone.
template <class OnUnreached>
void TransferInBatches(std::vector<FileRecord>& records, Recorder* recorder,
                       CFileTransfer& transfer, const UndoControl& control,
                       const OnUnreached& unreached) {
    std::size_t first = 0;
    auto propose = [&](std::vector<FileRecord>& batch) {
        const std::size_t last = std::min(records.size(), first + kUndoBatch);
        batch.assign(std::make_move_iterator(records.begin() + static_cast<long>(first)),
                     std::make_move_iterator(records.begin() + static_cast<long>(last)));
        first = last;
        return recorder != nullptr ? recorder->Propose(batch) : Recorder::Ticket();
    };
    std::vector<FileRecord> current;
    Recorder::Ticket ticket = propose(current);
    while (!current.empty()) {
        std::vector<FileRecord> next;
        const Recorder::Ticket nextTicket =
            first < records.size() && !control.Stopped() ? propose(next) : Recorder::Ticket();
        if (recorder != nullptr) {
            recorder->Await(ticket, current);
        }
        for (std::size_t i = 0; i < current.size();) {
            const std::size_t end = ExpectStretch(current, i, recorder != nullptr, transfer);
            for (; i < end; ++i) {
                if (control.Stopped()) {
                    unreached(current[i]);
                } else {
                    transfer.Transfer(std::move(current[i]));
                }
            }
        }
        transfer.EndExpected();
        current = std::move(next);
        ticket = nextTicket;
    }
    for (; first < records.size(); ++first) {  // stopped before they were proposed
        unreached(records[first]);
    }
}

// Moves back, through the run's own transfer code, every item judged able to go. A file whose
// old name holds what an undo restored there (a redo) puts that into the trash again.
void MoveBack(std::vector<Judged>& moves, Recorder* recorder, const UndoControl& control) {
    if (control.Stopped()) {
        for (const Judged& judged : moves) {
            judged.item->bUnreached = true;
        }
        return;
    }
    std::vector<FileRecord> records = BackRecords(moves);
    // By where each file stands now; outcomes may come at a flush.
    std::unordered_map<std::string_view, const Judged*> byFrom;
    byFrom.reserve(moves.size());
    for (const Judged& judged : moves) {
        byFrom.emplace(judged.row->target, &judged);
    }
    // A file whose old version is to come back is recorded once it is back; the others at once.
    std::vector<std::pair<FileRecord, const Judged*>> restoring;
    {
        CFileTransfer transfer([&](const FileRecord& r) {
            const auto it = byFrom.find(r.source.str());
            const Judged* judged = it != byFrom.end() ? it->second : nullptr;
            if (judged != nullptr) {
                control.Done();
                // The rename keeps a taken name: its old name is found taken only then.
                const bool taken =
                    r.result.check == TransferCheck::none && r.result.nErrno == EEXIST;
                judged->item->bDone = r.Done();
                judged->item->cause = r.Done() ? std::string()
                                      : taken  ? std::string("its old name is taken")
                                               : r.result.Cause();
            }
            if (judged != nullptr && !judged->row->replacedKeptAt.empty()) {
                restoring.emplace_back(r, judged);
            } else if (recorder != nullptr) {
                recorder->Done(r);
            }
        });
        if (recorder != nullptr) {
            transfer.SetBeforeKeep([recorder](const FileRecord& r, CFileTransfer::Keeping what,
                                              const std::string& at) {
                recorder->Keeping(r, what == CFileTransfer::Keeping::original, at);
            });
        }
        TransferInBatches(records, recorder, transfer, control, [&](const FileRecord& r) {
            byFrom.at(r.source.str())->item->bUnreached = true;
        });
        transfer.Flush();
    }
    // Recorded once the old version it made room for is back, so the undo's own record says
    // what it restored.
    for (auto& [r, judged] : restoring) {
        RestoreReplaced(*judged->row, *judged->item);
        if (recorder != nullptr) {
            recorder->Done(r, judged->item->restoredReplaced);
        }
    }
}

// One statement for each run of consecutive ids: a run's files are one range.
void MarkUndone(Store& store, const std::vector<Judged>& done) {
    std::vector<std::int64_t> ids;
    for (const Judged& judged : done) {
        if (judged.item->bDone) {
            ids.push_back(judged.row->id);
        }
    }
    if (ids.empty()) {
        return;
    }
    std::sort(ids.begin(), ids.end());
    Transaction t(store.db());
    Stmt mark(store.db(), "UPDATE files SET undone=1 WHERE id BETWEEN ? AND ?");
    for (std::size_t i = 0; i < ids.size();) {
        std::size_t j = i + 1;
        while (j < ids.size() && ids[j] == ids[j - 1] + 1) {
            ++j;
        }
        mark.Bind(1, ids[i]).Bind(2, ids[j - 1]).Run();
        i = j;
    }
    t.Commit();
}

// For a dry run: whether `folder` would be empty once the undo took out what it would (`leaving`,
// files and folders), so that its removal would succeed.
bool WouldBeEmpty(const std::string& folder, const std::set<std::string>& leaving) {
    DirectoryListing listing;
    if (!listing.Open(folder)) {
        return false;
    }
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (leaving.count(folder + "/" + std::string(listing.Name(i))) == 0) {
            return false;
        }
    }
    return true;
}

void RemoveFolders(Store& store, std::int64_t run, const std::vector<UndoItem>& items,
                   UndoResult& result, bool bDryRun) {
    std::set<std::string> leaving;  // a dry run's: what the undo would take out of its place
    if (bDryRun) {
        for (const UndoItem& item : items) {
            if ((item.cause.empty() || item.bReplacedStays) && !item.bUnreached &&
                item.restoredReplaced.empty() && item.action != Action::restoreOriginal &&
                item.action != Action::restoreReplaced) {
                leaving.insert(item.from);
            }
        }
    }
    Stmt s(store.db(), "SELECT path FROM folders WHERE run=? ORDER BY rowid DESC");
    s.Bind(1, run);
    while (s.Step()) {
        const std::string folder = s.Text(0);
        // Only an empty folder goes: whatever else came there stays, and so does the folder.
        if (bDryRun ? WouldBeEmpty(folder, leaving) : ::rmdir(folder.c_str()) == 0) {
            result.foldersRemoved.push_back(folder);
            leaving.insert(folder);  // the folder above may be empty then
        }
    }
}

// A redo moves files into the folders the undone runs had made, which their undo removed: they
// are made again (and recorded, so that undoing the redo removes them once more).
void MakeFoldersAgain(Store& store, const RunRow& undoRun, Recorder* recorder, UndoResult& result,
                      bool bDryRun) {
    Stmt s(store.db(), "SELECT path FROM folders WHERE run=? ORDER BY rowid");
    std::string undoes = undoRun.undoes;
    for (std::size_t start = 0; start <= undoes.size();) {
        const std::size_t comma = std::min(undoes.find(',', start), undoes.size());
        const std::int64_t run =
            std::strtoll(undoes.substr(start, comma - start).c_str(), nullptr, 10);
        start = comma + 1;
        s.Bind(1, run);
        while (s.Step()) {
            const std::string folder = s.Text(0);
            if (Exists(folder)) {
                continue;
            }
            if (bDryRun || ::mkdir(folder.c_str(), 0777) == 0) {
                result.foldersMade.push_back(folder);
                if (!bDryRun && recorder != nullptr) {
                    recorder->FolderCreated(folder);
                }
            }
        }
        s.Reset();
    }
}

// What undo does with each of a run's files, sorted by how it is done; a file that stays for
// a cause, or has nothing to undo, is settled at once.
struct RunJudged {
    std::vector<UndoItem> items;
    std::vector<Judged> moves, deletes, restores;
};

void JudgeRun(const std::vector<FileRow>& files, const RunRow& run, bool bDryRun,
              const UndoControl& control, RunJudged& judged) {
    judged.items.reserve(files.size());  // the lists point into it
    for (const FileRow& f : files) {
        if (control.Stopped() && AnythingToUndo(f)) {
            // Stopped while judging: the rest is not even looked at.
            UndoItem& unreached = judged.items.emplace_back();
            unreached.bUnreached = true;
            continue;
        }
        UndoItem item = Judge(f, run, bDryRun);
        if (item.action == Action::none) {
            control.Done();
            continue;
        }
        judged.items.push_back(std::move(item));
        UndoItem* p = &judged.items.back();
        if (p->cause.empty() && !bDryRun) {
            (p->action == Action::moveBack     ? judged.moves
             : p->action == Action::deleteCopy ? judged.deletes
                                               : judged.restores)
                .push_back({&f, p});
        } else {
            control.Done();
        }
    }
}

// On a share, a file changed within the settle time counts as in use (another machine may be
// writing it). What the run changed there a moment ago waits out the rest of that time, so
// that an undo right after the run does not take the run's own change for another's.
void LetTheRunsChangesSettle(const RunJudged& judged, const RunRow& run,
                             const UndoControl& control) {
    const int settle = SettleSeconds();
    double latest = 0;
    std::unordered_map<std::string, bool> remote;  // per folder
    for (const auto* list : {&judged.moves, &judged.deletes}) {
        for (const Judged& j : *list) {
            const FileRow& f = *j.row;
            const std::string folder = FolderOf(f.target);
            auto it = remote.find(folder);
            if (it == remote.end()) {
                it = remote.emplace(folder, IsRemoteFileSystemAt(folder)).first;
            }
            if (it->second) {
                // The change time placed, else the latest it can be.
                latest = std::max(latest, f.ctimeNs != 0 ? static_cast<double>(f.ctimeNs) * 1e-9
                                          : f.settledUntil > 0 ? f.settledUntil
                                                               : std::max(run.ended, run.started));
            }
        }
    }
    if (settle <= 0 || latest == 0) {
        return;
    }
    // Whole seconds, as the check counts them; never longer than one settle time from now.
    const double until = std::min(std::floor(latest) + settle, Now() + settle);
    while (!control.Stopped() && Now() < until) {
        ::usleep(20000);
    }
}

// One run, its files from the last to the first.
void UndoRun(Store& store, const RunRow& run, bool bDryRun, Recorder* recorder, UndoResult& result,
             const UndoControl& control) {
    if (run.mode == "undo" && !control.Stopped()) {
        MakeFoldersAgain(store, run, recorder, result, bDryRun);
    }
    std::vector<FileRow> files = FilesOfRun(store, run.id);
    std::reverse(files.begin(), files.end());
    control.Files(files.size());
    RunJudged judged;
    JudgeRun(files, run, bDryRun, control, judged);
    LetTheRunsChangesSettle(judged, run, control);
    if (!judged.moves.empty()) {
        MoveBack(judged.moves, recorder, control);
    }
    for (const Judged& j : judged.deletes) {
        if (!Unreached(control, *j.item)) {
            DeleteCopy(*j.row, run, *j.item);
            RestoreReplaced(*j.row, *j.item);
            control.Done();
        }
    }
    for (const Judged& j : judged.restores) {
        UndoItem& item = *j.item;
        if (!Unreached(control, item)) {
            item.bDone = RestoreFromTrash(item.from, item.to, item.cause);
            control.Done();
        }
    }
    for (auto* list : {&judged.moves, &judged.deletes, &judged.restores}) {
        MarkUndone(store, *list);
    }
    RemoveFolders(store, run.id, judged.items, result, bDryRun);
    for (UndoItem& item : judged.items) {
        if (item.bUnreached) {
            ++result.nUnreached;
            continue;
        }
        item.bDone = item.bDone || (bDryRun && (item.cause.empty() || item.bReplacedStays));
        ++(item.bDone ? result.nBack : result.nStayed);
        result.nReplacedStayed += item.bReplacedStays;
        result.items.push_back(std::move(item));
    }
}

// Whether the undo can be recorded: the history written (its files marked undone) and the
// undo's own run recorded. Writes nothing; the problem in plain words where it cannot.
std::string CannotRecord(Store& store, Recorder* recorder) {
    try {
        store.CheckWritable();
    } catch (const SqliteError& e) {
        return "the history " + store.Path() + " cannot be written: " + e.Plain();
    }
    if (recorder != nullptr && recorder->GetSettings().bOn && !recorder->Ready()) {
        return "the history cannot be written: " + recorder->Problem();
    }
    return std::string();
}

}  // namespace

UndoResult Undo(Store& store, const std::vector<std::int64_t>& runs, bool bDryRun,
                Recorder* recorder, RunInfo info, const UndoControl& control) {
    UndoResult result;
    std::vector<RunRow> rows;
    for (const std::int64_t id : runs) {
        if (auto row = FindRun(store, id)) {
            rows.push_back(std::move(*row));
        }
    }
    if (!bDryRun) {
        result.problem = CannotRecord(store, recorder);
        if (!result.problem.empty()) {
            return result;  // nothing changed
        }
    }
    if (recorder != nullptr && !bDryRun) {
        const bool bRedo =
            std::any_of(rows.begin(), rows.end(), [](const RunRow& r) { return r.mode == "undo"; });
        info.mode = bRedo ? "redo" : "undo";
        info.action = "move";
        for (const RunRow& row : rows) {
            info.undoes += (info.undoes.empty() ? "" : ",") + std::to_string(row.id);
            if (info.source.empty()) {
                info.source = row.source;
            }
        }
        recorder->Begin(std::move(info));
    }
    for (const RunRow& row : rows) {
        const std::size_t stayedBefore = result.nStayed;
        const std::size_t unreachedBefore = result.nUnreached;
        UndoRun(store, row, bDryRun, recorder, result, control);
        if (!bDryRun && result.nStayed == stayedBefore && result.nUnreached == unreachedBefore) {
            // Every file went back: the run is undone. Otherwise a later undo tries the rest.
            Stmt(store.db(), "UPDATE runs SET undone_by=? WHERE id=?")
                .Bind(1, recorder != nullptr && recorder->RunId() != 0 ? recorder->RunId()
                                                                       : std::int64_t{-1})
                .Bind(2, row.id)
                .Run();
        }
    }
    if (recorder != nullptr && !bDryRun) {
        recorder->End(result.nBack, result.nStayed, 0);
        result.undoRun = recorder->RunId();
    }
    return result;
}

}  // namespace history
