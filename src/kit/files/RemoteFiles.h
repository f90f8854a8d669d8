// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>
#include <string>

// File systems whose files change without this kernel knowing: other machines write to a
// network share, and a FUSE file system's files are written through the folder beneath it too.
// No inotify event tells of such a change, and a lease taken here keeps no writer there away.
// Known by the file system's type (statfs): NFS, SMB/CIFS, FUSE, 9P, Ceph, AFS, Coda.
bool IsRemoteFileSystemType(unsigned long type);
// The same for the file system of the open file or folder `fd` (O_PATH will do), or of `path`;
// false where it cannot be told.
bool IsOnRemoteFileSystem(int fd);
bool IsRemoteFileSystemAt(const std::string& path);

// fstat of `fd` as the file system has it now, not as this kernel last cached it: a network or
// FUSE file system keeps attributes for a while (a second, or a minute for NFS). False with
// errno set.
bool FreshStat(int fd, struct stat& st);
// The same for `name` in the folder `folderFd` (a link not followed).
bool FreshStatAt(int folderFd, const char* name, struct stat& st);
