// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <cstdint>
#include <string>

#include "kit/files/FileDescriptor.h"
#include "kit/files/InUseFiles.h"
#include "kit/transfer/TransferResult.h"
#include "kit/trash/Trash.h"

// The file to be copied or moved, opened without following a symbolic link, so that a file
// swapped for a link after the listing is never followed. It also answers whether another
// program is still writing it: by a read lease where the kernel grants one, otherwise by how
// recently and whether the file changed. On a network or FUSE file system a lease keeps only
// this machine's writers away (another machine, or a writer through the folder beneath a FUSE
// file system, never breaks it): there the file must also have stayed unchanged, as the file
// system itself tells (no cached facts), for the settle time. A file found in use is noted in
// InUseFiles, for the folder watch to look at it again.
class SourceFile {
public:
    // Opens `path`. A symbolic link is not opened: IsLink() tells, and Stat() describes the link.
    TransferResult Open(const std::string& path) { return Open(AT_FDCWD, path); }
    // The same for `name` in the open folder `folderFd` (a path lookup of one step).
    TransferResult Open(int folderFd, const std::string& name);
    // Open, then the checks in the order each transfer has them, so the same refusal comes
    // first wherever the file is opened: a copy reads the facts before the in-use check, a
    // move after it, and only where it needs them (Describe).
    TransferResult OpenToCopy(int folderFd, const std::string& name);
    TransferResult OpenToMove(int folderFd, const std::string& name);
    // Whether the file lies on a network or FUSE file system (IsOnRemoteFileSystem), as its
    // folder tells; asked of the file itself when not told.
    void SetRemote(bool remote) { m_remote = remote ? Remote::yes : Remote::no; }
    // Reads the open file's facts (Stat()); refuses anything but a regular file or a link.
    // Done by Open unless it was told to leave it to CheckNotInUse, which needs it only when
    // no lease can be had.
    TransferResult Describe();

    bool IsLink() const { return m_bLink; }
    // Whether it lies on a network or FUSE file system, as far as known.
    bool OnRemoteFileSystem() const { return m_remote == Remote::yes; }
    // Closes the file (its lease ends); its facts stay. A network or FUSE file system keeps a
    // file unlinked while open under a hidden name instead, at several calls' cost.
    void Close() {
        m_fd.reset();
        m_lease = Lease::none;
    }
    int Fd() const { return m_fd.get(); }
    const struct stat& Stat() const { return m_stat; }
    // Whether a read lease guards the file: nobody can write it while we hold it.
    bool Leased() const { return m_lease == Lease::held; }
    // Whether a writer may change the file without this process being told: no lease, or
    // one on a network or FUSE file system, which keeps only this machine's writers away.
    bool MayChangeUnseen() const { return m_lease != Lease::held || m_remote == Remote::yes; }

    // Before the transfer: refused as in use while a writer has it open (the lease is refused)
    // or, where no lease can be had, when it was modified within the last two seconds; on a
    // network or FUSE file system also when it changed (size, modification or change time)
    // within the settle time.
    TransferResult CheckNotInUse();
    // After the data was read: whether a writer came meanwhile (it waits for our lease) or,
    // without a lease or on a network or FUSE file system, the file changed under the copy. Only
    // while the thread that took the lease lives: where no lease at all was broken since, as far as
    // the program was told, no call is made (the kernel signals a break only while that thread
    // lives).
    // `bytesMatter` false: for a rename, whose file keeps its inode, so a writer that came
    // meanwhile from elsewhere writes into the file at its new place (only a lease is asked).
    bool WriterAppeared(bool bytesMatter = true) const;
    // Deletes the original `name` in the open folder `folderFd` (AT_FDCWD and a whole path
    // will do) only if it is still this file, unwritten: it is first taken out of its name
    // (renamed to a private name, never replacing), checked there, then deleted. Anything else
    // goes back to its name, or where that was taken meanwhile to a free name beside it, given
    // in `keptAs`.
    TransferResult Remove(int folderFd, const std::string& name, std::string& keptAs) const;
    // The same steps, but the original goes into the trash of its mount instead of being
    // deleted (`trashedAt` says where; `before` hears it first); where no trash can keep it,
    // it stays (TransferCheck::noTrash).
    TransferResult MoveToTrash(int folderFd, const std::string& name, std::string& keptAs,
                               std::string& trashedAt, const trash::BeforeTrashing& before) const;

private:
    enum class Lease { none, held, refused };
    enum class Remote { unknown, no, yes };

    bool OnRemote();
    // The open file's facts, as the file system has them now where it may have changed
    // unseen.
    bool StatNow(struct stat& st) const;

    // WriterAppeared, asking the kernel whatever thread took the lease.
    bool KernelSaysWriterAppeared(bool bytesMatter = true) const;

    FileDescriptor m_fd;
    struct stat m_stat {};
    Lease m_lease = Lease::none;
    std::uint64_t m_breaksBefore = 0;  // LeaseBreaksSeen() before the lease was taken
    bool m_bLink = false;
    bool m_bDescribed = false;
    bool m_bDescribedFresh = false;  // Stat() was asked of the file system, not its cache
    Remote m_remote = Remote::unknown;
};

// How long a file on a network or FUSE file system must have stayed unchanged before it may go,
// in seconds: three, as a FAT file system keeps modification times to two seconds.
constexpr int kSettleSeconds = 3;

// How many lease breaks this process was told of so far; the largest value where they are not
// counted (another SIGIO handler was there first, or a sanitizer would make the count lag).
std::uint64_t LeaseBreaksSeen();
constexpr std::uint64_t kLeaseBreaksNotCounted = ~std::uint64_t{0};

// Whether this process may take names out of the open folder `folder`: 0, or the errno a
// rename or delete there would fail with (no write access, a read-only mount, an immutable or
// append-only folder). `folderStat` gets the folder's facts, for FileMayGo.
int FolderLetsNamesGo(int folder, struct stat& folderStat);
// The same for the file `file` of that folder, once the folder lets names go: a sticky folder
// keeps another user's file, and an immutable or append-only file (`attributes`, statx's, 0
// where not read) stays too (EPERM).
int FileMayGo(const struct stat& folderStat, const struct stat& file, std::uint64_t attributes);

// Device, inode, size, modification and change time agree; the change time may differ where
// the link count did (another name of the file was moved or deleted).
bool SameUnchangedFile(const struct stat& a, const struct stat& b);
