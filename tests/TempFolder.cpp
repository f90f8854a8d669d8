// SPDX-License-Identifier: GPL-3.0-or-later
#include "TempFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

// Gives tests a temporary folder with mounts, small file helpers, and child processes that write,
// hold files open or run without privileges. Successful mounts are entered in m_mounts, which
// Unmount and the destructor work through, so the folder is deleted after its mounts are dealt
// with. Helpers that fork use pipes, exit codes or /proc/locks to learn how far the child has
// come. UsePrivateHome points the environment at such a folder for the rest of the process.
extern char** environ;

TempFolder::TempFolder() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, so `pattern`
    // then holds the real name.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/dorvalex-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
}

TempFolder::~TempFolder() {
    // Mounts go before the files, or the walk below would delete the contents of a bound source
    // folder. The newest goes first, as it may lie inside an older one. Unmount drops its entry
    // whatever the outcome, so the loop ends.
    while (!m_mounts.empty()) {
        Unmount(m_mounts.back().path);
    }
    ::nftw(
        m_path.c_str(),
        [](const char* path, const struct stat* st, int, struct FTW*) {
            if (S_ISDIR(st->st_mode)) {
                ::chmod(path, 0755);  // a test may have taken the write bits away
                // The comma discards the result: returning 0 keeps the walk going past an entry
                // that cannot be removed.
                return ::rmdir(path), 0;
            }
            return ::unlink(path), 0;
        },
        32, FTW_DEPTH | FTW_PHYS);
}

// Starts the program through PATH without a shell, so spaces and quotes in an argument arrive
// unchanged. `args` must hold at least the program name. Returns -1 both when the start failed and
// when a signal ended the program.
int RunQuietly(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    // A signal to the test may interrupt the wait; without the retry the child would stay unreaped
    // and `status` would remain 0, which reads as success.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns false only for a path that is not in m_mounts; whether the unmounting itself worked is
// not told.
bool TempFolder::Unmount(const std::string& at) {
    const auto it = std::find_if(m_mounts.begin(), m_mounts.end(),
                                 [&](const Mount& m) { return m.path == at; });
    if (it == m_mounts.end()) {
        return false;
    }
    // Copied before the erase, which also destroys the string behind `at` when the destructor
    // passes the entry's own path. Use `mount.path` from here on.
    const Mount mount = *it;
    m_mounts.erase(it);
    // As root a plain unmount ends a FUSE file system too; its own tool and a lazy unmount
    // are the fallbacks, so nothing stays mounted whatever holds it.
    if (::umount2(mount.path.c_str(), 0) != 0 &&
        RunQuietly({"fusermount3", "-u", "-z", mount.path}) != 0 &&
        RunQuietly({"fusermount", "-u", "-z", mount.path}) != 0) {
        ::umount2(mount.path.c_str(), MNT_DETACH);
    }
    // The loop device is detached last, since the file system uses it while mounted.
    if (!mount.loopDevice.empty()) {
        RunQuietly({"losetup", "-d", mount.loopDevice});
    }
    return true;
}

// Mounting takes privileges; false lets a test skip or fail, and the empty folder stays.
bool TempFolder::MountTmpfs(const std::string& name, std::size_t bytes) {
    const std::string target = *this / name;
    MakeFolder(target);
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        return false;
    }
    m_mounts.push_back({target, ""});
    return true;
}

// `source` is used as given, while `name` is taken inside this folder.
bool TempFolder::Bind(const std::string& source, const std::string& name) {
    const std::string target = *this / name;
    MakeFolder(target);
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return false;
    }
    m_mounts.push_back({target, ""});
    return true;
}

// Two steps, because Linux ignores the read-only flag while creating a bind mount. If the remount
// fails, the writable bind stays listed and is still unmounted later.
bool TempFolder::BindReadOnly(const std::string& source, const std::string& name) {
    return Bind(source, name) && ::mount(nullptr, (*this / name).c_str(), nullptr,
                                         MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// A file that is missing or unreadable gives the empty text, just like an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// lstat does not follow links, so a dangling symbolic link exists too.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The result is ignored, so an existing folder is fine. Parents are not created.
void MakeFolder(const std::string& path) {
    ::mkdir(path.c_str(), 0755);
}

// Sorted, because readdir gives no fixed order. A folder that cannot be opened looks like an empty
// one.
std::vector<std::string> ListNames(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Returns once the child has reported whether it opened the file, so a test can act while the
// writer holds it. One pipe carries that report, the other keeps the child waiting.
WriterProcess::WriterProcess(const std::string& path, const std::string& tail) {
    int ready[2], release[2];
    // Not inherited by programs that a test starts later: they would hold the release open.
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
        return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(release[1]);
        // Without O_CREAT, the file must already exist.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        char c = fd >= 0 ? 'y' : 'n';
        [[maybe_unused]] ssize_t w = ::write(ready[1], &c, 1);
        // Nothing is ever sent: the read ends when the parent closes its end. The child closed its
        // own copy of that end first, or it would wait for itself.
        [[maybe_unused]] ssize_t r = ::read(release[0], &c, 1);  // until released
        [[maybe_unused]] ssize_t t = ::write(fd, tail.data(), tail.size());
        ::_exit(0);
    }
    ::close(release[0]);
    m_release = release[1];
    char c = 0;
    m_ok = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
    ::close(ready[1]);
}

// Closing the pipe lets the child write `tail`; the wait means that the writer has finished and
// closed the file on return. Further calls do nothing.
void WriterProcess::Release() {
    if (m_pid > 0) {
        ::close(m_release);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

// Runs `body` in a child, so what it changes in memory does not reach the test. Its result passes
// through an exit status of 8 bits: 256 would arrive as 0, and 99 is taken for failed setup and
// gives -1.
int RunAsNobody(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        // Groups go first and the user last, since giving up the user id also gives up the right
        // to change the others.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(99);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) != 99 ? WEXITSTATUS(status) : -1;
}

std::string ReachableByAll(const std::string& program, const std::string& folder) {
    MakeFolder(folder);
    ::chmod(folder.c_str(), 0755);
    // "/a/b/tool" gives "tool"; without a slash, npos + 1 wraps to 0 and the whole name is kept.
    const std::string copy = folder + "/" + program.substr(program.rfind('/') + 1);
    WriteFile(copy, ReadFile(program));
    ::chmod(copy.c_str(), 0755);
    return copy;
}

::testing::AssertionResult WholeAtSourceOrTarget(const std::string& source,
                                                 const std::string& target,
                                                 const std::string& want) {
    // A file at both places is accepted, as long as each copy is whole.
    const bool atSource = Exists(source);
    const bool atTarget = Exists(target);
    if (!atSource && !atTarget) {
        return ::testing::AssertionFailure() << "neither " << source << " nor " << target;
    }
    if (atSource && ReadFile(source) != want) {
        return ::testing::AssertionFailure() << source << " is not whole";
    }
    if (atTarget && ReadFile(target) != want) {
        return ::testing::AssertionFailure() << target << " is not whole";
    }
    return ::testing::AssertionSuccess();
}

namespace {
// Removed only by the process that made it: a forked child that exits must not take it along.
struct PrivateHome {
    std::unique_ptr<TempFolder> folder = std::make_unique<TempFolder>();
    pid_t owner = getpid();
    ~PrivateHome() {
        // Letting go of the pointer skips the TempFolder destructor in the child, so the folder
        // stays for the owner.
        if (getpid() != owner)
            (void)folder.release();
    }
};
}  // namespace

void UsePrivateHome() {
    // Made at the first call and kept until the process exits; later calls reuse the folder and
    // set the same variables.
    static PrivateHome privateHome;
    const TempFolder& home = *privateHome.folder;
    // Parents stand before their subfolders, as MakeFolder creates one level only.
    for (const char* sub : {".local", ".local/state", ".local/share", ".config", ".cache"})
        MakeFolder(home / sub);
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
}

namespace {

// Whether a line of /proc/locks holds all of `parts`; other tests may hold leases beside this
// one, on files of their own tmpfs with the same inode numbers.
bool LocksLineWith(std::initializer_list<std::string> parts) {
    std::istringstream locks(ReadFile("/proc/locks"));
    for (std::string line; std::getline(locks, line);) {
        if (std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
                return line.find(part) != std::string::npos;
            })) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool HoldsLeaseOn(const std::string& path) {
    struct stat st {};
    // stat follows links to the file that carries the lease. The spaces and the colon delimit the
    // numbers, so process 12 does not match 123.
    return ::stat(path.c_str(), &st) == 0 &&
           LocksLineWith({"LEASE", " " + std::to_string(::getpid()) + " ",
                          ":" + std::to_string(st.st_ino) + " "});
}

bool HoldsALease() {
    return LocksLineWith({"LEASE", " " + std::to_string(::getpid()) + " "});
}

pid_t OpenForWritingInChild(const std::string& path, const std::string& text) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The descriptors inherited from the test include the leased file's: they would hold
        // the lease against this very open.
        ::close_range(3, ~0u, 0);
        // Opening a leased file for writing blocks here until the holder gives the lease up or the
        // kernel breaks it.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        const bool ok =
            fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(ok ? 0 : 1);
    }
    // Until this child waits on a lease, or ended (left to be reaped by the caller).
    const std::string child = " " + std::to_string(pid) + " ";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // Zeroed because waitid with WNOHANG also returns 0 when nothing has ended; only si_pid
        // tells the two apart. WNOWAIT leaves the ended child to be reaped.
        siginfo_t ended{};
        if (LocksLineWith({"BREAKER", child}) ||
            (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             ended.si_pid == pid)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Also reached when the ten seconds run out, so the return alone does not prove that the child
    // is waiting.
    return pid;
}
