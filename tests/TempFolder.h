// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with everything in it (read-only
// mounts below it are unmounted first) when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + relative
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

    // Mounts a tmpfs of `bytes` (or a bind of `source`, read-only or not) at the new folder
    // `name`. Returns false where mounting is not allowed.
    bool MountTmpfs(const std::string& name, std::size_t bytes);
    bool Bind(const std::string& source, const std::string& name);
    bool BindReadOnly(const std::string& source, const std::string& name);

    // FUSE file systems from Debian, mounted at `at` (a new folder, made here) and unmounted
    // with this folder or by Unmount, whatever way the test ends: bindfs showing the folder
    // `lower`; fusefat over a fresh FAT image of `bytes` in this folder; exfat-fuse over a
    // fresh exFAT image through a loop device. Each returns the empty text once mounted, else
    // why not, for GTEST_SKIP (no /dev/fuse, the program or mkfs missing, the mount refused).
    std::string MountBindfs(const std::string& lower, const std::string& at);
    std::string MountFat(const std::string& at, std::size_t bytes);
    std::string MountExfat(const std::string& at, std::size_t bytes);
    // Unmounts what this folder mounted at `at` (a test's own unmount, mid-test); false when
    // nothing is mounted there any more.
    bool Unmount(const std::string& at);

private:
    struct Mount {
        std::string path;
        std::string loopDevice;  // to detach after the unmount, for exfat-fuse
    };
    std::string m_path;
    std::vector<Mount> m_mounts;
};

// Runs `args` (a program looked up in PATH and its arguments) with no input and its output
// dropped; its exit status, or -1 where it could not run.
int RunQuietly(const std::vector<std::string>& args);

// Small helpers over real files.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
void MakeFolder(const std::string& path);
// The names in `folder`, sorted, without "." and "..".
std::vector<std::string> ListNames(const std::string& folder);

// Another process that holds `path` open for writing (appending) until Release; then it writes
// `tail` and closes the file, as a download or a scanner finishing its file.
class WriterProcess {
public:
    explicit WriterProcess(const std::string& path, const std::string& tail = "");
    ~WriterProcess() { Release(); }
    WriterProcess(const WriterProcess&) = delete;
    WriterProcess& operator=(const WriterProcess&) = delete;
    void Release();
    bool ok() const { return m_ok; }

private:
    int m_pid = -1;
    int m_release = -1;
    bool m_ok = false;
};

// Whether this process holds a lease on the file `path`; on any file.
bool HoldsLeaseOn(const std::string& path);
bool HoldsALease();

// A child that opens `path` for writing at once and appends `text`: while a lease is held, its
// open waits until the lease goes. Returns the child's id once the kernel shows it waiting on
// a lease (or the child done, not reaped), within a deadline.
pid_t OpenForWritingInChild(const std::string& path, const std::string& text);

// After an interrupted move: `want` stands whole at `source`, at `target`, or at both.
::testing::AssertionResult WholeAtSourceOrTarget(const std::string& source,
                                                 const std::string& target,
                                                 const std::string& want);

// Runs `body` in a child process as the unprivileged user 65534 and returns its exit status,
// or -1 where switching users is impossible here (not root).
int RunAsNobody(const std::function<int()>& body);

// A copy of `program` in the new folder `folder` (mode 0755), for running it as another user:
// the build may lie where only its owner can reach it (a clone in root's home).
std::string ReachableByAll(const std::string& program, const std::string& folder);

// Points HOME and the XDG base folders (state, data, config, cache) of this process and its
// children at a fresh folder removed at exit, so tests never write the user's history or trash.
void UsePrivateHome();
