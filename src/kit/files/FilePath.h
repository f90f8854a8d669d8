// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "kit/files/Paths.h"

// A file's whole path that knows where its name starts, so the folder and the name are read
// without searching the path again. A path made from a folder and a name (as the scan finds a
// file) is joined once; a whole path given by a caller is split once, here.
class FilePath {
public:
    FilePath() = default;
    FilePath(std::string path) : m_path(std::move(path)) {  // NOLINT: implicit by design
        const std::size_t slash = m_path.rfind(kPathSeparator);
        m_nameAt = slash == std::string::npos ? 0 : slash + 1;
    }
    FilePath(const char* path) : FilePath(std::string(path)) {}  // NOLINT

    // `name` in `folder`, joined as given: `folder` ends in the separator.
    static FilePath InFolder(std::string_view folder, std::string_view name) {
        FilePath p;
        p.m_path.reserve(folder.size() + name.size());
        p.m_path.append(folder).append(name);
        p.m_nameAt = folder.size();
        return p;
    }

    // A whole path whose name starts at `nameAt`, as its maker knows.
    static FilePath WithNameAt(std::string path, std::size_t nameAt) {
        FilePath p;
        p.m_path = std::move(path);
        p.m_nameAt = nameAt <= p.m_path.size() ? nameAt : p.m_path.size();
        return p;
    }

    const std::string& str() const { return m_path; }
    // The whole path, moved out; this path is empty afterwards.
    std::string TakePath() {
        m_nameAt = 0;
        return std::move(m_path);
    }
    const char* c_str() const { return m_path.c_str(); }
    bool empty() const { return m_path.empty(); }
    operator const std::string&() const { return m_path; }  // NOLINT

    std::string_view Name() const { return std::string_view(m_path).substr(m_nameAt); }
    // The folder part: "." for a bare name, the separator for a name in the root; the
    // separators before the name stay ("D//a" gives "D/").
    std::string Folder() const { return std::string(FolderView()); }
    // The same, without a copy: valid while this path is.
    std::string_view FolderView() const {
        if (m_nameAt == 0) {
            return ".";
        }
        return std::string_view(m_path).substr(0, m_nameAt == 1 ? 1 : m_nameAt - 1);
    }

    friend bool operator==(const FilePath& a, const FilePath& b) { return a.m_path == b.m_path; }
    friend bool operator==(const FilePath& a, const std::string& b) { return a.m_path == b; }
    friend bool operator==(const FilePath& a, const char* b) { return a.m_path == b; }
    friend std::ostream& operator<<(std::ostream& out, const FilePath& p) {
        return out << p.m_path;
    }
    friend std::string operator+(const FilePath& a, const std::string& b) { return a.m_path + b; }
    friend std::string operator+(const std::string& a, const FilePath& b) { return a + b.m_path; }
    friend std::string operator+(const char* a, const FilePath& b) { return a + b.m_path; }

private:
    std::string m_path;
    std::size_t m_nameAt = 0;
};
