// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

// The hand-over between the transfer and the folder watch, the one state they share: files
// that a copy left because another program still had them open for writing, by device and
// inode. The transfer (SourceFile) notes them and forgets one it could lease after all; the
// watch (ChangeNotification) takes one when its writer closes it (or, in a folder it polls, when
// the file stopped changing between two looks) and wakes once, so that the file is sorted once
// it is complete, whatever path it was reached by. Thread-safe.
void NoteFileInUse(dev_t device, ino_t inode);
// Whether any file is waiting: a cheap test before looking at a closed file.
bool AnyFileInUse();
// True, and forgets it, when the file was noted.
bool TakeFileInUse(dev_t device, ino_t inode);
// Whether the file was noted, without forgetting it.
bool IsFileInUse(dev_t device, ino_t inode);
