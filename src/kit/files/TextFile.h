// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

#include "kit/files/FileException.h"
#include "kit/text/CString.h"

// Text mode as the rules file knows it: on disk every line ends in CR LF; on reading, CR LF and
// a bare LF end a line, a CR not followed by LF stays in the line, and the byte 0x1A ends the
// readable text.

// Reads the lines of the regular file `path` without their line ends; a last line without a
// line end counts. Fails (false, `error` filled) for a missing, unreadable or non-regular file.
bool ReadTextLines(const CString& path, std::vector<CString>& lines, CFileException& error);

// Replaces the file `path` with `text`, each "\n" written as CR LF. The old content stays whole
// until the new one is complete on disk: the text goes to a temporary file in the same folder,
// which takes the old file's permission bits and is renamed over it. A symbolic link is
// followed and the file it points to replaced. An existing file without any write bit is
// refused for every user, as a read-only file. The file keeps its owner (where the process may
// set it), group and permission bits. Where the folder refuses a new file but the file itself
// is writable, it is rewritten in place instead. On failure `error` names the cause and what
// refused (the file, or the folder that takes no new file), and nothing is left behind.
bool WriteTextFileAtomically(const CString& path, const CString& text, CFileException& error);
