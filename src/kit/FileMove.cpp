// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/FileMove.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "kit/FileCopy.h"
#include "kit/Paths.h"
#include "kit/SourceFile.h"

namespace {

// A batch holds the read lease of each waiting original (so that a writer coming meanwhile is
// seen) and therefore one descriptor each; its data is bounded so a writer never waits long.
constexpr std::size_t kMaxPendingFiles = 4096;
constexpr unsigned long long kMaxPendingBytes = 256ull << 20;

std::function<void(TransferStep, const std::string&)>& Hook() {
    static std::function<void(TransferStep, const std::string&)> hook;
    return hook;
}

void AtStep(TransferStep step, const std::string& source) {
    if (Hook()) {
        Hook()(step, source);
    }
}

// The batch size the descriptor limit allows. The soft limit is raised to the hard one once,
// as a program that never uses select() may.
std::size_t MaxPendingFiles() {
    static const std::size_t max = [] {
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return std::size_t{64};
        }
        if (limit.rlim_cur < limit.rlim_max) {
            const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, 65536);
            if (wanted > limit.rlim_cur) {
                struct rlimit raised = limit;
                raised.rlim_cur = wanted;
                if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
                    limit = raised;
                }
            }
        }
        const std::size_t room = static_cast<std::size_t>(limit.rlim_cur) / 2;
        return std::clamp<std::size_t>(room, 16, kMaxPendingFiles);
    }();
    return max;
}

}  // namespace

void SetTransferHook(std::function<void(TransferStep, const std::string&)> hook) {
    Hook() = std::move(hook);
}

struct CFileTransfer::Pending {
    CString strSource;
    CString strTarget;
    std::unique_ptr<SourceFile> file;  // open, holding its lease, until the original goes
};

CFileTransfer::CFileTransfer(Report report)
    : m_report(std::move(report)), m_maxPending(MaxPendingFiles()) {}

// Unflushed originals stay where they are, beside their copies.
CFileTransfer::~CFileTransfer() = default;

void CFileTransfer::Copy(const CString& source, const CString& target, bool bReplace) {
    m_report(source, target, CopyFileReplacing(source, target, bReplace));
}

int CFileTransfer::OpenFolder(Folder& cache, const std::string& folder) {
    if (!cache.fd || cache.path != folder) {
        cache.path = folder;
        cache.fd.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    return cache.fd.get();
}

void CFileTransfer::Move(const CString& source, const CString& target, bool bReplace) {
    // Both names are looked up from their open folders: one step each instead of a whole path.
    std::string sourceName = FileNamePart(source).str();
    std::string targetName = FileNamePart(target).str();
    int sourceFolder = OpenFolder(m_sourceFolder, FolderOf(source.str()));
    int targetFolder = OpenFolder(m_targetFolder, FolderOf(target.str()));
    if (sourceFolder < 0 || targetFolder < 0 || sourceName.empty() || targetName.empty()) {
        sourceFolder = targetFolder = AT_FDCWD;
        sourceName = source.str();
        targetName = target.str();
    }
    auto file = std::make_unique<SourceFile>();
    TransferResult result = file->Open(sourceFolder, sourceName);
    if (result.Ok()) {
        result = file->CheckNotInUse();
    }
    if (!result.Ok()) {
        m_report(source, target, result);
        return;
    }
    AtStep(TransferStep::beforeRename, source.str());
    // The common case, nothing under the target's name, takes one call. Anything standing
    // there is checked first: renaming a file onto a hard link of itself succeeds doing
    // nothing, and a folder or a read-only file must not be replaced.
    bool targetExists = false;
    bool checked = false;
    int flags = RENAME_NOREPLACE;
    for (;;) {
        if (::renameat2(sourceFolder, sourceName.c_str(), targetFolder, targetName.c_str(),
                        flags) == 0) {
            m_report(source, target, TransferResult::Success());
            return;
        }
        const int err = errno;
        if (err == EEXIST && !bReplace) {
            m_report(source, target, TransferResult::Error(EEXIST));
            return;
        }
        if (err == EXDEV || (!checked && (err == EEXIST || err == EINVAL))) {
            // Across file systems the copy needs the checks, too.
            checked = true;
            result = file->Describe();
            if (result.Ok()) {
                result = copy_steps::CheckTarget(*file, source.str(), target.str(), targetExists);
            }
            if (!result.Ok()) {
                m_report(source, target, result);
                return;
            }
            if (err == EXDEV) {
                break;
            }
            if (targetExists && !bReplace) {
                m_report(source, target, TransferResult::Error(EEXIST));
                return;
            }
            flags = 0;  // checked: may replace
            continue;
        }
        m_report(source, target, TransferResult::Error(err));
        return;
    }
    MoveAcross(std::move(file), source, target, targetExists, bReplace);
}

void CFileTransfer::MoveAcross(std::unique_ptr<SourceFile> file, const CString& source,
                               const CString& target, bool targetExists, bool bReplace) {
    const TransferResult result =
        copy_steps::CopyIntoPlace(*file, source.str(), target.str(), targetExists, bReplace);
    if (!result.Ok()) {
        m_report(source, target, result);
        return;
    }
    // The target's file system is flushed once for the batch, through any folder on it.
    const std::string folderPath = FolderOf(target.str());
    if (folderPath != m_strFlushKnown) {
        FileDescriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (!folder || ::fstat(folder.get(), &st) != 0) {
            m_report(source, target, TransferResult::Error(errno));
            return;
        }
        m_targetFolders.try_emplace(st.st_dev, std::move(folder));
        m_strFlushKnown = folderPath;
    }
    m_pendingBytes += static_cast<unsigned long long>(file->Stat().st_size);
    m_pending.push_back({source, target, std::move(file)});
    if (m_pending.size() >= m_maxPending || m_pendingBytes >= kMaxPendingBytes) {
        Flush();
    }
}

void CFileTransfer::Flush() {
    int flushError = 0;
    for (const auto& [device, fd] : m_targetFolders) {
        if (::syncfs(fd.get()) != 0) {
            flushError = errno;
        }
    }
    m_targetFolders.clear();
    m_strFlushKnown.clear();
    std::vector<Pending> batch;
    batch.swap(m_pending);
    m_pendingBytes = 0;
    for (Pending& p : batch) {
        TransferResult result;
        if (flushError != 0) {
            result = TransferResult::Error(flushError);  // the copy may not last: keep both
        } else if (p.file->WriterAppeared()) {
            result = TransferResult::Refused(TransferCheck::inUse);
        } else {
            AtStep(TransferStep::beforeDelete, p.strSource.str());
            if (!p.file->PathStillNamesIt(p.strSource.str())) {
                result = TransferResult::Refused(TransferCheck::sourceChanged);
            } else if (::unlink(p.strSource.c_str()) != 0) {
                result = {TransferCheck::sourceNotRemoved, errno};
            }
        }
        p.file.reset();  // lets a waiting writer go on
        m_report(p.strSource, p.strTarget, result);
    }
}

bool SameContent(const std::string& a, const std::string& b) {
    FileDescriptor fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    FileDescriptor fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat sa {};
    struct stat sb {};
    if (!fa || !fb || ::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0 ||
        !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) {
        return false;
    }
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) {
        return false;  // one file under two names is no duplicate to remove
    }
    static thread_local char bufferA[1 << 16], bufferB[1 << 16];
    for (;;) {
        const long n = ReadSome(fa.get(), bufferA, sizeof bufferA);
        if (n <= 0) {
            return n == 0 && ReadSome(fb.get(), bufferB, 1) == 0;
        }
        long got = 0;
        while (got < n) {
            const long m = ReadSome(fb.get(), bufferB + got, static_cast<std::size_t>(n - got));
            if (m <= 0) {
                return false;
            }
            got += m;
        }
        if (std::memcmp(bufferA, bufferB, static_cast<std::size_t>(n)) != 0) {
            return false;
        }
    }
}

TransferResult RemoveDuplicate(const CString& source, const CString& target) {
    SourceFile file;
    TransferResult result = file.Open(source.str());
    if (result.Ok()) {
        result = file.Describe();
    }
    if (result.Ok()) {
        result = file.CheckNotInUse();
    }
    if (!result.Ok()) {
        return result;
    }
    if (file.IsLink() || !SameContent(source.str(), target.str())) {
        return TransferResult::Refused(TransferCheck::targetExists);
    }
    if (file.WriterAppeared() || !file.PathStillNamesIt(source.str())) {
        return TransferResult::Refused(TransferCheck::sourceChanged);
    }
    if (::unlink(source.c_str()) != 0) {
        return {TransferCheck::sourceNotRemoved, errno};
    }
    return TransferResult::Success();
}
