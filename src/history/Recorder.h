// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "history/HistoryStore.h"
#include "history/WriterThread.h"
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

// What the history keeps of a file's outcome: the part of its record that undo and `where`
// read, taken when the outcome is heard.
struct OutcomeRow {
    std::int64_t id = 0;
    FileOutcome outcome = FileOutcome::pending;
    ChoiceReason reason = ChoiceReason::asked;
    std::string cause;  // empty: none
    std::string keptAs;
    std::uint64_t bytes = 0;
    FilePath target;  // empty for a file renamed as listed: nothing to look at
    FileIdentity listed;
    bool bRenamed = false;
    std::string replacedKeptAt;
    FileIdentity replaced;
    std::string originalKeptAt;
    FileIdentity placed;  // what the transfer placed, where it read it
    bool bCopyStands = false;
    std::string restored;
};

// Writes one run after another into the history, for the run's host: what is about to happen
// to a batch of files (committed before they change), then what happened and what was placed.
// The writing is done on a thread of its own, so the run moves one batch while the next one's
// intents are written; the run waits only where a file may not change before its intent is in.
// A history that cannot be written makes the recorder quiet for good: `warn` hears why, once,
// on the run's thread, and the runs go on unrecorded.
class Recorder {
public:
    Recorder(Settings settings, std::function<void(const std::string&)> warn);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // A batch's intents on their way into the history.
    struct Ticket {
        std::uint64_t job = 0;         // 0: nothing to wait for
        std::int64_t firstNumber = 0;  // the first file's number in the run
    };

    // A new run; nothing is written until its first batch.
    void Begin(RunInfo info);
    // Hands the files of the next batch (targets chosen) to the writer, with the outcomes
    // heard so far, and returns at once. None of the batch's files may change before Await.
    Ticket Propose(const std::vector<FileRecord>& batch);
    // Waits until the batch's intents are committed (or the history failed), then gives each
    // of its records its row.
    void Await(const Ticket& ticket, std::vector<FileRecord>& batch);
    // Propose and Await at once.
    void Intend(std::vector<FileRecord>& batch) { Await(Propose(batch), batch); }
    // A record whose target changed after its intent, before its transfer is tried again:
    // in the history when this returns.
    void Retarget(const FileRecord& record);
    // A file's outcome; written with the next batch or at End. An undo's file says what it
    // put back from the trash under its source's name (`restored`).
    void Done(const FileRecord& record, const std::string& restored = {});
    // Where something of a record goes in a trash, before it moves: in the history when this
    // returns, so that an undo after a crash finds it.
    void Keeping(const FileRecord& record, bool bOriginal, const std::string& at);
    // A destination folder the run made.
    void FolderCreated(const std::string& folder);
    // Whether this recorder can write the history now: opened, its write lock taken once,
    // nothing written. False (the problem said once, as for a run) where it cannot.
    bool Ready();
    // The run's end, with its counts, all written when this returns. Intents that never came
    // to a transfer are dropped.
    void End(std::size_t nDone, std::size_t nLeft, std::size_t nGone);

    // The id of the run in progress, or of the last one (0: nothing was recorded).
    std::int64_t RunId() const { return m_runId; }
    // Whether runs are written down: the history is on and has not failed.
    bool Recording() const { return m_settings.bOn && !m_bFailed; }
    // Whether the history could not be written: nothing is recorded any more.
    bool Failed() const { return m_bFailed; }
    const std::string& Problem() const { return m_strProblem; }
    const Settings& GetSettings() const { return m_settings; }

private:
    class Writer;
    // What the writer found wrong, once the caller has waited for it: said once, and the
    // recorder falls quiet.
    void TakeProblem();
    // Notes beside the history that the run in progress goes unrecorded (once a run).
    void NoteThisRunUnrecorded();

    Settings m_settings;
    std::function<void(const std::string&)> m_warn;
    std::unique_ptr<Writer> m_writer;  // its state is only touched on its thread
    WriterThread m_thread;             // after the writer: ends before the writer goes
    RunInfo m_info;
    std::string m_cwd;  // relative names are taken from here
    double m_started = 0;
    std::int64_t m_runId = 0;
    bool m_bStarted = false;  // the run's first batch was proposed
    bool m_bFailed = false;
    bool m_bNoted = false;  // this run's going unrecorded is noted
    std::string m_strProblem;
    std::vector<OutcomeRow> m_outcomes;
    std::vector<std::string> m_folders;
    std::int64_t m_nProposed = 0;
    std::size_t m_nOutcomes = 0;  // of the run in progress
};

// The FNV-1a hash of a file's bytes, as 16 hex digits; empty when it cannot be read.
std::string HashOfFile(const std::string& path);
// The user name of the real user id, or the id as digits.
std::string UserName();

}  // namespace history
