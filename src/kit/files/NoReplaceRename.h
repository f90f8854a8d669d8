// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

// How a name was taken without replacing what might stand under it.
enum class NoReplaceWay {
    rename,         // renameat2 with RENAME_NOREPLACE: the kernel refuses a taken name
    link,           // a hard link, which fails on a taken name, then the old name unlinked
    checkedRename,  // a look at the name right before a plain rename
};

// Renames `from` in the folder `fromFolder` to `to` in `toFolder` only while `to` is free
// (AT_FDCWD and whole paths will do). Returns 0, or the errno of the failure: EEXIST for a
// taken name, EXDEV between two mounts.
//
// Where the file system refuses RENAME_NOREPLACE (EINVAL from FUSE, NFS, sshfs; ENOSYS and
// EOPNOTSUPP treated alike), a hard link takes the new name in one step that fails on a taken
// one, and the old name is then unlinked; if that unlink fails, the link is taken back, so the
// file never stays under both names (an old name that another program took away meanwhile
// leaves the file under the new one). Where links are refused too (FAT, exFAT), a look right
// before a plain rename is all the file system allows: a file arriving under `to` in between
// would be replaced. `way`, where given, tells which of the three it was.
int RenameWithoutReplacing(int fromFolder, const char* from, int toFolder, const char* to,
                           NoReplaceWay* way = nullptr);

// A test's seams. From now on, renames that must not replace are refused as on a file system
// without RENAME_NOREPLACE, each calling `onRefusal` first; an empty function restores them.
void ForceNoReplaceUnsupported(std::function<void()> onRefusal);
// Links are refused as on FAT (EPERM) while `refused` is true; `onRefusal` is called before
// each refusal. Never set by the program.
void ForceLinksUnsupported(bool refused, std::function<void()> onRefusal = {});
