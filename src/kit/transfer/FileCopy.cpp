// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/transfer/FileCopy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "kit/files/FileDescriptor.h"
#include "kit/files/FileIo.h"
#include "kit/files/NoReplaceRename.h"
#include "kit/files/Paths.h"
#include "kit/files/RemoteFiles.h"
#include "kit/files/TemporaryNames.h"
#include "kit/transfer/TransferSteps.h"
#include "kit/trash/Trash.h"

namespace {

constexpr std::size_t kChunk = 1u << 17;
// What one call of the kernel's copy takes at most: large enough to cost nothing per call, small
// enough that a window can say how far a large file is.
constexpr std::size_t kKernelChunk = 64u << 20;

std::atomic<std::uint64_t> g_copiedBytes{0};

void Copied(std::uint64_t n) {
    g_copiedBytes.fetch_add(n, std::memory_order_relaxed);
}

// KeepReplaced for a copy's target, said in `placement` where there is one.
Kept KeepFor(const TargetPlace& target, Placement* placement) {
    const Kept kept = KeepReplaced(
        target, placement != nullptr ? placement->beforeKeep : trash::BeforeTrashing());
    if (placement != nullptr) {
        placement->kept = kept;
    }
    return kept;
}

// Where the new file did not take the name after all, the old version goes back under it
// while it is free; otherwise it stays in the trash, which `placement` says.
void UnkeepIfFree(const TargetPlace& target, const Kept& kept, Placement* placement) {
    int err = 0;
    if (kept.how == Kept::How::kept &&
        trash::RestoreFromTrashAt(kept.at, target.folder, target.name, err) &&
        placement != nullptr) {
        placement->kept = Kept();
    }
}

// A name may be taken only once what stood there is kept.
TransferResult KeptOrRefused(const Kept& kept) {
    return kept.how == Kept::How::notPossible ? TransferResult{TransferCheck::noTrash, kept.err}
                                              : TransferResult::Success();
}

// With the size known (nobody can write the source), no read is spent just to see the end.
bool ReadWriteCopy(int in, int out, off_t size, bool sizeKnown) {
    static thread_local char buffer[kChunk];
    off_t copied = 0;
    while (!sizeKnown || copied < size) {
        const long n = ReadSome(in, buffer, sizeof buffer);
        if (n <= 0) {
            return n == 0;
        }
        if (!WriteAll(out, buffer, static_cast<std::size_t>(n))) {
            return false;
        }
        copied += n;
        Copied(static_cast<std::uint64_t>(n));
    }
    return true;
}

// sendfile copies between any two files, one call per chunk and no copy through this
// process, where copy_file_range refuses two kinds of file system; read/write where it is
// refused too, while nothing has been copied yet.
bool SendCopy(int in, int out, off_t size, bool sizeKnown) {
    off_t copied = 0;
    for (;;) {
        if (sizeKnown && copied == size) {
            return true;  // no further call just to see the end
        }
        const ssize_t n = ::sendfile(out, in, nullptr, kKernelChunk);
        if (n > 0) {
            copied += n;
            Copied(static_cast<std::uint64_t>(n));
            continue;
        }
        if (n == 0) {
            return copied > 0 || size == 0 || ReadWriteCopy(in, out, size, sizeKnown);
        }
        if (errno == EINTR) {
            continue;
        }
        const bool unsupported = errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
        return copied == 0 && unsupported && ReadWriteCopy(in, out, size, sizeKnown);
    }
}

// The last pair of file systems between which copy_file_range was refused, in this thread:
// the next file between them goes straight to read/write instead of asking again.
struct Devices {
    dev_t in = 0, out = 0;
};
thread_local Devices t_noCopyRange{};

// `length` bytes from `offset` of `in` to the same offset of `out`: copy_file_range, or
// pread/pwrite where it is refused.
bool CopyRange(int in, int out, off_t offset, off_t length) {
    static thread_local char buffer[kChunk];
    off_t done = 0;
    bool byCall = true;
    while (done < length) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(length - done, 1 << 30));
        if (byCall) {
            loff_t from = offset + done;
            loff_t to = from;
            const ssize_t n = ::copy_file_range(in, &from, out, &to, want, 0);
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n == 0) {
                errno = EIO;  // the data the source said it holds is not there
                return false;
            }
            byCall = false;  // refused between these two: read and write
        }
        const ssize_t n = ::pread(in, buffer, std::min(want, sizeof buffer), offset + done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            errno = n == 0 ? EIO : errno;
            return false;
        }
        for (ssize_t put = 0; put < n;) {
            const ssize_t m =
                ::pwrite(out, buffer + put, static_cast<std::size_t>(n - put), offset + done + put);
            if (m < 0 && errno == EINTR) {
                continue;
            }
            if (m <= 0) {
                errno = m == 0 ? EIO : errno;
                return false;
            }
            put += m;
        }
        done += n;
    }
    return true;
}

// A file with holes (fewer blocks than its size needs) copied as cp copies it: only its data,
// found with SEEK_DATA and SEEK_HOLE, so the holes stay holes and the copy takes no more room
// than the original. False with errno set; `unsupported` where the source cannot say where its
// data lies (nothing was copied then).
bool CopySparse(int in, int out, off_t size, bool& unsupported) {
    unsupported = false;
    for (off_t at = 0; at < size;) {
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) {
                break;  // a hole up to the end
            }
            unsupported = at == 0 && (errno == EINVAL || errno == EOPNOTSUPP);
            return false;
        }
        if (data >= size) {
            break;
        }
        const off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) {
            return false;
        }
        const off_t end = std::min(hole, size);
        if (!CopyRange(in, out, data, end - data)) {
            return false;
        }
        at = end;
    }
    return ::ftruncate(out, size) == 0;  // the hole at the end, if any
}

// Whether the file's blocks hold less than its size: it has holes.
bool HasHoles(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_size > 0 &&
           static_cast<unsigned long long>(st.st_blocks) * 512 <
               static_cast<unsigned long long>(st.st_size);
}

// copy_file_range first (it clones where the file system can); read/write when it is not
// supported here, but only while nothing has been copied yet. `outDevice` is the target's
// file system, 0 where unknown. A file with holes keeps them.
bool CopyData(int in, int out, const struct stat& st, dev_t outDevice, bool sizeKnown) {
    const off_t size = st.st_size;
    if (HasHoles(st)) {
        bool unsupported = false;
        if (CopySparse(in, out, size, unsupported)) {
            return true;
        }
        if (!unsupported) {
            return false;
        }
    }
    if (outDevice != 0 && t_noCopyRange.in == st.st_dev && t_noCopyRange.out == outDevice) {
        return SendCopy(in, out, size, sizeKnown);
    }
    bool copiedAny = false;
    off_t copied = 0;
    for (;;) {
        if (sizeKnown && copiedAny && copied == size) {
            return true;  // no further call just to see the end
        }
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kKernelChunk, 0);
        if (n > 0) {
            copiedAny = true;
            copied += n;
            Copied(static_cast<std::uint64_t>(n));
            continue;
        }
        if (n == 0) {
            // Some file systems report 0 for files whose size they do not know.
            return copiedAny || size == 0 || ReadWriteCopy(in, out, size, sizeKnown);
        }
        if (errno == EINTR) {
            continue;
        }
        // EPERM and ETXTBSY too: some file systems (FUSE, stacked ones, older kernels) refuse
        // the call itself so; read and write then give the true answer for these files.
        const bool unsupported = errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
                                 errno == ENOSYS || errno == EPERM || errno == ETXTBSY;
        if (errno == EXDEV && outDevice != 0) {
            t_noCopyRange = {st.st_dev, outDevice};
        }
        return !copiedAny && unsupported && SendCopy(in, out, size, sizeKnown);
    }
}

}  // namespace

std::uint64_t CopiedBytes() {
    return g_copiedBytes.load(std::memory_order_relaxed);
}

namespace {

// The unnamed temporary file in the target's folder, or a named one where the file system has
// no unnamed files (`tempName` is then set, relative to the folder).
FileDescriptor OpenTemporary(const TargetPlace& place, mode_t mode, std::string& tempName) {
    tempName.clear();
    FileDescriptor fd(
        ::openat(place.folder, place.Dir().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (fd || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return fd;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName = TemporaryNameIn(place.Dir());
        fd.reset(::openat(place.folder, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          mode));
        if (fd || errno != EEXIST) {
            break;
        }
    }
    if (!fd) {
        tempName.clear();
    }
    return fd;
}

// Links the unnamed file `fd` at `name` in `folder`; fails with EEXIST when something stands
// there.
bool LinkUnnamed(int fd, int folder, const std::string& name) {
    // Linking by descriptor needs a capability that most users lack; /proc serves them.
    static std::atomic<bool> s_bEmptyPathRefused{false};
    if (!s_bEmptyPathRefused) {
        if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) {
            return true;
        }
        if (errno != ENOENT && errno != EPERM) {
            return false;
        }
        s_bEmptyPathRefused = true;
    }
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, procPath.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Owner and extended attributes (POSIX ACLs are among them), as cp -a keeps them. Each may be
// refused (another user's file, a file system without attributes): the copy goes on without.
void CopyOwnerAndAttributes(int in, int out, const struct stat& st, bool otherOwner) {
    if (otherOwner) {
        [[maybe_unused]] const int refused = ::fchown(out, st.st_uid, st.st_gid);
    }
    const ssize_t size = ::flistxattr(in, nullptr, 0);
    if (size <= 0) {
        return;
    }
    std::vector<char> names(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(in, names.data(), names.size());
    std::vector<char> value;
    for (ssize_t pos = 0; pos < got;) {
        const char* name = names.data() + pos;
        pos += static_cast<ssize_t>(std::char_traits<char>::length(name)) + 1;
        const ssize_t length = ::fgetxattr(in, name, nullptr, 0);
        if (length < 0) {
            continue;
        }
        value.resize(static_cast<std::size_t>(length));
        const ssize_t read = ::fgetxattr(in, name, value.data(), value.size());
        if (read >= 0) {
            [[maybe_unused]] const int refused =
                ::fsetxattr(out, name, value.data(), static_cast<std::size_t>(read), 0);
        }
    }
}

// A file system with no place for a mode or a time: FAT and exFAT refuse to keep permission
// bits (ENOSYS from FUSE, EPERM from the kernel's own driver), others say EOPNOTSUPP.
bool CannotKeep(int err) {
    return err == ENOSYS || err == EOPNOTSUPP || err == EPERM || err == EINVAL;
}

// Permission bits (set-user-ID and friends included, which a change of owner clears) and the
// access and modification times. The bits are always set: a default ACL of the folder or the
// umask would otherwise take some away. What the target's file system cannot keep is left, and
// `unkept` set: the copy is whole all the same.
TransferResult CopyModeAndTimes(int out, const struct stat& st, bool& unkept) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::fchmod(out, st.st_mode & 07777) != 0) {
        if (!CannotKeep(errno)) {
            return TransferResult::Error(errno);
        }
        unkept = true;
    }
    if (::futimens(out, times) != 0) {
        if (!CannotKeep(errno)) {
            return TransferResult::Error(errno);
        }
        unkept = true;
    }
    return TransferResult::Success();
}

// A symbolic link made again at the target, as a link: written beside it, then renamed over.
TransferResult CopyLink(const std::string& source, const TargetPlace& target, bool bReplace,
                        Placement* placement) {
    std::vector<char> text(4096);
    const ssize_t length = ::readlink(source.c_str(), text.data(), text.size());
    if (length < 0) {
        return TransferResult::Error(errno);
    }
    if (static_cast<std::size_t>(length) == text.size()) {
        return TransferResult::Error(ENAMETOOLONG);
    }
    const std::string content(text.data(), static_cast<std::size_t>(length));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = TemporaryNameIn(target.Dir());
        if (::symlinkat(content.c_str(), target.folder, temp.c_str()) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            return TransferResult::Error(errno);
        }
        const Kept kept = bReplace ? KeepFor(target, placement) : Kept();
        TransferResult result = KeptOrRefused(kept);
        if (result.Ok() && !RenameInto(target.folder, temp, target, RENAME_NOREPLACE)) {
            result = TransferResult::Error(errno);
            UnkeepIfFree(target, kept, placement);
        }
        if (!result.Ok()) {
            ::unlinkat(target.folder, temp.c_str(), 0);
        }
        return result;
    }
    return TransferResult::Error(EEXIST);
}

// Whether `target` is a regular file with the bytes of `source`.
bool HoldsTheSameBytes(const TargetPlace& target, const SourceFile& source) {
    FileDescriptor fd(::openat(target.folder, target.name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    return fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_size == source.Stat().st_size && SameBytes(source.Fd(), fd.get());
}

// Whether a file we create gets `st`'s owner and group by itself. The program never changes
// its effective ids, so they are asked once, not for every copy.
bool OwnedAsWeCreate(const struct stat& st) {
    static const uid_t euid = ::geteuid();
    static const gid_t egid = ::getegid();
    return st.st_uid == euid && st.st_gid == egid;
}

// The bytes of `source` into `out`.
TransferResult WriteCopyBytes(const SourceFile& source, int out, dev_t outDevice) {
    // Under the lease nobody can write the source, so its size is final.
    return CopyData(source.Fd(), out, source.Stat(), outDevice, source.Leased())
               ? TransferResult::Success()
               : TransferResult::Error(errno);
}

// The owner, attributes, mode and times of `source` onto `out`, whose bytes are written.
TransferResult WriteCopyFacts(const SourceFile& source, int out, bool& modeUnkept) {
    const struct stat& st = source.Stat();
    CopyOwnerAndAttributes(source.Fd(), out, st, !OwnedAsWeCreate(st));
    return CopyModeAndTimes(out, st, modeUnkept);
}

// The data, owner, attributes, mode and times of `source` into `out`.
TransferResult WriteCopyData(const SourceFile& source, int out, dev_t outDevice, bool& modeUnkept) {
    const TransferResult bytes = WriteCopyBytes(source, out, outDevice);
    return bytes.Ok() ? WriteCopyFacts(source, out, modeUnkept) : bytes;
}

// Refused when a writer came while the copy `out` was written. A source that may change
// unseen is also checked to have given its whole size: a copy is named only once it is whole.
TransferResult CheckNoWriter(const SourceFile& source, const std::string& sourcePath, int out) {
    AtStep(TransferStep::afterCopy, sourcePath);
    if (source.WriterAppeared()) {
        return TransferResult::Refused(TransferCheck::inUse);
    }
    struct stat written {};
    if (source.MayChangeUnseen() && !source.IsLink() &&
        (::fstat(out, &written) != 0 || written.st_size != source.Stat().st_size)) {
        return TransferResult::Refused(TransferCheck::inUse);
    }
    return TransferResult::Success();
}

}  // namespace

Kept KeepReplaced(const TargetPlace& target, const trash::BeforeTrashing& before) {
    Kept kept;
    struct stat standing {};
    if (::fstatat(target.folder, target.name.c_str(), &standing, AT_SYMLINK_NOFOLLOW) != 0) {
        return kept;  // nothing to keep; whatever comes meanwhile is not replaced
    }
    const auto trashed = trash::MoveToTrashAt(target.folder, target.name, kept.err, before);
    if (!trashed) {
        kept.how = kept.err == ENOENT ? Kept::How::nothingThere : Kept::How::notPossible;
        return kept;
    }
    kept.how = Kept::How::kept;
    kept.at = trashed->file;
    kept.kept = standing;
    AtStep(TransferStep::afterKeep, std::string());
    return kept;
}

bool RenameInto(int folder, const std::string& from, const TargetPlace& target, unsigned flags) {
    if (flags != RENAME_NOREPLACE) {
        return ::renameat2(folder, from.c_str(), target.folder, target.name.c_str(), flags) == 0;
    }
    const int err =
        RenameWithoutReplacing(folder, from.c_str(), target.folder, target.name.c_str());
    errno = err;
    return err == 0;
}

namespace {

// The copy written ahead, or one written now into a temporary file in the target's folder
// (`tempName` set where that is a named one); `result` says whether it holds the source's data.
FileDescriptor TakeOrWriteCopy(const SourceFile& source, const TargetPlace& target,
                               WrittenCopy* written, std::string& tempName, TransferResult& result,
                               bool& modeUnkept) {
    tempName.clear();
    if (written != nullptr) {
        result = written->result;
        if (result.Ok()) {
            result = WriteCopyFacts(source, written->out.get(), modeUnkept);
        }
        return std::move(written->out);
    }
    FileDescriptor out = OpenTemporary(target, source.Stat().st_mode & 0777, tempName);
    result = out ? WriteCopyData(source, out.get(), target.device, modeUnkept)
                 : TransferResult::Error(errno);
    return out;
}

// What became of a copy meant for a name that something stands under.
struct OverTaken {
    TransferResult result;
    bool bNamed = false;  // false also where the same bytes stand there already
};

// The copy `out` (or the named temporary `tempName`) takes the target's name, which something
// holds: still a file that may be replaced, whose old version is kept first.
OverTaken NameOverTaken(const SourceFile& source, const std::string& sourcePath,
                        const TargetPlace& target, bool bReplace, Placement* placement,
                        const TakenTargetCheck& check, int out, const std::string& tempName) {
    AtStep(TransferStep::beforeTargetCheck, sourcePath);
    bool exists = false;
    OverTaken over;
    over.result = check ? check(exists) : CheckTarget(source, sourcePath, target, exists);
    if (!over.result.Ok()) {
        return over;
    }
    if (exists && placement != nullptr && placement->bLeaveSameBytes &&
        HoldsTheSameBytes(target, source)) {
        placement->bSameBytesStand = true;  // nothing to do: the unnamed copy goes unnamed
        return over;
    }
    const Kept kept = bReplace ? KeepFor(target, placement) : Kept();
    over.result = KeptOrRefused(kept);
    if (!over.result.Ok()) {
        return over;
    }
    // The unnamed copy takes the freed name in one step, never replacing what came meanwhile;
    // a named temporary is renamed there the same way.
    over.bNamed = tempName.empty() ? LinkUnnamed(out, target.folder, target.name)
                                   : RenameInto(target.folder, tempName, target, RENAME_NOREPLACE);
    if (!over.bNamed) {
        over.result = TransferResult::Error(errno);
        UnkeepIfFree(target, kept, placement);
    }
    return over;
}

// A FUSE or network file system may set a file's times as it is closed (its own cache of
// them written back), and answers a look right after a change from the kernel's guess: what
// was placed is read again once closed, from the file system itself, if it is still the copy.
void RecheckPlacedAfterClose(const TargetPlace& target, struct stat& placed) {
    struct stat now {};
    if (FreshStatAt(target.folder, target.name.c_str(), now) && now.st_dev == placed.st_dev &&
        now.st_ino == placed.st_ino) {
        placed = now;
    }
}

}  // namespace

TransferResult CopyIntoPlace(const SourceFile& source, const std::string& sourcePath,
                             const TargetPlace& target, bool targetExists, bool bReplace,
                             Placement* placement, const TakenTargetCheck& check,
                             WrittenCopy* written, bool* modeUnkept) {
    if (targetExists && !bReplace) {
        return TransferResult::Error(EEXIST);
    }
    if (source.IsLink()) {
        return CopyLink(sourcePath, target, bReplace, placement);
    }
    std::string tempName;
    TransferResult result;
    bool unkept = false;
    FileDescriptor out = TakeOrWriteCopy(source, target, written, tempName, result, unkept);
    if (modeUnkept != nullptr) {
        *modeUnkept = unkept;
    }
    auto fail = [&](TransferResult failed) {
        if (!tempName.empty()) {
            ::unlinkat(target.folder, tempName.c_str(), 0);
        }
        return failed;
    };
    // Named: what owns the name from now on is read before the copy is closed.
    auto placed = [&] {
        if (placement != nullptr) {
            placement->bPlaced = ::fstat(out.get(), &placement->placed) == 0;
        }
        const bool remote = placement != nullptr && IsOnRemoteFileSystem(out.get());
        // Closing the written copy reports late write errors of some file systems; the copy
        // is in place by now, so such an error cannot be undone, only not hidden.
        const int closed = ::close(out.release());
        const int err = errno;
        if (remote && placement->bPlaced) {
            RecheckPlacedAfterClose(target, placement->placed);
        }
        return closed == 0 ? TransferResult::Success() : TransferResult::Error(err);
    };
    if (result.Ok()) {
        result = CheckNoWriter(source, sourcePath, out.get());
    }
    if (!result.Ok()) {
        return fail(result);
    }
    if (tempName.empty() && !targetExists) {
        // The common case, a target that does not exist yet: the unnamed copy gets the
        // target's name in one step, which fails if anything arrived there meanwhile.
        if (LinkUnnamed(out.get(), target.folder, target.name)) {
            return placed();
        }
        if (errno != EEXIST || !bReplace) {
            return TransferResult::Error(errno);
        }
    }
    const OverTaken over =
        NameOverTaken(source, sourcePath, target, bReplace, placement, check, out.get(), tempName);
    return over.bNamed ? placed() : fail(over.result);
}

std::optional<WrittenCopy> WriteUnnamedCopy(const SourceFile& source, int folder, dev_t device) {
    WrittenCopy written;
    written.out.reset(
        ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, source.Stat().st_mode & 0777));
    if (!written.out) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            return std::nullopt;  // named temporary files only: made when the copy is named
        }
        written.result = TransferResult::Error(errno);
        return written;
    }
    written.result = WriteCopyBytes(source, written.out.get(), device);
    return written;
}

TransferResult CopyFileReplacing(const CString& source, const CString& target, bool bReplace) {
    SourceFile file;
    TransferResult result = file.Open(source.str());
    bool exists = false;
    const TargetPlace place = PathPlace(target.str());
    if (result.Ok()) {
        result = file.Describe();
    }
    if (result.Ok()) {
        result = CheckTarget(file, source.str(), place, exists);
    }
    if (result.Ok()) {
        result = file.CheckNotInUse();
    }
    if (result.Ok()) {
        // A copy: the same bytes under the name are the copy already.
        Placement placement;
        placement.bLeaveSameBytes = true;
        result = CopyIntoPlace(file, source.str(), place, exists, bReplace, &placement);
    }
    return result;
}
