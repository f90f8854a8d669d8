// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kit/files/FileDescriptor.h"
#include "kit/transfer/FileCopy.h"
#include "kit/transfer/SourceFile.h"
#include "kit/transfer/TransferResult.h"

// Readies a run's files ahead, on a thread of its own, so that each file's own work (open, the
// in-use check and, for a copy, the bytes into an unnamed file in the target's folder) overlaps
// the rename or naming of the one before it. The run takes each readied file in turn and does
// the rest as ever: a copy's owner, attributes, mode and times, the look for a writer that
// came meanwhile, the rename or naming, every decision and every report.
//
// At most kLead files are held open (and leased) ahead. A copy not taken is dropped: its
// unnamed file goes with its descriptor, and no file anywhere changed.
class CopyAhead {
public:
    static constexpr std::size_t kLead = 32;
    // Each side sleeps until the other has done this many files, not one: a wake costs about
    // as much as a file's own work.
    static constexpr std::size_t kWake = 8;

    // What each file is readied for: its copy, its copy before its original goes, or a rename
    // (opened and checked only).
    enum class Purpose { copy, moveAcross, rename };

    struct Prepared {
        SourceFile file;
        TransferResult opened;  // of the open and the in-use check, in the order a move has
        // The copy, where the file was opened, is not a link and the folder takes unnamed files.
        std::optional<WrittenCopy> written;
    };

    // The files `names` of `sourceFolder`, in the order the run will take them, readied for
    // `targetFolder` (on the file system `targetDevice`). A move checks for a writer before it
    // looks at what it opened, a copy after: the same refusal comes first as without this.
    // `sourceRemote`: the source folder is on a network or FUSE file system.
    CopyAhead(std::shared_ptr<FileDescriptor> sourceFolder, bool sourceRemote,
              std::vector<std::string> names, std::shared_ptr<FileDescriptor> targetFolder,
              dev_t targetDevice, Purpose purpose);
    ~CopyAhead();  // stops the thread and drops what was not taken
    CopyAhead(const CopyAhead&) = delete;
    CopyAhead& operator=(const CopyAhead&) = delete;

    // Whether the copies go between these two open folders.
    bool Serves(const FileDescriptor* sourceFolder, const FileDescriptor* targetFolder) const {
        return sourceFolder == m_sourceFolder.get() && targetFolder == m_targetFolder.get();
    }
    // The prepared copy of `name`, waiting for it if need be; those listed before it and not
    // taken are dropped. Nothing for a name not listed, or taken before.
    std::optional<Prepared> Take(std::string_view name);
    // A taken file the run is done with. One readied for a rename is closed (and its lease
    // ended) by the readying thread after the next Take, sparing the run a call per file; any
    // other here.
    void Retire(Prepared done);

private:
    void Work();
    Prepared Prepare(const std::string& name) const;
    // Where `name` stands in the list: the run takes them in order, so mostly the next one.
    std::optional<std::size_t> IndexOf(std::string_view name);

    const std::shared_ptr<FileDescriptor> m_sourceFolder, m_targetFolder;
    const bool m_sourceRemote;
    const std::vector<std::string> m_names;
    std::unordered_map<std::string_view, std::size_t> m_index;  // made on the first miss
    std::vector<Prepared> m_toRetire;  // retired since the last Take; the run's own, as m_index
    const dev_t m_targetDevice;
    const Purpose m_purpose;

    std::mutex m_mutex;
    std::condition_variable m_ready, m_room;
    std::vector<std::optional<Prepared>> m_slots;  // guarded by m_mutex, as all below
    std::vector<Prepared> m_retired;
    std::size_t m_done = 0;    // slots before it are written or passed
    std::size_t m_next = 0;    // the first slot not taken
    std::size_t m_wanted = 0;  // what the waiting run waits for
    bool m_bRunWaits = false, m_bThreadWaits = false, m_stop = false;
    std::thread m_thread;
};
