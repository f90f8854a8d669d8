// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "history/HistoryStore.h"
#include "kit/files/FileDescriptor.h"
#include "kit/transfer/FileRecord.h"

namespace history {

// What a run is, as the history shows it.
struct RunInfo {
    std::string program;  // "dorvalex", "dorvalex-cli"
    std::string mode;     // "window", "batch", "watch", "tool", "undo"
    std::string action;   // "move", "copy"
    std::string source;   // the source folder
    std::string rules;    // the rules file, if any
    std::string undoes;   // for an undo: the runs it undoes, "12,11"
};

// Writes one run after another into the history, for the run's host: what is about to happen
// to a batch of files (committed before they change), then what happened and what was placed.
// A history that cannot be written makes the recorder quiet for good: `warn` hears why, once,
// and the runs go on unrecorded.
class Recorder {
public:
    Recorder(Settings settings, std::function<void(const std::string&)> warn);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // A new run; nothing is written until its first batch.
    void Begin(RunInfo info);
    // The files of the next batch, targets chosen: each gets its row, and the outcomes heard
    // so far go in the same transaction.
    void Intend(std::vector<FileRecord>& batch);
    // A record whose target changed after Intend, before its transfer is tried again.
    void Retarget(const FileRecord& record);
    // A file's outcome; written with the next batch or at End.
    void Done(const FileRecord& record);
    // A destination folder the run made.
    void FolderCreated(const std::string& folder);
    // The run's end, with its counts. Intents that never came to a transfer are dropped.
    void End(std::size_t nDone, std::size_t nLeft, std::size_t nGone);

    // The id of the run in progress, or of the last one (0: nothing was recorded).
    std::int64_t RunId() const { return m_runId; }
    // Whether the history could not be written: nothing is recorded any more.
    bool Failed() const { return m_bFailed; }
    const std::string& Problem() const { return m_strProblem; }
    const Settings& GetSettings() const { return m_settings; }

private:
    struct Statements;
    // Opens the store and writes the run's row, once, at its first batch.
    void Start();
    void WriteOutcomes();
    void WriteFolders();
    // The identity of what the run placed at a record's target.
    bool Placed(const FileRecord& record, FileIdentity& placed);
    void Fail(const std::string& problem);
    template <class Body>
    void Guard(Body&& body);

    Settings m_settings;
    std::function<void(const std::string&)> m_warn;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<Statements> m_stmts;
    RunInfo m_info;
    std::string m_cwd;  // relative names are taken from here
    double m_started = 0;
    std::int64_t m_runId = 0;
    bool m_bStarted = false;
    bool m_bPruned = false;
    bool m_bFailed = false;
    std::string m_strProblem;
    std::vector<FileRecord> m_outcomes;
    std::size_t m_nIntended = 0, m_nOutcomes = 0;  // of the run in progress
    std::vector<std::string> m_folders;
    std::string m_strTargetFolder;
    FileDescriptor m_targetFolder;
    dev_t m_targetDevice = 0;
};

// The FNV-1a hash of a file's bytes, as 16 hex digits; empty when it cannot be read.
std::string HashOfFile(const std::string& path);
// The user name of the real user id, or the id as digits.
std::string UserName();

}  // namespace history
