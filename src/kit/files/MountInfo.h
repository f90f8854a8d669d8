// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// Which mount holds a file, as the kernel numbers mounts in /proc/self/mountinfo. Two folders
// can be on one device and still on two mounts (a bind mount): a rename between them fails,
// so the mount, not the device, says where a file can go by rename.

// The mount of `name` in the open folder `folder` (the folder itself for an empty name),
// without following a final link; -1 with errno set where it cannot be read.
long long MountIdAt(int folder, const char* name);
// Where mount `id` is mounted, as this process sees it (its top folder); empty where no such
// mount is listed.
std::string MountPointOf(long long id);
// The mount point field of a mountinfo line decoded: "\040" is a blank, and so on.
std::string DecodeMountField(const std::string& field);
