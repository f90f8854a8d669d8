#include "kit/FileMove.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <mutex>

#include "kit/FileCopy.h"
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

CFileTransfer::~CFileTransfer() {
    // Unflushed originals stay where they are, beside their copies.
    for (const auto& [device, fd] : m_targetFolders) {
        ::close(fd);
    }
}

void CFileTransfer::Copy(const CString& source, const CString& target) {
    m_report(source, target, CopyFileReplacing(source, target));
}

void CFileTransfer::Move(const CString& source, const CString& target) {
    auto file = std::make_unique<SourceFile>();
    TransferResult result = file->Open(source.str());
    bool targetExists = false;
    if (result.Ok()) {
        // Before the rename: renaming a file onto a hard link of itself succeeds doing nothing.
        result = copy_steps::CheckTarget(*file, source.str(), target.str(), targetExists);
    }
    if (result.Ok()) {
        result = file->CheckNotInUse();
    }
    if (!result.Ok()) {
        m_report(source, target, result);
        return;
    }
    AtStep(TransferStep::beforeRename, source.str());
    if (::rename(source.c_str(), target.c_str()) == 0) {
        m_report(source, target, TransferResult::Success());
        return;
    }
    if (errno != EXDEV) {
        m_report(source, target, TransferResult::Error(errno));
        return;
    }
    MoveAcross(std::move(file), source, target, targetExists);
}

void CFileTransfer::MoveAcross(std::unique_ptr<SourceFile> file, const CString& source,
                               const CString& target, bool targetExists) {
    const TransferResult result =
        copy_steps::CopyIntoPlace(*file, source.str(), target.str(), targetExists);
    if (!result.Ok()) {
        m_report(source, target, result);
        return;
    }
    // The target's file system is flushed once for the batch, through any folder on it.
    FileDescriptor folder(
        ::open(FolderOf(target.str()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!folder || ::fstat(folder.get(), &st) != 0) {
        m_report(source, target, TransferResult::Error(errno));
        return;
    }
    if (m_targetFolders.emplace(st.st_dev, folder.get()).second) {
        folder.release();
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
        if (::syncfs(fd) != 0) {
            flushError = errno;
        }
        ::close(fd);
    }
    m_targetFolders.clear();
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
