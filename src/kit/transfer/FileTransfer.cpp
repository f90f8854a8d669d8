// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/transfer/FileTransfer.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "kit/files/FileIo.h"
#include "kit/files/Paths.h"
#include "kit/files/RemoteFiles.h"
#include "kit/threads/Thread.h"
#include "kit/transfer/FileCopy.h"
#include "kit/transfer/SourceFile.h"
#include "kit/transfer/TransferSteps.h"

namespace {

// Where a replaced target's old version went, and which file it was.
void KeptIn(FileRecord& r, const Kept& kept) {
    r.replacedKeptAt = kept.at;
    r.replaced = kept.at.empty() ? FileIdentity() : FileIdentity::Of(kept.kept);
}

// A batch holds the read lease of each waiting original (so that a writer coming meanwhile is
// seen) and therefore one descriptor each, two for an already sorted file (its target, checked
// again); its data is bounded so a writer never waits long.
constexpr std::size_t kMaxPendingFiles = 4096;
constexpr unsigned long long kMaxPendingBytes = 256ull << 20;

// How many descriptors the process may hold. The soft limit is raised to the hard one once,
// as a program that never uses select() may.
std::size_t DescriptorLimit() {
    static const std::size_t max = [] {
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return std::size_t{128};
        }
        if (limit.rlim_cur < limit.rlim_max) {
            const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, 65536);
            if (wanted > limit.rlim_cur) {
                struct rlimit raised = limit;
                raised.rlim_cur = wanted;
                if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
                    limit = raised;
                }
            }
        }
        return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
    }();
    return max;
}

// The descriptors a batch may hold: half of what the descriptor limit allows, the rest left to
// the files readied ahead, the listing, the history and the comparisons of taken names.
std::size_t MaxPendingFiles() {
    return std::clamp<std::size_t>(DescriptorLimit() / 2, 16, kMaxPendingFiles);
}

// Files readied ahead hold two descriptors each (the file, its unnamed copy): they are readied
// only where that takes at most an eighth of the limit, so that a batch and the rest still fit.
bool RoomToReadyAhead() {
    return 2 * CopyAhead::kLead <= DescriptorLimit() / 8;
}

}  // namespace

struct CFileTransfer::Pending {
    FileRecord record;
    std::unique_ptr<SourceFile> file;  // open, holding its lease, until the original goes
    std::shared_ptr<FileDescriptor> sourceFolder, targetFolder;
    int source = AT_FDCWD, target = AT_FDCWD;
    std::string sourceName, targetName;
    FileDescriptor duplicate;  // an already sorted file's target, checked again before the delete
    struct stat duplicateStat {};
    // Descriptors held while it waits.
    std::size_t Fds() const { return 1 + (duplicate ? 1 : 0); }
};

CFileTransfer::CFileTransfer(Report report)
    : m_report(std::move(report)), m_maxPending(MaxPendingFiles()) {
    ::clock_gettime(CLOCK_REALTIME, &m_started);
}

// Unflushed originals stay where they are, beside their copies.
CFileTransfer::~CFileTransfer() = default;

const CFileTransfer::Folder* CFileTransfer::OpenFolder(std::string_view folder) {
    const auto it = m_folders.find(folder);
    if (it != m_folders.end()) {
        return &it->second;
    }
    // Not kept while it cannot be opened: a folder made later is opened then.
    Folder opened;
    opened.fd = std::make_shared<FileDescriptor>(
        ::open(std::string(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!*opened.fd || ::fstat(opened.fd->get(), &st) != 0) {
        return nullptr;
    }
    opened.device = st.st_dev;
    opened.remote = IsOnRemoteFileSystem(opened.fd->get());
    return &m_folders.emplace(std::string(folder), std::move(opened)).first->second;
}

CFileTransfer::Places CFileTransfer::Reach(const FileRecord& r) {
    // Both names are looked up from their open folders: one step each instead of a whole path.
    Places p;
    const Folder* source = OpenFolder(r.source.FolderView());
    const Folder* target = OpenFolder(r.target.FolderView());
    p.sourceName = r.source.Name();
    p.targetName = r.target.Name();
    if (source == nullptr || target == nullptr || p.sourceName.empty() || p.targetName.empty()) {
        p.sourceName = r.source;
        p.targetName = r.target;
        return p;
    }
    p.sourceFolder = source->fd;
    p.targetFolder = target->fd;
    p.source = p.sourceFolder->get();
    p.target = p.targetFolder->get();
    p.targetDevice = target->device;
    p.targetFolderPath = m_folders.find(r.target.FolderView())->first;
    p.sourceRemote = source->remote;
    return p;
}

trash::BeforeTrashing CFileTransfer::BeforeKeeping(const FileRecord& r, Keeping what) const {
    if (!m_beforeKeep) {
        return {};
    }
    return [this, &r, what](const std::string& at) { m_beforeKeep(r, what, at); };
}

namespace {

// A source that was there when it was listed and no longer is: another program took it.
bool SourceWent(const FileRecord& r) {
    struct stat st {};
    return ::lstat(r.source.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

void CFileTransfer::Finish(FileRecord& r, const TransferResult& given) {
    // A call that found no file where the source was (a rename, a copy's open) lost a race
    // with another program, another run most often: the file is that run's now.
    const bool went = given.check == TransferCheck::none && given.nErrno == ENOENT && SourceWent(r);
    const TransferResult result = went ? TransferResult::Refused(TransferCheck::gone) : given;
    if (result.nErrno == EEXIST && result.check == TransferCheck::none &&
        r.choice == TargetChoice::keepExisting && m_resolve && m_nResolving < kMaxResolves) {
        // The name chosen anew may be taken in turn before it is used (another run sorting the
        // same folder takes the same next name): chosen again, a few times at most.
        ++m_nResolving;
        const bool retry = m_resolve(r);
        if (retry) {
            Transfer(r);
        }
        --m_nResolving;
        if (retry) {
            return;
        }
    }
    r.result = result;
    if (result.Ok()) {
        r.outcome = r.choice == TargetChoice::alreadySorted
                        ? FileOutcome::alreadySorted
                        : (r.bCopy ? FileOutcome::copied : FileOutcome::moved);
    } else {
        r.outcome = result.check == TransferCheck::gone ? FileOutcome::gone : FileOutcome::left;
    }
    m_report(r);
}

void CFileTransfer::Transfer(FileRecord record) {
    switch (record.choice) {
        case TargetChoice::skip:
            Finish(record, TransferResult::Refused(TransferCheck::targetExists));
            return;
        case TargetChoice::alreadySorted:
            m_dry != nullptr ? DryDuplicate(std::move(record)) : RemoveDuplicate(std::move(record));
            return;
        case TargetChoice::leave: {
            const TransferResult why = record.result;
            Finish(record, why);
            return;
        }
        case TargetChoice::replace:
        case TargetChoice::keepExisting:
            break;
    }
    const bool bReplace = record.choice == TargetChoice::replace;
    if (m_dry != nullptr) {
        record.bCopy ? DryCopy(std::move(record), bReplace) : DryMove(std::move(record), bReplace);
    } else if (record.bCopy) {
        CopyFile(std::move(record), bReplace);
    } else {
        MoveFile(std::move(record), bReplace);
    }
}

void CFileTransfer::Move(const CString& source, const CString& target, bool bReplace) {
    FileRecord r;
    r.source = source.str();
    r.target = target.str();
    MoveFile(std::move(r), bReplace);
}

void CFileTransfer::Copy(const CString& source, const CString& target, bool bReplace) {
    FileRecord r;
    r.source = source.str();
    r.target = target.str();
    r.bCopy = true;
    CopyFile(std::move(r), bReplace);
}

void CFileTransfer::Made(FileRecord& reported) {
    // The record was handed on already: its paths are kept without a copy.
    m_made.emplace_back(reported.target.TakePath(), reported.source.TakePath());
}

bool CFileTransfer::MadeForAnother(const struct stat& target, const std::string& source) {
    // The identities are looked up only now, when a taken name is met: a run without such a
    // name spends nothing on them.
    for (; m_nMadeKnown < m_made.size(); ++m_nMadeKnown) {
        struct stat st {};
        const auto& [path, from] = m_made[m_nMadeKnown];
        if (::lstat(path.c_str(), &st) == 0) {
            m_madeIds[{st.st_dev, st.st_ino}] = from;
        }
    }
    const auto it = m_madeIds.find({target.st_dev, target.st_ino});
    return it != m_madeIds.end() && it->second != source;
}

TransferResult CFileTransfer::CheckTaken(const SourceFile& file, const FileRecord& r,
                                         const Places& places, bool& exists) {
    struct stat standing {};
    const TransferResult result =
        CheckTarget(file, r.source, {places.target, places.targetName}, exists, &standing);
    if (exists && r.choice == TargetChoice::keepExisting) {
        return TransferResult::Error(EEXIST);  // taken: whatever stands there stays
    }
    if (result.Ok() && exists && !m_made.empty() && MadeForAnother(standing, r.source)) {
        return TransferResult::Refused(TransferCheck::targetFromThisRun);
    }
    return result;
}

TransferResult CFileTransfer::CopyToTarget(const SourceFile& file, FileRecord& r,
                                           const Places& places, bool bReplace,
                                           WrittenCopy* written) {
    const TargetPlace place{places.target, places.targetName, places.targetDevice};
    Placement placement;
    placement.beforeKeep = BeforeKeeping(r, Keeping::replacedTarget);
    placement.bLeaveSameBytes = r.bCopy;
    auto keep = [&](const TransferResult& result) {
        if (placement.bSameBytesStand) {
            // The copy is there already: sorted, nothing replaced.
            r.choice = TargetChoice::alreadySorted;
            r.reason = ChoiceReason::sameBytes;
        }
        KeptIn(r, placement.kept);
        if (placement.bPlaced) {
            r.placed = FileIdentity::Of(placement.placed);
        }
        return result;
    };
    bool exists = false;
    if (file.IsLink()) {
        // A link is written beside the target and renamed over it: looked at first.
        const TransferResult target = CheckTaken(file, r, places, exists);
        return target.Ok()
                   ? keep(CopyIntoPlace(file, r.source, place, exists, bReplace, &placement))
                   : target;
    }
    // The common case, a free name, spends no look at the target: the copy gets the name only
    // while nothing stands there, and a taken name is checked before it is replaced.
    const TransferResult result = keep(CopyIntoPlace(
        file, r.source, place, false, bReplace, &placement,
        [&](bool& taken) { return CheckTaken(file, r, places, taken); }, written, &r.bModeUnkept));
    if (result.Ok() || result.check == TransferCheck::noTrash) {
        return result;
    }
    // What stands under the name says more than a failed copy: the file itself through another
    // name (a read-only bind mount refuses the copy), a folder, a name to resolve.
    const TransferResult target = CheckTaken(file, r, places, exists);
    return target.Ok() ? result : target;
}

namespace {

// The copy written ahead, where there is one.
WrittenCopy* WrittenOf(std::optional<CopyAhead::Prepared>& ahead) {
    return ahead && ahead->written ? &*ahead->written : nullptr;
}

// Hands a file taken ahead back to the readying thread at the end of its transfer, to be
// closed there; one moved on to wait for a flush is not taken back.
struct RetireAtEnd {
    CopyAhead* readying;
    std::optional<CopyAhead::Prepared>& ahead;
    ~RetireAtEnd() {
        if (readying != nullptr && ahead && ahead->file.Fd() >= 0) {
            readying->Retire(std::move(*ahead));
        }
    }
};

}  // namespace

std::optional<CopyAhead::Prepared> CFileTransfer::TakeAhead(const Places& places) {
    if (!m_ahead || !m_ahead->Serves(places.sourceFolder.get(), places.targetFolder.get())) {
        return std::nullopt;
    }
    return m_ahead->Take(places.sourceName);
}

void CFileTransfer::Expect(std::string_view sourceFolder, std::vector<std::string> names,
                           std::string_view targetFolder, bool bCopy) {
    m_ahead.reset();
    // A second thread pays for itself only over a few files.
    constexpr std::size_t kMinFiles = 8;
    const Folder* source = OpenFolder(sourceFolder);
    const Folder* target = OpenFolder(targetFolder);
    if (source == nullptr || target == nullptr || names.size() < kMinFiles || !RoomToReadyAhead()) {
        return;
    }
    // Two devices are two mounts: a move between them is a copy.
    using Purpose = CopyAhead::Purpose;
    const Purpose purpose = bCopy                              ? Purpose::copy
                            : source->device != target->device ? Purpose::moveAcross
                                                               : Purpose::rename;
    m_ahead = std::make_unique<CopyAhead>(source->fd, source->remote, std::move(names), target->fd,
                                          target->device, purpose);
}

void CFileTransfer::EndExpected() {
    m_ahead.reset();
}

bool CFileTransfer::ReadyAheadBesideAHistory() {
    return UsableCores() > 2;
}

void CFileTransfer::CopyFile(FileRecord r, bool bReplace) {
    const Places places = Reach(r);
    std::optional<CopyAhead::Prepared> ahead = TakeAhead(places);
    const RetireAtEnd retire{m_ahead.get(), ahead};
    SourceFile own;
    places.Prepare(own);
    SourceFile& file = ahead ? ahead->file : own;
    TransferResult result =
        ahead ? ahead->opened : file.OpenToCopy(places.source, places.sourceName);
    if (result.Ok()) {
        r.ullBytes = static_cast<std::uint64_t>(file.Stat().st_size);
        r.copiedFrom = FileFacts::Of(file.Stat());
        result = CopyToTarget(file, r, places, bReplace, WrittenOf(ahead));
    }
    Finish(r, result);
    if (result.Ok()) {
        Made(r);
    }
}

bool CFileTransfer::KnownAcross(const Places& places) const {
    // Between two open folders that a rename found on two mounts, every later rename fails
    // alike: the mounts of the folders held open cannot change.
    return places.sourceFolder && places.targetFolder && m_acrossFrom == places.sourceFolder &&
           m_acrossTo == places.targetFolder;
}

int CFileTransfer::RenameOrKnownAcross(const Places& places, unsigned flags) {
    const bool held = places.sourceFolder && places.targetFolder;
    if (KnownAcross(places)) {
        return EXDEV;
    }
    if (RenameInto(places.source, places.sourceName,
                   {places.target, places.targetName, places.targetDevice}, flags)) {
        return 0;
    }
    const int err = errno;
    if (err == EXDEV && held) {
        m_acrossFrom = places.sourceFolder;
        m_acrossTo = places.targetFolder;
    }
    return err;
}

TransferResult CFileTransfer::OpenToMove(SourceFile& file, FileRecord& r, const Places& places) {
    TransferResult result = file.OpenToMove(places.source, places.sourceName);
    if (result.Ok() && !r.entry.bRead) {
        result = file.Describe();
        r.ullBytes = static_cast<std::uint64_t>(file.Stat().st_size);
    }
    return result;
}

TransferResult CFileTransfer::OpenedAhead(CopyAhead::Prepared& ahead, FileRecord& r) {
    if (!ahead.opened.Ok()) {
        return ahead.opened;
    }
    if (!r.entry.bRead) {
        r.ullBytes = static_cast<std::uint64_t>(ahead.file.Stat().st_size);
    }
    // Opened a little while ago: a writer that came since waits for the lease, and keeps its
    // file, as one that came before the open would have. A copy looks at its bytes again
    // after writing them.
    return ahead.file.WriterAppeared(false) ? TransferResult::Refused(TransferCheck::inUse)
                                            : TransferResult::Success();
}

void CFileTransfer::MoveFile(FileRecord r, bool bReplace) {
    const Places places = Reach(r);
    // On the stack: a move within one file system needs it only for this call.
    std::optional<CopyAhead::Prepared> ahead = TakeAhead(places);
    const RetireAtEnd retire{m_ahead.get(), ahead};
    SourceFile own;
    places.Prepare(own);
    SourceFile& file = ahead ? ahead->file : own;
    TransferResult result = ahead ? OpenedAhead(*ahead, r) : OpenToMove(file, r, places);
    if (!result.Ok()) {
        return Finish(r, result);
    }
    AtStep(TransferStep::beforeRename, r.source);
    // On a network or FUSE file system the open file goes first: a rename that stands in for
    // RENAME_NOREPLACE unlinks the old name, which such a file system does at the cost of a
    // hidden name while the file is open. A writer that opens it meanwhile writes into the file
    // at its new place.
    const bool closed = file.OnRemoteFileSystem() && !file.IsLink() && !KnownAcross(places);
    if (closed) {
        file.Close();
    }
    // The common case, nothing under the target's name, takes one call that fails on a taken
    // name.
    const int err = RenameOrKnownAcross(places, RENAME_NOREPLACE);
    if (err == 0) {
        return Renamed(std::move(r));
    }
    if (err == EXDEV) {
        // Another file system: the copy, and the original goes at the batch's flush. A file
        // closed for the rename is opened and checked again.
        SourceFile reopened;
        places.Prepare(reopened);
        result = closed ? OpenToMove(reopened, r, places) : TransferResult::Success();
        SourceFile& copied = closed ? reopened : file;
        if (result.Ok()) {
            result = copied.Describe();
        }
        if (!result.Ok()) {
            return Finish(r, result);
        }
        return MoveAcross(std::make_unique<SourceFile>(std::move(copied)), std::move(r), places,
                          bReplace, closed ? nullptr : WrittenOf(ahead));
    }
    if (err != EEXIST) {
        return Finish(r, RenameFailure(err, places));
    }
    if (!bReplace) {
        return Finish(r, TransferResult::Error(EEXIST));  // a taken name stays as it is
    }
    ReplaceByRename(file, std::move(r), places);
}

void CFileTransfer::ReplaceByRename(SourceFile& file, FileRecord r, const Places& places) {
    // What stands there is checked first. Renaming a file onto a hard link of itself succeeds
    // doing nothing, and a folder, a read-only file or a file this run put there must not be
    // replaced.
    bool targetExists = false;
    TransferResult result = file.Describe();
    if (result.Ok()) {
        result = CheckTaken(file, r, places, targetExists);
    }
    if (!result.Ok()) {
        return Finish(r, result);
    }
    // The old target goes to the trash, then the name is taken only while it is free; one that
    // went meanwhile is taken only while it stays free. Where no trash keeps the old target,
    // it stays, and so does this file.
    if (targetExists) {
        const Kept kept = KeepReplaced({places.target, places.targetName, places.targetDevice},
                                       BeforeKeeping(r, Keeping::replacedTarget));
        if (kept.how == Kept::How::notPossible) {
            return Finish(r, {TransferCheck::noTrash, kept.err});
        }
        KeptIn(r, kept);
    }
    const int again = RenameOrKnownAcross(places, RENAME_NOREPLACE);
    if (again != 0) {
        PutBackKept(r, places.target, places.targetName);
        return Finish(r, RenameFailure(again, places));
    }
    Renamed(std::move(r));
}

void CFileTransfer::Renamed(FileRecord r) {
    r.bRenamed = true;
    Finish(r, TransferResult::Success());
    Made(r);
}

TransferResult CFileTransfer::RenameFailure(int err, const Places& places) {
    // The source went between its open and the rename (another machine's watch on the same
    // share took it), unless what went is the target's folder. Asked of the file system, not
    // of a cache that may still hold the name.
    struct stat st {};
    const bool sourceGone = err == ENOENT &&
                            !FreshStatAt(places.source, places.sourceName.c_str(), st) &&
                            errno == ENOENT;
    return sourceGone ? TransferResult::Refused(TransferCheck::gone) : TransferResult::Error(err);
}

void CFileTransfer::PutBackKept(FileRecord& r, int folder, const std::string& name) {
    int err = 0;
    if (!r.replacedKeptAt.empty() &&
        trash::RestoreFromTrashAt(r.replacedKeptAt, folder, name, err)) {
        KeptIn(r, Kept());
    }
}

TransferResult CFileTransfer::NeedFlush(const Places& places) {
    // The target's file system is flushed once for the batch, through any folder on it.
    const bool byPath = places.target == AT_FDCWD;
    const std::string key =
        byPath ? FolderOf(places.targetName) : std::string(places.targetFolderPath);
    if (key == m_lastFlushFolder) {
        return TransferResult::Success();
    }
    // O_RDONLY, not the O_PATH of the transfers: syncfs refuses a descriptor opened by path.
    FileDescriptor folder(
        ::openat(places.target, byPath ? key.c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!folder || ::fstat(folder.get(), &st) != 0) {
        return TransferResult::Error(errno);
    }
    m_targetFolders.try_emplace(st.st_dev, std::move(folder));
    m_lastFlushFolder = key;
    return TransferResult::Success();
}

void CFileTransfer::Queue(Pending pending, unsigned long long bytes) {
    if (m_pending.empty()) {
        m_waitingSince = std::chrono::steady_clock::now();
    }
    m_pendingBytes += bytes;
    m_pendingFds += pending.Fds();
    m_pending.push_back(std::move(pending));
    if (m_pendingFds >= m_maxPending || m_pendingBytes >= kMaxPendingBytes) {
        Flush();
    }
}

TransferResult CFileTransfer::CheckRemovable(const SourceFile& file, const Places& places) {
    if (!places.sourceFolder) {
        return TransferResult::Success();  // reached by path: the delete finds out
    }
    // One source folder serves a whole token: it is asked once.
    if (places.sourceFolder != m_removableFolder) {
        m_removableFolder = places.sourceFolder;
        m_removableError = FolderLetsNamesGo(places.source, m_removableFolderStat);
    }
    const int err =
        m_removableError != 0 ? m_removableError : FileMayGo(m_removableFolderStat, file.Stat(), 0);
    return err == 0 ? TransferResult::Success()
                    : TransferResult{TransferCheck::sourceNotRemoved, err};
}

void CFileTransfer::MoveAcross(std::unique_ptr<SourceFile> file, FileRecord r, const Places& places,
                               bool bReplace, WrittenCopy* written) {
    // Where the original plainly cannot go, nothing is copied: the file stays as it is.
    TransferResult result = CheckRemovable(*file, places);
    if (result.Ok()) {
        result = CopyToTarget(*file, r, places, bReplace, written);
    }
    if (result.Ok()) {
        m_made.emplace_back(r.target, r.source);
        result = NeedFlush(places);
    }
    if (!result.Ok()) {
        return Finish(r, result);
    }
    const auto bytes = static_cast<unsigned long long>(file->Stat().st_size);
    r.ullBytes = bytes;
    Pending p{std::move(r),
              std::move(file),
              places.sourceFolder,
              places.targetFolder,
              places.source,
              places.target,
              places.sourceName,
              places.targetName,
              {},
              {}};
    Queue(std::move(p), bytes);
}

namespace {

bool NotBefore(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

}  // namespace

bool CFileTransfer::MadeHere(const struct stat& target) {
    MadeForAnother(target, std::string());  // brings the identities up to date
    return m_madeIds.count({target.st_dev, target.st_ino}) != 0;
}

TransferResult CFileTransfer::JudgeDuplicate(const SourceFile& file, const FileRecord& r,
                                             const Places& places, FileDescriptor& target,
                                             struct stat& st) {
    // Only two distinct regular files, the target reached without following a link.
    target.reset(::openat(places.target, places.targetName.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const int openError = errno;
    const bool regularPair = !file.IsLink() && target && ::fstat(target.get(), &st) == 0 &&
                             S_ISREG(st.st_mode) && st.st_size == file.Stat().st_size;
    const bool oneFile = st.st_dev == file.Stat().st_dev && st.st_ino == file.Stat().st_ino;
    int compareError = 0;
    const bool same = regularPair && !oneFile && SameBytes(file.Fd(), target.get(), &compareError);
    if (!target && openError != ENOENT && openError != ELOOP) {
        return {TransferCheck::cannotCompare, openError};  // never taken for "different"
    }
    if (compareError != 0) {
        return {TransferCheck::cannotCompare, compareError};
    }
    if (!same) {
        return TransferResult::Refused(TransferCheck::targetExists);
    }
    if (!r.bCopy && NotBefore(st.st_ctim, m_started) && !MadeHere(st)) {
        // Put there since this run began, by someone sorting the same folder at the same time:
        // the original is that run's to take away.
        return TransferResult::Refused(TransferCheck::gone);
    }
    return TransferResult::Success();
}

void CFileTransfer::RemoveDuplicate(FileRecord r) {
    const Places places = Reach(r);
    auto file = std::make_unique<SourceFile>();
    places.Prepare(*file);
    TransferResult result = file->Open(places.source, places.sourceName);
    if (result.Ok()) {
        result = file->Describe();
    }
    if (result.Ok() && !r.bCopy) {
        result = file->CheckNotInUse();
    }
    if (result.Ok() && !r.bCopy) {
        result = CheckRemovable(*file, places);
    }
    FileDescriptor target;
    struct stat st {};
    if (result.Ok()) {
        result = JudgeDuplicate(*file, r, places, target, st);
    }
    if (result.Ok() && !r.bCopy) {
        result = NeedFlush(places);
    }
    if (!result.Ok() || r.bCopy) {
        if (result.Ok()) {
            r.copiedFrom = FileFacts::Of(file->Stat());
        }
        return Finish(r, result);
    }
    Pending p{
        std::move(r),  std::move(file),   places.sourceFolder, places.targetFolder, places.source,
        places.target, places.sourceName, places.targetName,   std::move(target),   st};
    Queue(std::move(p), 0);
}

bool CFileTransfer::CopyStands(const Pending& p) {
    struct stat st {};
    return ::fstatat(p.target, p.targetName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           p.record.placed.Is(st);
}

void CFileTransfer::TakeBack(Pending& p) {
    FileRecord& r = p.record;
    // Taken out of the name as an original is: leased, then checked to be the very copy placed
    // and deleted only while no one writes it.
    SourceFile copy;
    std::string keptAs;
    TransferResult result = r.placed.bKnown ? copy.Open(p.target, p.targetName)
                                            : TransferResult::Refused(TransferCheck::sourceChanged);
    if (result.Ok()) {
        result = copy.Describe();
    }
    if (result.Ok() && !r.placed.Is(copy.Stat())) {
        result = TransferResult::Refused(TransferCheck::sourceChanged);
    }
    if (result.Ok()) {
        result = copy.CheckNotInUse();
    }
    if (result.Ok()) {
        result = copy.Remove(p.target, p.targetName, keptAs);
    }
    if (!result.Ok()) {
        r.bCopyStands = result.check != TransferCheck::gone;
        return;
    }
    PutBackKept(r, p.target, p.targetName);
}

bool CFileTransfer::ReplacedAnotherMoveOfThis(const Pending& p) const {
    const FileRecord& r = p.record;
    if (r.replacedKeptAt.empty() || !r.replaced.bKnown || !p.file) {
        return false;
    }
    // Made since this run began (one run puts one file under a name), with the original's
    // very bytes. Asked on either thread of a batch's completion: it reads nothing shared.
    if (r.replaced.changeNs < Nanoseconds(m_started)) {
        return false;
    }
    FileDescriptor keptFile(::open(r.replacedKeptAt.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return keptFile && SameBytes(keptFile.get(), p.file->Fd());
}

TransferResult CFileTransfer::Complete(Pending& p) {
    if (p.duplicate) {
        // The target that made the original superfluous must still be the file compared.
        struct stat now {};
        struct stat named {};
        if (::fstat(p.duplicate.get(), &now) != 0 || !SameUnchangedFile(now, p.duplicateStat) ||
            ::fstatat(p.target, p.targetName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != now.st_dev || named.st_ino != now.st_ino) {
            return TransferResult::Refused(TransferCheck::targetChanged);
        }
        AtStep(TransferStep::beforeDelete, p.record.source);
        // Kept in the trash rather than deleted: an undo brings it back.
        return p.file->MoveToTrash(p.source, p.sourceName, p.record.keptAs, p.record.originalKeptAt,
                                   BeforeKeeping(p.record, Keeping::original));
    }
    AtStep(TransferStep::beforeDelete, p.record.source);
    const TransferResult result = p.file->Remove(p.source, p.sourceName, p.record.keptAs);
    if (result.check == TransferCheck::gone && CopyStands(p)) {
        if (ReplacedAnotherMoveOfThis(p)) {
            // Another run moved this very original meanwhile, and its copy is what this one
            // replaced: that copy takes the name back, and the file is the other run's.
            TakeBack(p);
            return p.record.bCopyStands ? TransferResult::Success()
                                        : TransferResult::Refused(TransferCheck::gone);
        }
        // Someone took the original meanwhile (another run that found this copy there and the
        // original sorted already): the copy at the target is this move's, done.
        return TransferResult::Success();
    }
    if (!result.Ok() && result.check != TransferCheck::gone) {
        TakeBack(p);
    }
    return result;
}

namespace {

// Runs `complete(first, step)` over n items: on two threads where n is large (every other item
// each: each item is a few system calls on a file of its own), else on this one alone.
template <class Complete>
void CompleteInTwo(std::size_t n, Complete& complete) {
    constexpr std::size_t kMinForTwo = 64;
    std::thread other;
    if (n >= kMinForTwo) {
        try {
            other = std::thread([&complete] { complete(1, 2); });
        } catch (const std::system_error&) {
            // One thread does it all.
        }
    }
    if (!other.joinable()) {
        return complete(0, 1);
    }
    complete(0, 2);
    other.join();
}

}  // namespace

void CFileTransfer::Flush() {
    if (!m_pending.empty()) {
        AtStep(TransferStep::beforeFlush, std::string());
    }
    int flushError = 0;
    for (const auto& [device, fd] : m_targetFolders) {
        if (::syncfs(fd.get()) != 0) {
            flushError = errno;
        }
    }
    m_targetFolders.clear();
    m_lastFlushFolder.clear();
    std::vector<Pending> batch;
    batch.swap(m_pending);
    m_pendingBytes = 0;
    m_pendingFds = 0;
    if (!batch.empty()) {
        AtStep(TransferStep::afterFlush, std::string());
    }
    std::vector<TransferResult> results(batch.size());
    auto completeOne = [&](std::size_t i) {
        if (flushError == 0) {
            results[i] = Complete(batch[i]);
        } else {
            // A failed flush: the copy may not last, so the original stays and the copy goes.
            results[i] = TransferResult::Error(flushError);
            if (!batch[i].duplicate) {
                TakeBack(batch[i]);
            }
        }
        batch[i].file.reset();  // lets a waiting writer go on
    };
    // An already sorted original goes to the trash on this thread: the host hears where first.
    auto complete = [&](std::size_t first, std::size_t step) {
        for (std::size_t i = first; i < batch.size(); i += step) {
            if (!batch[i].duplicate) {
                completeOne(i);
            }
        }
    };
    CompleteInTwo(batch.size(), complete);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (batch[i].duplicate) {
            completeOne(i);
        }
    }
    // Reported once no lease of the batch is held: a host may dwell on a report (a message
    // box), and a writer of a leased file would wait for the kernel's lease-break time.
    for (std::size_t i = 0; i < batch.size(); ++i) {
        Finish(batch[i].record, results[i]);
    }
}
