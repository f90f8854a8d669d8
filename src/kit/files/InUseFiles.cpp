// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/files/InUseFiles.h"

#include <atomic>
#include <mutex>
#include <set>
#include <utility>

namespace {

// State shared by the whole process. `files` is touched only under `mutex`; `any` is written under
// it too but read without it, so AnyFileInUse takes no lock.
struct InUse {
    std::mutex mutex;
    std::set<std::pair<dev_t, ino_t>> files;
    std::atomic<bool> any{false};
};

InUse& TheSet() {
    static InUse set;
    return set;
}

}  // namespace

void NoteFileInUse(dev_t device, ino_t inode) {
    InUse& s = TheSet();
    std::lock_guard<std::mutex> lock(s.mutex);
    // At the bound new files are dropped and those already noted stay.
    if (s.files.size() < 100000) {  // a bound, for a program that runs for months
        s.files.emplace(device, inode);
    }
    s.any = true;
}

bool AnyFileInUse() {
    return TheSet().any.load();
}

bool TakeFileInUse(dev_t device, ino_t inode) {
    InUse& s = TheSet();
    std::lock_guard<std::mutex> lock(s.mutex);
    const bool found = s.files.erase({device, inode}) > 0;
    // Worked out again under the lock, so the flag falls only once the last noted file is taken.
    s.any = !s.files.empty();
    return found;
}

bool IsFileInUse(dev_t device, ino_t inode) {
    InUse& s = TheSet();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.files.count({device, inode}) > 0;
}
