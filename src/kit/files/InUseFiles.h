// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

// Files that a copy left because another program still had them open for writing, by device
// and inode. A folder watch wakes once when such a file is closed, so that it is sorted once it
// is complete, whatever path it was reached by.
void NoteFileInUse(dev_t device, ino_t inode);
// Whether any file is waiting: a cheap test before looking at a closed file.
bool AnyFileInUse();
// True, and forgets it, when the file was noted.
bool TakeFileInUse(dev_t device, ino_t inode);
