// SPDX-License-Identifier: GPL-3.0-or-later
// The history of runs and undo, on real folders, through the run as the window has it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "RecordingHost.h"
#include "TempFolder.h"
#include "history/Queries.h"
#include "history/Undo.h"
#include "kit/threads/Thread.h"
#include "kit/transfer/TransferSteps.h"
#include "kit/trash/Trash.h"

namespace {

using Names = std::vector<std::string>;

class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeFolder(dir / "in");
        MakeFolder(dir / "A");
        host.controls.source = dir / "in";
        host.AddRule("PDF,TXT", dir / "A");
        host.m_pRecorder = &recorder;
        host.m_historyRun = {"test", "window", "", "", "", ""};
    }
    void Files(const Names& names) {
        for (const std::string& name : names) {
            WriteFile(dir / ("in/" + name), "content of " + name);
        }
    }
    history::UndoResult UndoLast() {
        history::Store store(path, true);
        history::RunInfo info;
        info.program = "test";
        return history::Undo(store, {recorder.RunId()}, false, &recorder, info);
    }

    TempFolder dir;
    std::string path = dir / "history.sqlite3";
    std::vector<std::string> warnings;
    history::Recorder recorder{{true, path, 90},
                               [this](const std::string& w) { warnings.push_back(w); }};
    RecordingHost host;
};

}  // namespace

// A move and a copy, undone: every file back (a copy's original never left), nothing else.
TEST_F(HistoryTest, UndoOfAMoveAndOfACopy) {
    for (const BOOL keep : {FALSE, TRUE}) {
        SCOPED_TRACE(keep ? "copy" : "move");
        Files({"a.pdf", "b.txt", "c.jpg"});
        host.controls.keep = keep;
        host.OnBnClickedExecute();
        ASSERT_EQ(ListNames(dir / "A"), (Names{"a.pdf", "b.txt"}));
        ASSERT_NE(recorder.RunId(), 0);
        const history::UndoResult result = UndoLast();
        EXPECT_EQ(result.nBack, 2u);
        EXPECT_EQ(result.nStayed, 0u);
        EXPECT_EQ(ListNames(dir / "A"), Names{});
        EXPECT_EQ(ListNames(dir / "in"), (Names{"a.pdf", "b.txt", "c.jpg"}));
        EXPECT_EQ(ReadFile(dir / "in/a.pdf"), "content of a.pdf");
        EXPECT_TRUE(warnings.empty());
    }
}

// What changed after the run stays, with its cause: a target written since, an old name taken
// since, a copy changed since. The rest goes back.
TEST_F(HistoryTest, ChangedTargetsAndTakenNamesStay) {
    for (const BOOL keep : {FALSE, TRUE}) {
        SCOPED_TRACE(keep ? "copy" : "move");
        Files({"a.pdf", "b.pdf", "c.pdf"});
        host.controls.keep = keep;
        host.OnBnClickedExecute();
        WriteFile(dir / "A/a.pdf", "written after the run");
        if (!keep) {
            WriteFile(dir / "in/b.pdf", "a new file under the old name");
        }
        const history::UndoResult result = UndoLast();
        EXPECT_EQ(result.nStayed, keep ? 1u : 2u);
        EXPECT_EQ(result.nBack, keep ? 2u : 1u);
        std::map<std::string, std::string> causes;
        for (const history::UndoItem& item : result.items) {
            causes[item.from.substr(item.from.rfind('/') + 1)] = item.cause;
        }
        EXPECT_EQ(causes["a.pdf"], "changed since the run");
        EXPECT_EQ(causes["b.pdf"], keep ? "" : "its old name is taken");
        EXPECT_EQ(causes["c.pdf"], "");
        EXPECT_EQ(ReadFile(dir / "A/a.pdf"), "written after the run");
        EXPECT_EQ(ListNames(dir / "A"), keep ? Names{"a.pdf"} : (Names{"a.pdf", "b.pdf"}));
        for (const std::string& name : ListNames(dir / "A")) {
            ::unlink((dir / ("A/" + name)).c_str());
        }
        for (const std::string& name : ListNames(dir / "in")) {
            ::unlink((dir / ("in/" + name)).c_str());
        }
    }
}

// The window replaces a file of the same name; undo brings the new one back to its folder and
// the replaced one back from the trash.
TEST_F(HistoryTest, UndoOfAReplaceFromTheTrash) {
    WriteFile(dir / "probe", "x");
    int err = 0;
    const auto probe = trash::MoveToTrash(dir / "probe", err);
    if (!probe && err == ENOSYS) {
        GTEST_SKIP() << "the trash is not built in yet";
    }
    ASSERT_TRUE(probe.has_value()) << std::strerror(err);
    Files({"a.pdf"});
    WriteFile(dir / "A/a.pdf", "the old version");
    host.OnBnClickedExecute();
    ASSERT_EQ(host.records.size(), 1u);
    ASSERT_FALSE(host.records[0].replacedKeptAt.empty());
    const history::UndoResult result = UndoLast();
    EXPECT_EQ(result.nStayed, 0u);
    EXPECT_EQ(ReadFile(dir / "in/a.pdf"), "content of a.pdf");
    EXPECT_EQ(ReadFile(dir / "A/a.pdf"), "the old version");
}

// A copy onto a file holding the same bytes finds itself there already: its undo leaves that
// very file, so the name holds what it held.
TEST_F(HistoryTest, UndoLeavesAFileACopyFoundAlreadyThere) {
    Files({"a.pdf", "b.pdf"});
    WriteFile(dir / "A/a.pdf", "content of a.pdf");
    struct stat before {};
    ::stat((dir / "A/a.pdf").c_str(), &before);
    host.controls.keep = TRUE;
    host.OnBnClickedExecute();
    const history::UndoResult result = UndoLast();
    EXPECT_EQ(result.nBack, 1u);  // b.pdf's copy
    EXPECT_EQ(result.nStayed, 0u);
    EXPECT_EQ(ListNames(dir / "A"), Names{"a.pdf"});
    EXPECT_EQ(ReadFile(dir / "A/a.pdf"), "content of a.pdf");
    struct stat after {};
    ::stat((dir / "A/a.pdf").c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// An undo is a run of its own: undoing it sorts the files again; `where` finds them.
TEST_F(HistoryTest, AnUndoIsRecordedAndCanBeUndone) {
    Files({"a.pdf", "b.txt"});
    host.OnBnClickedExecute();
    const std::int64_t first = recorder.RunId();
    const history::UndoResult undo = UndoLast();
    ASSERT_NE(undo.undoRun, 0);
    EXPECT_NE(undo.undoRun, first);
    EXPECT_EQ(UndoLast().nBack, 2u);  // the undo's undo
    EXPECT_EQ(ListNames(dir / "A"), (Names{"a.pdf", "b.txt"}));
    history::Store store(path, false);
    const auto runs = history::Runs(store, 10);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].mode, "undo");
    EXPECT_EQ(runs[1].undoes, std::to_string(first));
    EXPECT_EQ(runs[2].undoneBy, undo.undoRun);
    const auto found = history::Where(store, "a.pdf", 10);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].target, dir / "A/a.pdf");
    EXPECT_EQ(history::Where(store, "*.txt", 10).size(), 3u);
    EXPECT_TRUE(history::Where(store, "a.txt", 10).empty());
}

// Two processes record into one history at once: both runs are whole.
TEST_F(HistoryTest, TwoProcessesRecordAtOnce) {
    constexpr int kFiles = 700;  // more than one batch each
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        const std::string in = dir / ("in" + std::to_string(c));
        MakeFolder(in);
        for (int i = 0; i < kFiles; ++i) {
            WriteFile(in + "/f" + std::to_string(i) + ".pdf", "x");
        }
    }
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        if (children[c] == 0) {
            history::Recorder own({true, path, 90}, [](const std::string&) { ::_exit(3); });
            RecordingHost child;
            child.controls.source = dir / ("in" + std::to_string(c));
            child.AddRule("PDF", dir / ("out" + std::to_string(c)));
            MakeFolder(dir / ("out" + std::to_string(c)));
            child.m_pRecorder = &own;
            child.OnBnClickedExecute();
            ::_exit(child.m_runResult.nTransferred == kFiles ? 0 : 4);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    history::Store store(path, false);
    const auto runs = history::Runs(store, 10);
    ASSERT_EQ(runs.size(), 2u);
    for (const history::RunRow& run : runs) {
        EXPECT_EQ(run.nDone, kFiles);
        const auto files = history::FilesOfRun(store, run.id);
        ASSERT_EQ(files.size(), static_cast<std::size_t>(kFiles));
        for (const history::FileRow& f : files) {
            EXPECT_EQ(f.outcome, static_cast<int>(FileOutcome::moved));
            EXPECT_TRUE(f.bIdentity);
        }
    }
}

// A history that cannot be written: the run sorts all the same, and says so once.
TEST_F(HistoryTest, AHistoryThatCannotBeWrittenWarnsOnceAndSortingGoesOn) {
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> make;  // false: impossible here
    } cases[] = {
        {"corrupt",
         [](const std::string& p) {
             WriteFile(p, std::string(8192, '\x17'));
             return true;
         }},
        {"under a file",
         [](const std::string& p) {
             WriteFile(p.substr(0, p.rfind('/')), "a file, not a folder");
             return true;
         }},
        {"read-only",
         [this](const std::string& p) {
             MakeFolder(dir / "ro-source");
             return dir.BindReadOnly(
                 dir / "ro-source",
                 p.substr(dir.path().size() + 1, p.rfind('/') - dir.path().size() - 1));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir / (std::string(c.name) + "/history.sqlite3");
        if (std::string(c.name) != "under a file") {
            MakeFolder(dir / c.name);
        }
        if (!c.make(file)) {
            std::printf("[  SKIPPED ] read-only: no bind mount here\n");
            continue;
        }
        std::vector<std::string> said;
        history::Recorder broken({true, file, 90},
                                 [&](const std::string& w) { said.push_back(w); });
        host.m_pRecorder = &broken;
        Files({"a.pdf", "b.pdf"});
        host.OnBnClickedExecute();
        host.OnBnClickedExecute();  // a second run says nothing more
        EXPECT_EQ(ListNames(dir / "A").size(), 2u);
        EXPECT_EQ(said.size(), 1u);
        EXPECT_TRUE(broken.Failed());
        EXPECT_EQ(broken.RunId(), 0);
        for (const std::string& name : ListNames(dir / "A")) {
            ::unlink((dir / ("A/" + name)).c_str());
        }
    }
}

// Runs older than the days kept go at the next recorded run.
TEST_F(HistoryTest, OldRunsArePruned) {
    Files({"a.pdf"});
    host.OnBnClickedExecute();
    {
        history::Store store(path, false);
        store.db().Exec("UPDATE runs SET started = started - 91 * 86400");
    }
    history::Recorder later({true, path, 90}, nullptr);
    host.m_pRecorder = &later;
    Files({"b.pdf"});
    host.OnBnClickedExecute();
    history::Store store(path, false);
    const auto runs = history::Runs(store, 10);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(history::Where(store, "a.pdf", 10).size(), 0u);
    EXPECT_EQ(history::Where(store, "b.pdf", 10).size(), 1u);
}

// Most files are settled in ranges rather than given an outcome row each. A history written
// before that (every outcome a row, no listed identity) is read as it is, brought up to date
// when a run writes, and its runs still read and undo as before.
TEST_F(HistoryTest, AHistoryFromBeforeSettledRangesIsReadAndBroughtUpToDate) {
    Files({"a.pdf", "b.pdf", "c.txt"});
    host.OnBnClickedExecute();
    const std::int64_t earlier = recorder.RunId();
    {
        history::Store store(path, false);
        ASSERT_TRUE(store.Settled());
        const auto files = history::FilesOfRun(store, earlier);
        ASSERT_EQ(files.size(), 3u);
        for (const history::FileRow& f : files) {
            EXPECT_EQ(f.outcome, static_cast<int>(FileOutcome::moved)) << f.target;
            EXPECT_TRUE(f.bIdentity) << f.target;
            EXPECT_EQ(f.bytes, static_cast<std::int64_t>(std::strlen("content of a.pdf")));
        }
        // The same run in the earlier shape.
        store.db().Exec(
            "INSERT INTO outcomes(file, outcome, bytes, dev, ino, size, mtime_ns) SELECT f.id, "
            "1, f.listed_size, f.listed_dev, f.listed_ino, f.listed_size, f.listed_mtime_ns FROM "
            "files f JOIN settled s ON f.id BETWEEN s.first AND s.last WHERE NOT EXISTS (SELECT "
            "1 FROM outcomes WHERE file=f.id); DROP TABLE settled; ALTER TABLE files DROP COLUMN "
            "listed_dev; ALTER TABLE files DROP COLUMN listed_ino; ALTER TABLE files DROP COLUMN "
            "listed_mtime_ns");
    }
    {
        history::Store reader(path, false);
        EXPECT_FALSE(reader.Settled());
        ASSERT_EQ(history::Where(reader, "b.pdf", 10).size(), 1u);
        EXPECT_TRUE(history::Where(reader, "b.pdf", 10)[0].bIdentity);
    }
    history::Recorder later({true, path, 90},
                            [this](const std::string& w) { warnings.push_back(w); });
    host.m_pRecorder = &later;
    Files({"d.pdf"});
    host.OnBnClickedExecute();
    ASSERT_NE(later.RunId(), 0);
    history::Store store(path, true);
    EXPECT_TRUE(store.Settled());
    EXPECT_EQ(history::FilesOfRun(store, earlier).size(), 3u);
    ASSERT_EQ(history::FilesOfRun(store, later.RunId()).size(), 1u);
    EXPECT_TRUE(history::FilesOfRun(store, later.RunId())[0].bIdentity);
    history::RunInfo info;
    info.program = "test";
    EXPECT_EQ(history::Undo(store, {earlier}, false, &later, info).nBack, 3u);
    EXPECT_EQ(ListNames(dir / "in"), (Names{"a.pdf", "b.pdf", "c.txt"}));
    EXPECT_TRUE(warnings.empty());
}

// An earlier version drops old runs without their settled ranges. The next run may take the
// same id (the newest run was dropped): it is recorded as any other, with its own files only.
TEST_F(HistoryTest, ARunDroppedByAnEarlierVersionLeavesNothingForTheNextOne) {
    Files({"a.pdf", "b.pdf"});
    host.OnBnClickedExecute();
    const std::int64_t dropped = recorder.RunId();
    {
        history::Store store(path, false);
        store.db().Exec("DELETE FROM files; DELETE FROM outcomes; DELETE FROM runs");
    }
    history::Recorder later({true, path, 90},
                            [this](const std::string& w) { warnings.push_back(w); });
    host.m_pRecorder = &later;
    Files({"c.pdf"});
    host.OnBnClickedExecute();
    EXPECT_EQ(later.RunId(), dropped);
    EXPECT_TRUE(warnings.empty());
    history::Store store(path, false);
    const auto files = history::FilesOfRun(store, later.RunId());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].target, dir / "A/c.pdf");
    EXPECT_EQ(files[0].outcome, static_cast<int>(FileOutcome::moved));
}

// Across mounts the target is a new file: its own identity is recorded, and undo moves it back
// through the same flushed copy. That holds between two mounts of one file system too, where
// the device is the same but no rename goes from one to the other.
TEST_F(HistoryTest, UndoOfAMoveAcrossMounts) {
    MakeFolder(dir / "B");
    struct Mount {
        const char* what;
        const char* name;
        std::function<bool()> make;
    };
    const Mount mounts[] = {
        {"another file system", "T", [&] { return dir.MountTmpfs("T", 1 << 20); }},
        {"a bind mount of the same one", "S", [&] { return dir.Bind(dir / "B", "S"); }},
    };
    for (const Mount& m : mounts) {
        SCOPED_TRACE(m.what);
        if (!m.make()) {
            GTEST_SKIP() << "no mount can be made here";
        }
        const std::string target = dir / m.name;
        host.m_arrExtensions.RemoveAll();
        host.m_arrDestinations.RemoveAll();
        host.AddRule("PDF,TXT", target);
        Files({"a.pdf", "b.txt"});
        host.OnBnClickedExecute();
        ASSERT_EQ(ListNames(target), (Names{"a.pdf", "b.txt"}));
        WriteFile(target + "/b.txt", "changed on the other mount");
        const history::UndoResult result = UndoLast();
        EXPECT_EQ(result.nBack, 1u);
        EXPECT_EQ(result.nStayed, 1u);
        EXPECT_EQ(ListNames(dir / "in"), Names{"a.pdf"});
        EXPECT_EQ(ReadFile(dir / "in/a.pdf"), "content of a.pdf");
        EXPECT_EQ(ListNames(target), Names{"b.txt"});
        ::unlink((dir / "in/a.pdf").c_str());
    }
}

// A run stopped after its second file keeps the two it did; the rest of its batch, intended
// but never touched, is dropped at its end.
TEST_F(HistoryTest, AStoppedRunKeepsOnlyWhatItDid) {
    class StoppingHost : public RecordingHost {
    public:
        bool ShouldStop() override { return records.size() >= 2; }
    } stopping;
    stopping.controls.source = dir / "in";
    stopping.AddRule("PDF", dir / "A");
    stopping.m_pRecorder = &recorder;
    Files({"a.pdf", "b.pdf", "c.pdf", "d.pdf"});
    stopping.OnBnClickedExecute();
    ASSERT_EQ(ListNames(dir / "A"), (Names{"a.pdf", "b.pdf"}));
    history::Store store(path, false);
    const auto files = history::FilesOfRun(store, recorder.RunId());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].outcome, static_cast<int>(FileOutcome::moved));
    EXPECT_EQ(UndoLast().nBack, 2u);
    EXPECT_EQ(ListNames(dir / "in").size(), 4u);
}

// Pins the calling thread, and the threads it starts, to the first `n` of its cores, until
// the end of the scope.
class OnCores {
public:
    explicit OnCores(std::size_t n) {
        CPU_ZERO(&m_before);
        ::sched_getaffinity(0, sizeof(m_before), &m_before);
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int cpu = 0; cpu < CPU_SETSIZE && static_cast<std::size_t>(CPU_COUNT(&some)) < n;
             ++cpu) {
            if (CPU_ISSET(cpu, &m_before)) {
                CPU_SET(cpu, &some);
            }
        }
        ::sched_setaffinity(0, sizeof(some), &some);
    }
    ~OnCores() { ::sched_setaffinity(0, sizeof(m_before), &m_before); }
    OnCores(const OnCores&) = delete;
    OnCores& operator=(const OnCores&) = delete;

private:
    cpu_set_t m_before;
};

// The history is written on a thread of its own, a batch's intents while the batch before it
// moves; with a third core free, the files are readied (opened, leased, a copy's bytes
// written unnamed) on another thread ahead of the run too. Either way no file changes before
// its intent is in the history, as another process (or undo after a crash) reads it; and
// every outcome is in when the run ends. Its undo readies the files it moves back likewise.
TEST_F(HistoryTest, NoFileChangesBeforeItsIntentIsInTheHistory) {
    Names names;
    for (int i = 0; i < 600; ++i) {
        names.push_back("f" + std::to_string(i) + (i % 3 == 0 ? ".txt" : ".pdf"));
    }
    Files(names);
    history::Store reader(path, true);
    struct Case {
        const char* name;
        std::size_t cores;
        BOOL keep;
        bool readiedAhead;
    };
    const std::size_t all = UsableCores();
    const Case cases[] = {
        {"a move on two cores", 2, FALSE, false},
        {"a copy on two cores", 2, TRUE, false},
        {"a move on every core", all, FALSE, all > 2},
        {"a copy on every core", all, TRUE, all > 2},
    };
    if (all <= 2) {
        std::printf("[ -------- ] no third core here: files are never readied ahead\n");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::vector<std::string> early;
        std::size_t openedElsewhere = 0;
        const std::thread::id runThread = std::this_thread::get_id();
        // Called with `mutex` held: the readying thread opens files too.
        const auto countOpenedElsewhere = [&](TransferStep step) {
            if (step == TransferStep::beforeInUseCheck && std::this_thread::get_id() != runThread) {
                ++openedElsewhere;
            }
        };
        SetTransferHook([&](TransferStep step, const std::string& source) {
            std::lock_guard<std::mutex> lock(mutex);
            countOpenedElsewhere(step);
            const std::string name = source.substr(source.rfind('/') + 1);
            if (step == TransferStep::beforeRename && history::Where(reader, name, 1).empty()) {
                early.push_back(name);
            }
        });
        {
            const OnCores cores(c.cores);
            host.controls.keep = c.keep;
            host.OnBnClickedExecute();
        }
        SetTransferHook({});
        EXPECT_EQ(ListNames(dir / "A").size(), names.size());
        EXPECT_TRUE(early.empty())
            << early.size() << " files moved before their intents, as " << early.front();
        EXPECT_EQ(openedElsewhere > 0, c.readiedAhead) << openedElsewhere;
        const auto files = history::FilesOfRun(reader, recorder.RunId());
        ASSERT_EQ(files.size(), names.size());
        for (const history::FileRow& f : files) {
            EXPECT_EQ(f.outcome,
                      static_cast<int>(c.keep ? FileOutcome::copied : FileOutcome::moved))
                << f.source;
        }
        // Its undo moves the files back the same way; a copy's undo deletes, moving nothing.
        openedElsewhere = 0;
        SetTransferHook([&](TransferStep step, const std::string&) {
            std::lock_guard<std::mutex> lock(mutex);
            countOpenedElsewhere(step);
        });
        {
            const OnCores cores(c.cores);
            EXPECT_EQ(UndoLast().nBack, names.size());
        }
        SetTransferHook({});
        EXPECT_EQ(openedElsewhere > 0, c.readiedAhead && !c.keep) << openedElsewhere;
        EXPECT_EQ(ListNames(dir / "in").size(), names.size());
        EXPECT_EQ(ListNames(dir / "A"), Names{});
    }
}

// A recorded run lists the next extension's files while the last batch of this one moves, and
// writes their intents meanwhile; never for the same extension again in a move (its files
// are this token's), always in a copy (which leaves them). Each file is recorded once, with
// what happened to it.
TEST_F(HistoryTest, AnExtensionListedAheadFindsWhatItWouldHaveFound) {
    struct Case {
        BOOL keep;
        Names inA, inB, inC;
    };
    const Case cases[] = {
        {FALSE, {"a.pdf", "b.pdf"}, {"c.txt"}, {}},
        {TRUE, {"a.pdf", "b.pdf"}, {"a.pdf", "b.pdf", "c.txt"}, {"c.txt"}},
    };
    for (const Case& c : cases) {
        TempFolder root;
        for (const char* folder : {"in", "A", "B", "C"}) {
            MakeFolder(root / folder);
        }
        for (const char* name : {"a.pdf", "b.pdf", "c.txt"}) {
            WriteFile(root / (std::string("in/") + name), name);
        }
        RecordingHost run;
        run.controls.source = root / "in";
        run.controls.keep = c.keep;
        run.AddRule("PDF", root / "A");
        run.AddRule("PDF,TXT", root / "B");
        run.AddRule("TXT", root / "C");
        run.m_pRecorder = &recorder;
        run.OnBnClickedExecute();
        EXPECT_EQ(ListNames(root / "A"), c.inA) << "copy: " << c.keep;
        EXPECT_EQ(ListNames(root / "B"), c.inB) << "copy: " << c.keep;
        EXPECT_EQ(ListNames(root / "C"), c.inC) << "copy: " << c.keep;
        history::Store store(path, false);
        const auto files = history::FilesOfRun(store, recorder.RunId());
        EXPECT_EQ(files.size(), run.records.size());
        for (const history::FileRow& f : files) {
            EXPECT_EQ(f.outcome,
                      static_cast<int>(c.keep ? FileOutcome::copied : FileOutcome::moved))
                << f.source << " -> " << f.target;
        }
    }
}

namespace {

// Sets or clears the immutable attribute of `path`; false where none can be set.
bool Immutable(const std::string& path, bool on) {
    return std::system(("chattr " + std::string(on ? "+i" : "-i") + " '" + path + "' 2>/dev/null")
                           .c_str()) == 0;
}

}  // namespace

// A copy is the run's only while its identity and change time are what the run recorded, and
// it holds its original's bytes: an edit that keeps size and modification time, a change of
// mode, or an original changed since all keep it. Only the untouched copy goes.
TEST_F(HistoryTest, UndoDeletesACopyOnlyWhileItIsTheRunsUnchanged) {
    struct Case {
        const char* name;
        std::function<void(const std::string& copy, const std::string& original)> change;
        const char* cause;  // empty: deleted
    } cases[] = {
        {"untouched", [](const auto&, const auto&) {}, ""},
        {"edited, size and time kept",
         [](const std::string& copy, const std::string&) {
             struct stat st {};
             ::stat(copy.c_str(), &st);
             std::string text = ReadFile(copy);
             text[0] = 'C';
             WriteFile(copy, text);
             const struct timespec times[2] = {st.st_atim, st.st_mtim};
             ::utimensat(AT_FDCWD, copy.c_str(), times, 0);
         },
         "changed since the run"},
        {"mode changed",
         [](const std::string& copy, const std::string&) { ::chmod(copy.c_str(), 0600); },
         "changed since the run"},
        {"original changed",
         [](const std::string&, const std::string& original) { WriteFile(original, "newer"); },
         "its original changed since the run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files({"a.pdf"});
        host.controls.keep = TRUE;
        host.OnBnClickedExecute();
        c.change(dir / "A/a.pdf", dir / "in/a.pdf");
        const history::UndoResult result = UndoLast();
        ASSERT_EQ(result.items.size(), 1u);
        EXPECT_EQ(result.items[0].cause, c.cause);
        EXPECT_EQ(Exists(dir / "A/a.pdf"), std::string(c.cause) != "");
        ::unlink((dir / "A/a.pdf").c_str());
        ::unlink((dir / "in/a.pdf").c_str());
    }
}

// Undo judges a copy, then looks again right before it deletes it: a copy edited in between
// stays.
TEST_F(HistoryTest, ACopyEditedBetweenJudgingAndDeletingStays) {
    Files({"a.pdf"});
    host.controls.keep = TRUE;
    host.OnBnClickedExecute();
    SetTransferHook([&](TransferStep step, const std::string& path) {
        if (step == TransferStep::beforeUndoDelete) {
            WriteFile(path, "edited at the last moment");
        }
    });
    const history::UndoResult result = UndoLast();
    SetTransferHook({});
    ASSERT_EQ(result.items.size(), 1u);
    EXPECT_FALSE(result.items[0].bDone);
    EXPECT_EQ(ReadFile(dir / "A/a.pdf"), "edited at the last moment");
}

// An original found already sorted went to the trash: undo brings it back.
TEST_F(HistoryTest, UndoBringsBackAnAlreadySortedOriginal) {
    class SameBytesHost : public RecordingHost {
    public:
        void ChooseTarget(FileRecord& r) override {
            r.choice = TargetChoice::alreadySorted;
            r.reason = ChoiceReason::sameBytes;
        }
    } same;
    same.controls.source = dir / "in";
    same.AddRule("PDF", dir / "A");
    same.m_pRecorder = &recorder;
    Files({"a.pdf"});
    WriteFile(dir / "A/a.pdf", "content of a.pdf");
    same.OnBnClickedExecute();
    ASSERT_EQ(same.records.size(), 1u);
    ASSERT_EQ(same.records[0].outcome, FileOutcome::alreadySorted);
    EXPECT_FALSE(Exists(dir / "in/a.pdf"));
    const history::UndoResult result = UndoLast();
    EXPECT_EQ(result.nBack, 1u);
    EXPECT_EQ(ReadFile(dir / "in/a.pdf"), "content of a.pdf");
    EXPECT_FALSE(Exists(same.records[0].originalKeptAt));
}

// Plain undo never takes an undo run: after a partial undo it finishes the first run, what
// stayed, and an undo of an undo is asked for by its number only.
TEST_F(HistoryTest, AnUndoThatLeftFilesIsFinishedByTheNextOne) {
    Files({"a.pdf", "b.pdf"});
    host.OnBnClickedExecute();
    const std::int64_t first = recorder.RunId();
    WriteFile(dir / "in/b.pdf", "a new b in the way");
    EXPECT_EQ(UndoLast().nStayed, 1u);
    history::Store store(path, true);
    EXPECT_EQ(history::LastRun(store, ::getuid()), first);
    ::unlink((dir / "in/b.pdf").c_str());
    history::RunInfo info;
    info.program = "test";
    const history::UndoResult rest = history::Undo(store, {first}, false, &recorder, info);
    EXPECT_EQ(rest.nBack, 1u);
    EXPECT_EQ(rest.nStayed, 0u);
    EXPECT_EQ(ListNames(dir / "in"), (Names{"a.pdf", "b.pdf"}));
    EXPECT_EQ(history::LastRun(store, ::getuid()), std::nullopt);
    EXPECT_TRUE(history::RunsSince(store, ::getuid(), 0).empty());
}

// A stopped undo finishes the file in hand and touches no other; the run stays to undo, and
// the next undo puts back the rest. The files are counted as they go.
TEST_F(HistoryTest, AStoppedUndoIsFinishedByTheNextOne) {
    Files({"a.pdf", "b.pdf", "c.pdf"});
    host.OnBnClickedExecute();
    const std::int64_t first = recorder.RunId();
    std::atomic<std::size_t> files{0}, done{0};
    std::atomic<bool> stop{false};
    SetTransferHook([&](TransferStep step, const std::string&) {
        if (step == TransferStep::beforeRename) {
            stop = true;  // asked while the first file is in hand
        }
    });
    history::Store store(path, true);
    history::RunInfo info;
    info.program = "test";
    const history::UndoResult stopped =
        history::Undo(store, {first}, false, &recorder, info, {&files, &done, &stop});
    SetTransferHook(nullptr);
    EXPECT_TRUE(stopped.Stopped());
    EXPECT_EQ(stopped.nBack, 1u);
    EXPECT_EQ(stopped.nStayed, 0u);
    EXPECT_EQ(stopped.nUnreached, 2u);
    EXPECT_EQ(stopped.items.size(), 1u);
    EXPECT_EQ(files.load(), 3u);
    EXPECT_EQ(done.load(), 1u);
    EXPECT_EQ(ListNames(dir / "in").size(), 1u);
    EXPECT_EQ(ListNames(dir / "A").size(), 2u);
    EXPECT_EQ(history::LastRun(store, ::getuid()), first);

    const history::UndoResult rest = history::Undo(store, {first}, false, &recorder, info);
    EXPECT_FALSE(rest.Stopped());
    EXPECT_EQ(rest.nBack, 2u);
    EXPECT_EQ(ListNames(dir / "in"), (Names{"a.pdf", "b.pdf", "c.pdf"}));
    EXPECT_EQ(history::LastRun(store, ::getuid()), std::nullopt);
}

// Undoing a copy judges it by its bytes, which takes long for large files: a stop asked while
// the second file is judged looks at no third one and deletes nothing.
TEST_F(HistoryTest, AStopWhileJudgingLooksNoFurther) {
    Files({"a.pdf", "b.pdf", "c.pdf"});
    host.controls.keep = TRUE;
    host.OnBnClickedExecute();
    const std::int64_t first = recorder.RunId();
    std::atomic<bool> stop{false};
    std::vector<std::string> judged;
    SetTransferHook([&](TransferStep step, const std::string& path) {
        if (step == TransferStep::beforeUndoJudge) {
            judged.push_back(path);
            if (judged.size() == 2) {
                stop = true;
            }
        }
    });
    history::Store store(path, true);
    history::RunInfo info;
    info.program = "test";
    const history::UndoResult stopped =
        history::Undo(store, {first}, false, &recorder, info, {nullptr, nullptr, &stop});
    SetTransferHook(nullptr);
    EXPECT_EQ(judged.size(), 2u);
    EXPECT_EQ(stopped.nUnreached, 3u);
    EXPECT_EQ(stopped.nBack + stopped.nStayed, 0u);
    EXPECT_EQ(ListNames(dir / "A").size(), 3u);

    const history::UndoResult rest = history::Undo(store, {first}, false, &recorder, info);
    EXPECT_EQ(rest.nBack, 3u);
    EXPECT_TRUE(ListNames(dir / "A").empty());
    EXPECT_EQ(ListNames(dir / "in"), (Names{"a.pdf", "b.pdf", "c.pdf"}));
}

// A symbolic link is recorded with its own identity and goes back as a link.
TEST_F(HistoryTest, ALinkIsUndoneAsALink) {
    WriteFile(dir / "target.bin", "what it points at");
    ASSERT_EQ(::symlink((dir / "target.bin").c_str(), (dir / "in/link.pdf").c_str()), 0);
    host.OnBnClickedExecute();
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "A/link.pdf").c_str(), &st), 0);
    ASSERT_TRUE(S_ISLNK(st.st_mode));
    const history::UndoResult result = UndoLast();
    EXPECT_EQ(result.nBack, 1u) << (result.items.empty() ? "" : result.items[0].cause);
    ASSERT_EQ(::lstat((dir / "in/link.pdf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// An undo that could not record itself changes nothing and says why: a history that may only be
// read, or one of a later format.
TEST_F(HistoryTest, AnUndoThatCannotBeRecordedChangesNothing) {
    for (const bool newer : {false, true}) {
        SCOPED_TRACE(newer ? "later format" : "read-only file");
        Files({"a.pdf"});
        host.OnBnClickedExecute();
        const std::int64_t run = recorder.RunId();
        if (newer) {
            history::Store(path, false).db().Exec("PRAGMA user_version=7");
        } else if (!Immutable(path, true)) {
            GTEST_SKIP() << "no immutable attribute here";
        }
        history::Recorder undoRecorder({true, path, 90}, nullptr);
        history::Store store(path, true);
        history::RunInfo info;
        info.program = "test";
        const history::UndoResult result = history::Undo(store, {run}, false, &undoRecorder, info);
        Immutable(path, false);
        EXPECT_FALSE(result.problem.empty());
        EXPECT_TRUE(result.items.empty());
        EXPECT_EQ(ListNames(dir / "A"), Names{"a.pdf"});
        if (newer) {
            EXPECT_NE(result.problem.find("newer version"), std::string::npos) << result.problem;
            history::Store(path, false).db().Exec("PRAGMA user_version=1");
        }
        ::unlink((dir / "A/a.pdf").c_str());
    }
}

// A history of a later format is read, never written: the run sorts all the same, says once
// that it is not recorded, and the history keeps its format and its runs.
TEST_F(HistoryTest, AHistoryOfALaterFormatIsNeverWritten) {
    Files({"a.pdf"});
    host.OnBnClickedExecute();
    history::Store(path, false).db().Exec("PRAGMA user_version=9");
    std::vector<std::string> said;
    history::Recorder later({true, path, 90}, [&](const std::string& w) { said.push_back(w); });
    host.m_pRecorder = &later;
    Files({"b.pdf"});
    host.OnBnClickedExecute();
    EXPECT_EQ(ListNames(dir / "A"), (Names{"a.pdf", "b.pdf"}));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("newer version of dorvalex"), std::string::npos) << said[0];
    history::Store store(path, false);
    EXPECT_EQ(store.Format(), 9);
    EXPECT_EQ(history::Runs(store, 10).size(), 1u);
    EXPECT_EQ(history::Where(store, "a.pdf", 10).size(), 1u);
    const auto unrecorded = history::LastUnrecorded(path);
    ASSERT_TRUE(unrecorded.has_value());
    EXPECT_EQ(unrecorded->source, dir / "in");
}

// A run killed at any step of a replace: its record names where each old version went before it
// went, so undo brings back every old version and every new file, a move as a copy. A copy
// whose old target held the same bytes leaves that name holding them.
TEST_F(HistoryTest, UndoAfterAKillDuringAReplaceRestoresEveryOldVersion) {
    struct Case {
        const char* name;
        bool across;
        BOOL keep;
        TransferStep step;
        int atFile;  // killed at this file's step (1-based, for steps per file)
        bool sameBytes;
    } cases[] = {
        {"move: old version kept, new not placed", false, FALSE, TransferStep::afterKeep, 3, false},
        {"move across: old kept, new not placed", true, FALSE, TransferStep::afterKeep, 3, false},
        {"move across: copies placed, originals waiting", true, FALSE, TransferStep::beforeFlush, 1,
         false},
        {"copy: old kept, new not placed", false, TRUE, TransferStep::afterKeep, 3, false},
        {"copy over the same bytes: second copy written", false, TRUE, TransferStep::afterCopy, 2,
         true},
        {"copy over the same bytes: third copy written", false, TRUE, TransferStep::afterCopy, 3,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        if (c.across && !root.MountTmpfs("in", 8 << 20)) {
            GTEST_SKIP() << "mounting is not allowed here";
        }
        MakeFolder(root / "in");
        MakeFolder(root / "A");
        std::map<std::string, std::string> in, old;
        for (const char* name : {"a.pdf", "b.pdf", "c.pdf", "d.pdf"}) {
            in[name] = std::string("new ") + name;
            old[name] = c.sameBytes ? in[name] : std::string("old ") + name;
            WriteFile(root / (std::string("in/") + name), in[name]);
            WriteFile(root / (std::string("A/") + name), old[name]);
        }
        const std::string history = root / "h.sqlite3";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int seen = 0;
            SetTransferHook([&](TransferStep step, const std::string&) {
                if (step == c.step && ++seen == c.atFile) {
                    ::raise(SIGKILL);
                }
            });
            history::Recorder own({true, history, 90}, nullptr);
            RecordingHost run;
            run.controls.source = root / "in";
            run.controls.keep = c.keep;
            run.AddRule("PDF", root / "A");
            run.m_pRecorder = &own;
            run.OnBnClickedExecute();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the kill point was never reached";
        history::Store store(history, true);
        const auto last = history::LastRun(store, ::getuid());
        ASSERT_TRUE(last.has_value());
        history::Recorder undoRecorder({true, history, 90}, nullptr);
        history::RunInfo info;
        info.program = "test";
        const history::UndoResult result =
            history::Undo(store, {*last}, false, &undoRecorder, info);
        for (const history::UndoItem& item : result.items) {
            EXPECT_TRUE(item.bDone) << item.from << ": " << item.cause;
        }
        std::map<std::string, std::string> inNow, aNow;
        for (const std::string& name : ListNames(root / "in")) {
            inNow[name] = ReadFile(root / ("in/" + name));
        }
        for (const std::string& name : ListNames(root / "A")) {
            aNow[name] = ReadFile(root / ("A/" + name));
        }
        EXPECT_EQ(inNow, in);
        EXPECT_EQ(aNow, old);
    }
}
