// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/CopiedOriginals.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "kit/files/RemoteFiles.h"

namespace {

constexpr std::size_t kMostRemembered = 100000;

// The facts of `path` itself (a link is not followed) as its file system has them now (a
// network or FUSE file system's cache may be older than the copy), unknown where it cannot
// be read.
FileFacts FactsOf(const std::string& path) {
    struct stat st {};
    return FreshStatAt(AT_FDCWD, path.c_str(), st) ? FileFacts::Of(st) : FileFacts();
}

}  // namespace

std::string CCopiedOriginals::Key(std::string_view source, std::string_view destinationFolder) {
    std::string key;
    key.reserve(source.size() + destinationFolder.size() + 1);
    key.append(source).push_back('\0');
    key.append(destinationFolder);
    return key;
}

void CCopiedOriginals::Copied(const FileRecord& record) {
    const bool copied = record.outcome == FileOutcome::copied ||
                        (record.bCopy && record.outcome == FileOutcome::alreadySorted);
    if (!copied || !record.copiedFrom.Known()) {
        return;
    }
    if (m_copies.size() >= kMostRemembered) {
        m_copies.clear();
    }
    Copy copy{record.copiedFrom, record.target.str(), FactsOf(record.target.str())};
    if (!copy.copy.Known()) {
        return;
    }
    // A copy named "a (1).pdf" still came from the rule's folder: that is what the next run
    // asks about.
    m_copies[Key(record.source.str(), record.target.FolderView())] = std::move(copy);
}

bool CCopiedOriginals::Unchanged(const std::string& source,
                                 std::string_view destinationFolder) const {
    if (m_copies.empty()) {
        return false;
    }
    const auto it = m_copies.find(Key(source, destinationFolder));
    if (it == m_copies.end()) {
        return false;
    }
    const Copy& copy = it->second;
    return FactsOf(source) == copy.original && FactsOf(copy.target) == copy.copy;
}
