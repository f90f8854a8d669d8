#pragma once

#include <string>
#include <unordered_map>

#include "kit/FileDescriptor.h"

// Change notification for a folder tree, on inotify: files created, deleted or renamed in the
// folder or (with the subtree) in any folder below it. Watches follow the tree as folders come
// and go; a folder that arrives with files inside counts as a change. A file that a copy left
// because it was in use counts as a change when its writer closes it. Everything else, events
// on folders included, only keeps the watches up to date.
class ChangeNotification {
public:
    // False when the folder itself cannot be watched.
    bool Open(const std::string& folder, bool subtree);
    // The descriptor to wait on: readable while events are queued.
    int Handle() const { return m_fd.get(); }
    // Reads every queued event. `changed` tells whether any of them counts. False when the
    // events cannot be read any more.
    bool Drain(bool& changed);
    // How many folders are watched now.
    std::size_t WatchCount() const { return m_folders.size(); }

private:
    // Watches `folder` (and below), then lists it; true when it holds any file.
    bool WatchTree(const std::string& folder);
    void ForgetTree(const std::string& folder);
    bool ClosedFileWasInUse(const std::string& path) const;

    FileDescriptor m_fd;
    std::string m_root;
    bool m_subtree = false;
    std::unordered_map<int, std::string> m_folders;  // watch descriptor -> folder path
};
