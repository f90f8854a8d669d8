// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/Undo.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "kit/files/FileIo.h"
#include "kit/transfer/FileTransfer.h"
#include "kit/trash/Trash.h"

namespace history {

namespace {

using Action = UndoItem::Action;

std::int64_t MtimeNs(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool NameFree(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Whether `st` is what the run recorded it placed.
bool SameIdentity(const FileRow& f, const struct stat& st) {
    return static_cast<std::int64_t>(st.st_dev) == f.dev &&
           static_cast<std::int64_t>(st.st_ino) == f.ino &&
           static_cast<std::int64_t>(st.st_size) == f.size && MtimeNs(st) == f.mtimeNs;
}

// For a file whose run ended before its outcome was written: whether what stands at the target
// can be what this run placed there. The run's transfer keeps the size; a rename or a new copy
// changes the inode's change time, so a file standing there since before the run fails this.
bool PlacedByRun(const FileRow& f, const struct stat& st) {
    return (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) &&
           static_cast<std::int64_t>(st.st_size) == f.listedSize &&
           static_cast<double>(st.st_ctim.tv_sec) + 1.0 >= f.runStarted;
}

// A file whose run was killed before its outcome was written: what stands on disk says what
// happened. Only a file that can be what the run placed is touched: moved back when its old
// name is free; deleted when the original never left and it is a copy of it.
UndoItem JudgeInterrupted(const FileRow& f, UndoItem item) {
    struct stat st {};
    if (::lstat(f.target.c_str(), &st) != 0 || !PlacedByRun(f, st)) {
        return item;  // nothing of this run stands there
    }
    if (!f.bCopy && NameFree(f.source)) {
        item.action = Action::moveBack;
        item.to = f.source;
    } else if (SameContent(f.source, f.target)) {
        item.action = Action::deleteCopy;
    }
    return item;
}

// Decides what to do with one file, from the record and the disk; `item.cause` says why not.
UndoItem Judge(const FileRow& f) {
    UndoItem item;
    item.run = f.run;
    item.from = f.target;
    if (f.bUndone) {
        return item;
    }
    if (f.outcome < 0) {
        return JudgeInterrupted(f, item);
    }
    if (f.outcome != static_cast<int>(FileOutcome::moved) &&
        f.outcome != static_cast<int>(FileOutcome::copied)) {
        return item;  // nothing of this run to take back
    }
    if (f.bCopy && f.reason == static_cast<int>(ChoiceReason::sameBytes)) {
        return item;  // it replaced the same bytes: taking it away would leave the name empty
    }
    item.action = f.bCopy ? Action::deleteCopy : Action::moveBack;
    item.to = f.bCopy ? std::string() : f.source;
    struct stat st {};
    if (::lstat(f.target.c_str(), &st) != 0) {
        item.cause = "no longer there";
    } else if (!f.bIdentity || !SameIdentity(f, st)) {
        item.cause = "changed since the run";
    } else if (!f.bCopy && !NameFree(f.source)) {
        item.cause = "its old name is taken";
    }
    return item;
}

// Deletes an unchanged copy: checked again on the very inode just before the unlink.
void DeleteCopy(const FileRow& f, UndoItem& item) {
    struct stat st {};
    const bool there = ::lstat(f.target.c_str(), &st) == 0;
    if (!there || (f.outcome < 0 ? !PlacedByRun(f, st) : !f.bIdentity || !SameIdentity(f, st))) {
        item.cause = "changed since the run";
    } else if (::unlink(f.target.c_str()) != 0) {
        item.cause = std::strerror(errno);
    } else {
        item.bDone = true;
    }
}

void RestoreReplaced(const FileRow& f, UndoItem& item) {
    if (!item.bDone || f.replacedKeptAt.empty()) {
        return;
    }
    int err = 0;
    if (trash::RestoreFromTrash(f.replacedKeptAt, f.target, err)) {
        item.restoredReplaced = f.target;
    } else {
        item.cause =
            "the replaced file stays in the trash: " + f.replacedKeptAt + ": " + std::strerror(err);
    }
}

// Moves back, through the run's own transfer code, every item judged able to go.
void MoveBack(std::vector<std::pair<FileRow, UndoItem*>>& moves, Recorder* recorder) {
    std::vector<FileRecord> batch;
    for (auto& [f, item] : moves) {
        FileRecord r;
        r.source = f.target;
        r.target = f.source;
        r.choice = TargetChoice::keepExisting;  // never over a file that came meanwhile
        r.reason = ChoiceReason::nameFree;
        r.ullBytes = static_cast<std::uint64_t>(f.size);
        batch.push_back(std::move(r));
    }
    if (recorder != nullptr) {
        recorder->Intend(batch);
    }
    std::unordered_map<std::string, UndoItem*> byFrom;  // outcomes may come at a flush
    for (auto& [f, item] : moves) {
        byFrom[f.target] = item;
    }
    CFileTransfer transfer([&](const FileRecord& r) {
        const auto it = byFrom.find(r.source);
        if (it != byFrom.end()) {
            it->second->bDone = r.Done();
            it->second->cause = r.Done() ? std::string() : r.result.Cause();
        }
        if (recorder != nullptr) {
            recorder->Done(r);
        }
    });
    for (FileRecord& r : batch) {
        transfer.Transfer(std::move(r));
    }
    transfer.Flush();
}

void MarkUndone(Store& store, const std::vector<std::pair<FileRow, UndoItem*>>& done) {
    Stmt mark(store.db(), "UPDATE files SET undone=1 WHERE id=?");
    for (const auto& [f, item] : done) {
        if (item->bDone) {
            mark.Bind(1, f.id).Run();
        }
    }
}

void RemoveFolders(Store& store, std::int64_t run, UndoResult& result, bool bDryRun) {
    Stmt s(store.db(), "SELECT path FROM folders WHERE run=? ORDER BY rowid DESC");
    s.Bind(1, run);
    while (s.Step()) {
        const std::string folder = s.Text(0);
        // Only an empty folder goes: whatever else came there stays, and so does the folder.
        if (bDryRun ? NameFree(folder) == false : ::rmdir(folder.c_str()) == 0) {
            result.foldersRemoved.push_back(folder);
        }
    }
}

}  // namespace

// One run, its files from the last to the first.
static void UndoRun(Store& store, std::int64_t run, bool bDryRun, Recorder* recorder,
                    UndoResult& result) {
    std::vector<FileRow> files = FilesOfRun(store, run);
    std::reverse(files.begin(), files.end());
    std::vector<std::pair<FileRow, UndoItem*>> moves, deletes;
    std::vector<UndoItem> items;
    items.reserve(files.size());
    for (const FileRow& f : files) {
        UndoItem item = Judge(f);
        if (item.action == Action::none) {
            continue;
        }
        items.push_back(std::move(item));
        if (items.back().cause.empty() && !bDryRun) {
            (items.back().action == Action::moveBack ? moves : deletes)
                .emplace_back(f, &items.back());
        }
    }
    if (!moves.empty()) {
        MoveBack(moves, recorder);
    }
    for (auto& [f, item] : deletes) {
        DeleteCopy(f, *item);
    }
    for (auto* list : {&moves, &deletes}) {
        for (auto& [f, item] : *list) {
            RestoreReplaced(f, *item);
        }
        MarkUndone(store, *list);
    }
    RemoveFolders(store, run, result, bDryRun);
    for (UndoItem& item : items) {
        item.bDone = item.bDone || (bDryRun && item.cause.empty());
        ++(item.bDone ? result.nBack : result.nStayed);
        result.items.push_back(std::move(item));
    }
}

UndoResult Undo(Store& store, const std::vector<std::int64_t>& runs, bool bDryRun,
                Recorder* recorder, RunInfo info) {
    UndoResult result;
    if (recorder != nullptr && !bDryRun) {
        info.mode = "undo";
        info.action = "move";
        for (std::int64_t run : runs) {
            info.undoes += (info.undoes.empty() ? "" : ",") + std::to_string(run);
            if (info.source.empty()) {
                if (const auto row = FindRun(store, run)) {
                    info.source = row->source;
                }
            }
        }
        recorder->Begin(std::move(info));
    }
    for (std::int64_t run : runs) {
        const std::size_t stayedBefore = result.nStayed;
        UndoRun(store, run, bDryRun, recorder, result);
        if (!bDryRun && result.nStayed == stayedBefore) {
            // Every file went back: the run is undone. Otherwise a later undo tries the rest.
            Stmt(store.db(), "UPDATE runs SET undone_by=? WHERE id=?")
                .Bind(1, recorder != nullptr && recorder->RunId() != 0 ? recorder->RunId()
                                                                       : std::int64_t{-1})
                .Bind(2, run)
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
