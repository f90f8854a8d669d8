// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/transfer/SourceFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>

#include "kit/files/FileDescriptor.h"
#include "kit/files/InUseFiles.h"
#include "kit/files/NoReplaceRename.h"
#include "kit/files/Paths.h"
#include "kit/files/RemoteFiles.h"
#include "kit/files/TemporaryNames.h"
#include "kit/transfer/TransferSteps.h"

namespace {

// A writer pausing between writes leaves a file this recently modified.
constexpr long kRecentSeconds = 2;

// A read lease makes the kernel tell the thread that took it, by SIGIO, when a writer opens the
// file; its default action would end the process. Counted, the signal lets a file leased a
// while ago be known unwritten without a call (LeaseBreaksSeen); a handler installed by
// someone else is left alone, and every look then asks the kernel.
std::atomic<std::uint64_t> g_leaseBreaks{0};
std::atomic<bool> g_breaksCounted{false};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "used in a signal handler");

void CountLeaseBreak(int /*signal*/) {
    g_leaseBreaks.fetch_add(1);
}

// ThreadSanitizer runs a handler where it chooses, which can be long after the signal came: a
// count that lags would hide a writer. Under it every look asks the kernel.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSignalsComeLate = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kSignalsComeLate = true;
#else
constexpr bool kSignalsComeLate = false;
#endif
#else
constexpr bool kSignalsComeLate = false;
#endif

void CountLeaseBreakSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGIO, nullptr, &current) != 0 ||
            (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN)) {
            return;
        }
        if (kSignalsComeLate) {
            ::signal(SIGIO, SIG_IGN);
            return;
        }
        struct sigaction counting {};
        counting.sa_handler = CountLeaseBreak;
        counting.sa_flags = SA_RESTART;  // a lease break interrupts no call that can go on
        ::sigemptyset(&counting.sa_mask);
        if (::sigaction(SIGIO, &counting, nullptr) == 0) {
            g_breaksCounted = true;
        } else {
            ::signal(SIGIO, SIG_IGN);
        }
    });
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether `t` lies within `seconds` of now, either side (a clock ahead of ours).
bool Within(const struct timespec& t, long seconds) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long age = static_cast<long>(now.tv_sec - t.tv_sec);
    return age < seconds && age > -seconds;
}

bool ModifiedRecently(const struct stat& st) {
    return Within(st.st_mtim, kRecentSeconds);
}

// Changed within the settle time: written, truncated, or given other facts (the change time).
bool ChangedWithinSettle(const struct stat& st) {
    const int settle = SettleSeconds();
    return settle > 0 && (Within(st.st_mtim, settle) || Within(st.st_ctim, settle));
}

}  // namespace

bool SameUnchangedFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           SameTime(a.st_mtim, b.st_mtim) &&
           (SameTime(a.st_ctim, b.st_ctim) || a.st_nlink != b.st_nlink);
}

TransferResult SourceFile::Open(int folderFd, const std::string& name) {
    // Non-blocking: a FIFO or device named like a document must not stall the run.
    m_fd.reset(::openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!m_fd) {
        const int err = errno;
        if (err == ELOOP && ::fstatat(folderFd, name.c_str(), &m_stat, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(m_stat.st_mode)) {
            m_bLink = m_bDescribed = true;
            return TransferResult::Success();
        }
        return err == ENOENT ? TransferResult::Refused(TransferCheck::gone)
                             : TransferResult::Error(err);
    }
    return TransferResult::Success();
}

TransferResult SourceFile::OpenToCopy(int folderFd, const std::string& name) {
    TransferResult result = Open(folderFd, name);
    if (result.Ok()) {
        result = Describe();
    }
    return result.Ok() ? CheckNotInUse() : result;
}

TransferResult SourceFile::OpenToMove(int folderFd, const std::string& name) {
    const TransferResult result = Open(folderFd, name);
    return result.Ok() ? CheckNotInUse() : result;
}

TransferResult SourceFile::Describe() {
    if (m_bDescribed) {
        return TransferResult::Success();
    }
    if (!StatNow(m_stat)) {
        // A network or FUSE file system that knows files by name says so of an open file
        // whose name went meanwhile (another machine moved it).
        return errno == ENOENT ? TransferResult::Refused(TransferCheck::gone)
                               : TransferResult::Error(errno);
    }
    m_bDescribed = true;
    m_bDescribedFresh = m_remote == Remote::yes;
    if (!S_ISREG(m_stat.st_mode)) {
        return TransferResult::Refused(S_ISDIR(m_stat.st_mode) ? TransferCheck::targetIsFolder
                                                               : TransferCheck::notRegularFile);
    }
    return TransferResult::Success();
}

bool SourceFile::OnRemote() {
    if (m_remote == Remote::unknown) {
        m_remote = IsOnRemoteFileSystem(m_fd.get()) ? Remote::yes : Remote::no;
    }
    return m_remote == Remote::yes;
}

bool SourceFile::StatNow(struct stat& st) const {
    return m_remote == Remote::yes ? FreshStat(m_fd.get(), st) : ::fstat(m_fd.get(), &st) == 0;
}

TransferResult SourceFile::CheckNotInUse() {
    if (IsLink()) {
        return TransferResult::Success();  // nobody writes through a link we move as a link
    }
    AtStep(TransferStep::beforeInUseCheck, std::string());
    CountLeaseBreakSignals();
    m_breaksBefore = LeaseBreaksSeen();
    const bool remote = OnRemote();
    // Only a regular file can be leased. A lease is refused with EAGAIN while any process has
    // the file open for writing; some file systems (network and stacked ones) say EBUSY for
    // the same conflict. Any other refusal (a file of another user, a file system without
    // leases) tells nothing.
    const bool leased = ::fcntl(m_fd.get(), F_SETLEASE, F_RDLCK) == 0;
    const bool writerNow = !leased && (errno == EAGAIN || errno == EBUSY);
    m_lease = leased ? Lease::held : Lease::refused;
    if (m_lease == Lease::held && !remote) {
        if (AnyFileInUse()) {
            TakeFileInUse(m_stat.st_dev, m_stat.st_ino);  // free now: a long watch forgets it
        }
        return TransferResult::Success();
    }
    // Where no lease tells, or a lease keeps only this machine's writers away, the file's own
    // facts are asked, as the file system has them now.
    if (remote && !m_bDescribedFresh) {
        m_bDescribed = false;  // read before the file system was known: from the cache
    }
    const TransferResult described = Describe();  // a lease is refused for a FIFO, too
    if (!described.Ok()) {
        return described;
    }
    const bool recent = remote ? ChangedWithinSettle(m_stat) : ModifiedRecently(m_stat);
    if (writerNow || (m_lease == Lease::refused && ModifiedRecently(m_stat)) || recent) {
        NoteFileInUse(m_stat.st_dev, m_stat.st_ino);
        return TransferResult::Refused(TransferCheck::inUse);
    }
    if (AnyFileInUse()) {
        TakeFileInUse(m_stat.st_dev, m_stat.st_ino);
    }
    return TransferResult::Success();
}

std::uint64_t LeaseBreaksSeen() {
    return g_breaksCounted ? g_leaseBreaks.load() : kLeaseBreaksNotCounted;
}

bool SourceFile::WriterAppeared(bool bytesMatter) const {
    // A lease break signals the thread that took the lease before the writer waits; on a
    // network or FUSE file system a writer elsewhere breaks none, and only the file's facts
    // tell, where its bytes matter.
    const bool askFacts = m_remote == Remote::yes && bytesMatter;
    const bool noneBroken = m_lease == Lease::held && !askFacts && g_breaksCounted &&
                            LeaseBreaksSeen() == m_breaksBefore;
    return !noneBroken && KernelSaysWriterAppeared(bytesMatter);
}

bool SourceFile::KernelSaysWriterAppeared(bool bytesMatter) const {
    if (IsLink()) {
        return false;
    }
    bool appeared = false;
    if (m_lease == Lease::held) {
        // A writer that opened the file meanwhile waits for our lease to go.
        appeared = ::fcntl(m_fd.get(), F_GETLEASE) != F_RDLCK;
    }
    const bool askFacts = m_lease != Lease::held || (m_remote == Remote::yes && bytesMatter);
    if (!appeared && askFacts) {
        struct stat now {};
        appeared = !StatNow(now) || !SameUnchangedFile(now, m_stat);
    }
    if (appeared) {
        NoteFileInUse(m_stat.st_dev, m_stat.st_ino);
    }
    return appeared;
}

namespace {

// `from` back under `name`, or under the first free "name (N)" beside it; where it ended.
std::string PutBack(int folderFd, const std::string& from, const std::string& name) {
    int err = RenameWithoutReplacing(folderFd, from.c_str(), folderFd, name.c_str());
    if (err == 0) {
        return std::string();
    }
    for (int n = 1; n < 1000 && err == EEXIST; ++n) {
        const std::string free = name + " (" + std::to_string(n) + ")";
        err = RenameWithoutReplacing(folderFd, from.c_str(), folderFd, free.c_str());
        if (err == 0) {
            return free;
        }
    }
    return from;  // it stays under the private name, which the record gives
}

}  // namespace

TransferResult SourceFile::Remove(int folderFd, const std::string& name,
                                  std::string& keptAs) const {
    keptAs.clear();
    // The thread that opened the file may be gone by now: the kernel is asked.
    if (KernelSaysWriterAppeared()) {
        return TransferResult::Refused(TransferCheck::inUse);
    }
    // Taken out of its name first: a new version saved under the name meanwhile is never the
    // one deleted, and a writer opening the name from now on finds no file to write into.
    const std::string hidden = TemporaryNameIn(FolderOf(name));
    if (const int err = RenameWithoutReplacing(folderFd, name.c_str(), folderFd, hidden.c_str())) {
        return err == ENOENT ? TransferResult::Refused(TransferCheck::gone)
                             : TransferResult{TransferCheck::sourceNotRemoved, err};
    }
    AtStep(TransferStep::afterHide, name);
    struct stat now {};
    // The rename changed the change time; the rest must be as copied. Where the file may have
    // changed unseen, its size and time are asked of the file system once it is known to be
    // the file copied.
    bool same = ::fstatat(folderFd, hidden.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                now.st_dev == m_stat.st_dev && now.st_ino == m_stat.st_ino;
    if (same && m_remote == Remote::yes && !IsLink()) {
        same = FreshStat(m_fd.get(), now);
    }
    same = same && now.st_size == m_stat.st_size && SameTime(now.st_mtim, m_stat.st_mtim);
    const bool writer =
        same && !IsLink() && m_lease == Lease::held && ::fcntl(m_fd.get(), F_GETLEASE) != F_RDLCK;
    if (same && !writer && ::unlinkat(folderFd, hidden.c_str(), 0) == 0) {
        return TransferResult::Success();
    }
    const int err = errno;
    keptAs = PutBack(folderFd, hidden, name);
    if (!same) {
        return TransferResult::Refused(TransferCheck::sourceChanged);
    }
    if (writer) {
        NoteFileInUse(m_stat.st_dev, m_stat.st_ino);
        return TransferResult::Refused(TransferCheck::inUse);
    }
    return {TransferCheck::sourceNotRemoved, err};
}

TransferResult SourceFile::MoveToTrash(int folderFd, const std::string& name, std::string& keptAs,
                                       std::string& trashedAt,
                                       const trash::BeforeTrashing& before) const {
    keptAs.clear();
    trashedAt.clear();
    if (KernelSaysWriterAppeared()) {
        return TransferResult::Refused(TransferCheck::inUse);
    }
    // Its place in the trash is its private name: taken out of its name in one step.
    int err = 0;
    const auto trashed = trash::MoveToTrashAt(folderFd, name, err, before);
    if (!trashed) {
        return err == ENOENT ? TransferResult::Refused(TransferCheck::gone)
                             : TransferResult{TransferCheck::noTrash, err};
    }
    AtStep(TransferStep::afterHide, name);
    struct stat now {};
    const bool same = ::lstat(trashed->file.c_str(), &now) == 0 && now.st_dev == m_stat.st_dev &&
                      now.st_ino == m_stat.st_ino && now.st_size == m_stat.st_size &&
                      SameTime(now.st_mtim, m_stat.st_mtim);
    const bool writer =
        same && !IsLink() && m_lease == Lease::held && ::fcntl(m_fd.get(), F_GETLEASE) != F_RDLCK;
    if (same && !writer) {
        trashedAt = trashed->file;
        return TransferResult::Success();
    }
    // Back where it was, or beside it where the name was taken meanwhile.
    if (!trash::RestoreFromTrashAt(trashed->file, folderFd, name, err)) {
        keptAs = trashed->file;
        for (int n = 1; n < 1000 && err == EEXIST; ++n) {
            const std::string free = name + " (" + std::to_string(n) + ")";
            if (trash::RestoreFromTrashAt(trashed->file, folderFd, free, err)) {
                keptAs = free;
                break;
            }
        }
    }
    if (writer) {
        NoteFileInUse(m_stat.st_dev, m_stat.st_ino);
        return TransferResult::Refused(TransferCheck::inUse);
    }
    return TransferResult::Refused(TransferCheck::sourceChanged);
}

int FolderLetsNamesGo(int folder, struct stat& folderStat) {
    struct statx st {};
    if (::statx(folder, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS, &st) != 0) {
        return errno;
    }
    folderStat = {};
    folderStat.st_mode = st.stx_mode;
    folderStat.st_uid = st.stx_uid;
    // A rename out of the folder or an unlink there needs to write it, as a new name does.
    if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        return errno;
    }
    if ((st.stx_attributes_mask & STATX_ATTR_APPEND) && (st.stx_attributes & STATX_ATTR_APPEND)) {
        return EPERM;  // names may come, never go
    }
    return 0;
}

int FileMayGo(const struct stat& folderStat, const struct stat& file, std::uint64_t attributes) {
    if (attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) {
        return EPERM;
    }
    static const uid_t euid = ::geteuid();
    const bool sticky = (folderStat.st_mode & S_ISVTX) != 0;
    if (sticky && euid != 0 && file.st_uid != euid && folderStat.st_uid != euid) {
        return EPERM;  // another user's file in a shared folder such as /tmp
    }
    return 0;
}
