// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/CString.h"
#include "kit/FileDescriptor.h"
#include "kit/TransferResult.h"

class SourceFile;

// Moves and copies files as the sort run asks, the way mv does it, and tells each file's
// outcome to `report`.
//
// A move within one file system is a rename after the copy's checks: the file keeps its inode,
// owner, times and attributes. Across file systems it is the safe copy, and the original is
// deleted only once the copies are on stable storage (one flush of the target file system per
// batch, see Flush) and only if its path still names the very file that was copied, unchanged;
// otherwise it stays and the move fails. A symbolic link is moved or copied as a link, never
// followed. A move whose original cannot be deleted fails with the cause.
//
// The outcome of a cross-file-system move comes when its batch is flushed: by Flush, when the
// batch is full, or never when the object goes unflushed (then both copies stay).
class CFileTransfer {
public:
    using Report =
        std::function<void(const CString& source, const CString& target, const TransferResult&)>;

    explicit CFileTransfer(Report report);
    ~CFileTransfer();
    CFileTransfer(const CFileTransfer&) = delete;
    CFileTransfer& operator=(const CFileTransfer&) = delete;

    // Without `bReplace`, a target name that is taken fails the transfer (EEXIST).
    void Move(const CString& source, const CString& target, bool bReplace = true);
    void Copy(const CString& source, const CString& target, bool bReplace = true);
    // Puts the waiting copies on stable storage, then deletes their originals.
    void Flush();

private:
    struct Pending;

    // An open folder, kept while the transfers go on in it.
    struct Folder {
        std::string path;
        FileDescriptor fd;
    };
    // `folder` opened, through `cache` when it is the one opened last; AT_FDCWD (and whole
    // paths) where it cannot be opened.
    static int OpenFolder(Folder& cache, const std::string& folder);

    void MoveAcross(std::unique_ptr<SourceFile> file, const CString& source, const CString& target,
                    bool targetExists, bool bReplace);

    Report m_report;
    std::vector<Pending> m_pending;
    Folder m_sourceFolder, m_targetFolder;
    std::map<dev_t, FileDescriptor> m_targetFolders;  // one folder per file system, to flush
    std::string m_strFlushKnown;                      // the last target folder, already among them
    std::size_t m_maxPending;
    unsigned long long m_pendingBytes = 0;
};

// Deletes `source` when `target` holds the same bytes (the file was sorted already) and the
// source is neither in use nor changed meanwhile; otherwise it stays and the cause is given.
TransferResult RemoveDuplicate(const CString& source, const CString& target);

// Whether two files hold the same bytes; false when either cannot be read.
bool SameContent(const std::string& a, const std::string& b);

// Where a test stands between two steps of a transfer: the source path is handed over.
enum class TransferStep { beforeRename, beforeDelete };
// A test's hook, called at each step; none by default. Never set by the program.
void SetTransferHook(std::function<void(TransferStep, const std::string&)> hook);
