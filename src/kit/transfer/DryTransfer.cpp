// SPDX-License-Identifier: GPL-3.0-or-later
// The dry run's side of CFileTransfer: each file is opened, leased and checked as the run does
// it, and where the run would change something, the same conditions the kernel would meet are
// looked at instead (the mounts, the rights on both folders, the file's own attributes, a
// taken name, a trash, the room). What the run would have done is kept in the DryRunPlan, so
// that later files meet it as they would have met the run's work.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <cerrno>

#include "kit/files/FileDescriptor.h"
#include "kit/files/FileIo.h"
#include "kit/files/MountInfo.h"
#include "kit/files/Paths.h"
#include "kit/transfer/FileTransfer.h"
#include "kit/transfer/SourceFile.h"
#include "kit/trash/Trash.h"

namespace {

// The nearest folder of `path` that is on disk: itself, or a parent.
std::string NearestReal(std::string path) {
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 || path == "/" || path.empty() || path == ".") {
            return path;
        }
        path = FolderOf(path);
    }
}

// The mount that holds the folder `path` (links followed, as the run's folders are opened).
long long MountOf(const std::string& path) {
    const FileDescriptor fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return fd ? MountIdAt(fd.get(), "") : -1;
}

// 0 where `folder` is a folder on disk, else what opening it would fail with.
int FolderThere(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        return errno;
    }
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

bool CFileTransfer::DryTaken(const FileRecord& r, const Places& /*places*/) {
    if (m_dry->PlacedAt(r.target) != nullptr) {
        return true;
    }
    if (m_dry->Freed(r.target)) {
        return false;
    }
    struct stat st {};
    return ::lstat(r.target.c_str(), &st) == 0;
}

TransferResult CFileTransfer::DryCheckTaken(const SourceFile& file, const FileRecord& r,
                                            const Places& places, bool& exists) {
    if (const std::string* placed = m_dry->PlacedAt(r.target)) {
        // Where the run itself would have put a file: for another source it is never replaced.
        exists = true;
        if (r.choice == TargetChoice::keepExisting) {
            return TransferResult::Error(EEXIST);
        }
        return *placed != r.source.str() ? TransferResult::Refused(TransferCheck::targetFromThisRun)
                                         : TransferResult::Success();
    }
    return CheckTaken(file, r, places, exists);
}

int CFileTransfer::PredictTargetFolder(const FileRecord& r, const Places& /*places*/,
                                       std::uint64_t bytes) {
    const std::string folder(r.target.FolderView());
    const bool planned = m_dry->FolderPlanned(folder);
    const std::string real = planned ? NearestReal(folder) : folder;
    if (!planned && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return errno;
    }
    struct statvfs vfs {};
    struct stat st {};
    if (::statvfs(real.c_str(), &vfs) == 0 && ::stat(real.c_str(), &st) == 0) {
        if (vfs.f_flag & ST_RDONLY) {
            return EROFS;
        }
        const auto room = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
        // In whole blocks, as the file system gives them, after what the run would have
        // copied there before.
        const unsigned long long block = vfs.f_frsize > 0 ? vfs.f_frsize : 1;
        const unsigned long long need = (bytes + block - 1) / block * block;
        unsigned long long& taken = m_dry->Taken(st.st_dev);
        if (bytes > 0 && room < taken + need) {
            return ENOSPC;
        }
        taken += need;
    }
    return 0;
}

TransferResult CFileTransfer::PredictRemovable(const SourceFile& file, const FileRecord& r) {
    const FileDescriptor folder(
        ::open(std::string(r.source.FolderView()).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat folderStat {};
    int err = folder ? FolderLetsNamesGo(folder.get(), folderStat) : errno;
    if (err == 0) {
        // Its own attributes too, which the run finds out only when it tries.
        struct statx st {};
        const std::uint64_t attributes =
            ::statx(AT_FDCWD, r.source.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &st) == 0
                ? st.stx_attributes & st.stx_attributes_mask
                : 0;
        err = FileMayGo(folderStat, file.Stat(), attributes);
    }
    return err == 0 ? TransferResult::Success()
                    : TransferResult{TransferCheck::sourceNotRemoved, err};
}

namespace {

// Whether the file at `path` may leave its name: 0, or the errno the rename would fail with.
int TargetMayGo(const std::string& path) {
    const FileDescriptor folder(::open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat folderStat {};
    const int err = folder ? FolderLetsNamesGo(folder.get(), folderStat) : errno;
    if (err != 0) {
        return err;
    }
    struct statx sx {};
    if (::statx(folder.get(), FileNamePart(CString(path)).str().c_str(), AT_SYMLINK_NOFOLLOW,
                STATX_BASIC_STATS, &sx) != 0) {
        return errno;
    }
    struct stat st {};
    st.st_uid = sx.stx_uid;
    st.st_mode = sx.stx_mode;
    return FileMayGo(folderStat, st, sx.stx_attributes & sx.stx_attributes_mask);
}

}  // namespace

TransferResult CFileTransfer::PredictKeep(const FileRecord& r, const Places& /*places*/,
                                          bool bOriginal) {
    const std::string folder(bOriginal ? r.source.FolderView() : r.target.FolderView());
    const FileDescriptor fd(::open(NearestReal(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    int err = errno;
    if (!fd || !trash::CanTrashFrom(fd.get(), err)) {
        return {TransferCheck::noTrash, err};
    }
    if (!bOriginal) {
        // The old target itself must be able to leave its name (an immutable or append-only
        // file, another user's in a sticky folder stays), which the run finds out only when
        // it tries to move it into the trash.
        err = TargetMayGo(r.target.str());
        if (err != 0 && err != ENOENT) {
            return {TransferCheck::noTrash, err};
        }
    }
    return TransferResult::Success();
}

int CFileTransfer::PredictRename(SourceFile& file, const FileRecord& r, const Places& places) {
    // In the order the kernel meets them: the target's folder, the mounts, a read-only one, a
    // taken name (no replacing), then the rights on both folders and on the file itself.
    const std::string source(r.source.FolderView());
    const std::string target(r.target.FolderView());
    const bool planned = m_dry->FolderPlanned(target);
    if (const int err = planned ? 0 : FolderThere(target)) {
        return err;
    }
    if (MountOf(source) != MountOf(planned ? NearestReal(target) : target)) {
        return EXDEV;
    }
    struct statvfs vfs {};
    if (::statvfs(source.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY)) {
        return EROFS;
    }
    if (DryTaken(r, places)) {
        return EEXIST;
    }
    file.Describe();
    const TransferResult removable = PredictRemovable(file, r);
    return removable.Ok() ? PredictTargetFolder(r, places, 0) : removable.nErrno;
}

TransferResult CFileTransfer::PredictCopy(const SourceFile& file, FileRecord& r,
                                          const Places& places, bool bReplace) {
    const std::string folder(r.target.FolderView());
    const int missing = m_dry->FolderPlanned(folder) ? 0 : FolderThere(folder);
    bool exists = false;
    TransferResult result;
    if (file.IsLink()) {
        // A link is looked at first, then written beside the target.
        result = DryCheckTaken(file, r, places, exists);
        if (result.Ok() && missing != 0) {
            result = TransferResult::Error(missing);
        } else if (result.Ok() && exists && !bReplace) {
            result = TransferResult::Error(EEXIST);
        } else if (result.Ok()) {
            const int err = PredictTargetFolder(r, places, 0);
            result = err == 0 ? TransferResult::Success() : TransferResult::Error(err);
        }
        if (!result.Ok()) {
            return result;
        }
    } else {
        // The copy is written into the target's folder, then checked for a writer, then named.
        const int err =
            missing != 0
                ? missing
                : PredictTargetFolder(r, places, static_cast<std::uint64_t>(file.Stat().st_size));
        if (err != 0) {
            result = TransferResult::Error(err);
        } else if (file.WriterAppeared()) {
            return TransferResult::Refused(TransferCheck::inUse);
        } else if (DryTaken(r, places)) {
            result =
                bReplace ? DryCheckTaken(file, r, places, exists) : TransferResult::Error(EEXIST);
        }
        if (!result.Ok()) {
            // What stands under the name says more than a failed copy.
            const TransferResult target = DryCheckTaken(file, r, places, exists);
            return target.Ok() ? result : target;
        }
    }
    const std::string* placed = m_dry->PlacedAt(r.target);
    if (exists && bReplace && r.bCopy && !file.IsLink() &&
        (placed != nullptr ? *placed == r.source.str() : SameContent(r.source, r.target))) {
        r.choice = TargetChoice::alreadySorted;  // a copy finds itself there already
        r.reason = ChoiceReason::sameBytes;
        return TransferResult::Success();
    }
    if (exists && bReplace) {
        result = PredictKeep(r, places, false);
        if (!result.Ok()) {
            return result;
        }
        r.bWouldReplace = true;
    }
    return TransferResult::Success();
}

void CFileTransfer::DryMove(FileRecord r, bool bReplace) {
    const Places places = Reach(r);
    SourceFile file;
    TransferResult result = OpenToMove(file, r, places);
    if (!result.Ok()) {
        return Finish(r, result);
    }
    const int err = PredictRename(file, r, places);
    if (err == EEXIST && !bReplace) {
        return Finish(r, TransferResult::Error(EEXIST));
    }
    if (err != 0 && err != EXDEV && err != EEXIST) {
        return Finish(r, TransferResult::Error(err));
    }
    result = file.Describe();
    if (result.Ok() && err == EXDEV) {
        return DryMoveAcross(file, r, places, bReplace);
    }
    bool exists = false;
    if (result.Ok() && err == EEXIST) {
        // Checked, then the old target goes to the trash and the name is free.
        result = DryCheckTaken(file, r, places, exists);
        if (result.Ok() && exists) {
            result = PredictKeep(r, places, false);
            r.bWouldReplace = result.Ok();
        }
        if (result.Ok()) {
            const TransferResult removable = PredictRemovable(file, r);
            const int folder =
                removable.Ok() ? PredictTargetFolder(r, places, 0) : removable.nErrno;
            result = folder == 0 ? TransferResult::Success() : TransferResult::Error(folder);
        }
    }
    if (!result.Ok()) {
        return Finish(r, result);
    }
    m_dry->Place(r.target, r.source);
    m_dry->Free(r.source);
    r.bRenamed = true;
    Finish(r, TransferResult::Success());
}

void CFileTransfer::DryMoveAcross(SourceFile& file, FileRecord& r, const Places& places,
                                  bool bReplace) {
    TransferResult result = PredictRemovable(file, r);
    if (result.Ok()) {
        result = PredictCopy(file, r, places, bReplace);
    }
    if (result.Ok()) {
        r.ullBytes = static_cast<std::uint64_t>(file.Stat().st_size);
        m_dry->Place(r.target, r.source);
        m_dry->Free(r.source);
    }
    Finish(r, result);
}

void CFileTransfer::DryCopy(FileRecord r, bool bReplace) {
    const Places places = Reach(r);
    SourceFile file;
    TransferResult result = file.OpenToCopy(places.source, places.sourceName);
    if (result.Ok()) {
        r.ullBytes = static_cast<std::uint64_t>(file.Stat().st_size);
        result = PredictCopy(file, r, places, bReplace);
    }
    if (result.Ok()) {
        m_dry->Place(r.target, r.source);
    }
    Finish(r, result);
}

void CFileTransfer::DryDuplicate(FileRecord r) {
    const Places places = Reach(r);
    SourceFile file;
    TransferResult result = file.Open(places.source, places.sourceName);
    if (result.Ok()) {
        result = file.Describe();
    }
    if (result.Ok() && !r.bCopy) {
        result = file.CheckNotInUse();
    }
    if (result.Ok() && !r.bCopy) {
        result = PredictRemovable(file, r);
    }
    if (result.Ok()) {
        if (const std::string* placed = m_dry->PlacedAt(r.target)) {
            // The run would have put its own file there: that file's bytes are its source's.
            int compareError = 0;
            const bool same = !file.IsLink() && (*placed == r.source.str() ||
                                                 SameContent(r.source, *placed, &compareError));
            result = compareError != 0 ? TransferResult{TransferCheck::cannotCompare, compareError}
                     : same            ? TransferResult::Success()
                                       : TransferResult::Refused(TransferCheck::targetExists);
        } else {
            FileDescriptor target;
            struct stat st {};
            result = JudgeDuplicate(file, r, places, target, st);
        }
    }
    if (result.Ok() && !r.bCopy) {
        result = PredictKeep(r, places, true);  // the original goes to the trash
    }
    if (result.Ok() && !r.bCopy) {
        m_dry->Free(r.source);
    }
    Finish(r, result);
}
