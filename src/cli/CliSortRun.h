// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <map>
#include <set>
#include <string>

#include "cli/CliOptions.h"
#include "cli/ConflictPolicy.h"
#include "cli/Progress.h"
#include "core/SortRun.h"
#include "watch/ReturningFiles.h"

// The sort run without a window: the folder and the keep flag come from the command line, each
// file's outcome becomes a record, and a taken target name is handled as --on-conflict says.
class CliSortRun : public CSortRunHost {
public:
    CliSortRun(const CliOptions& options, Progress& progress);

    // Reads the rules file; false (message given) when it cannot be read.
    bool LoadRules(const std::string& strRulesFile);
    // Whether the folder can be sorted; false (message given) when it is missing, not a
    // folder or unreadable.
    bool FolderIsUsable();
    // One run. Returns the exit status: 0, 1 (a file was left) or 2 (bad input).
    int Sort();
    // Shows what a run would do, touching nothing: the run itself, deciding each file by the
    // same functions in the same order, with nothing changed. Returns the exit status: 1 when
    // a file would be left.
    int DryRun();

    const std::string& RulesFile() const { return m_strRulesFile; }

    // Set from another context (a signal): the run ends after the file in hand.
    const std::atomic<bool>* m_pStop = nullptr;
    // A watch's record of the files it moved, to notice those that come back.
    CReturningFiles* m_pReturningFiles = nullptr;

    void OnFileDone(const FileRecord& record) override;
    void ChooseTarget(FileRecord& record) override;
    bool ResolveTakenTarget(FileRecord& record) override;
    void PrepareDestination(const CString& strDestination) override;
    // A signal, or stdout refusing the records (nobody would learn what moved).
    bool ShouldStop() override {
        return (m_pStop != nullptr && m_pStop->load()) || m_progress.WriteError() != 0;
    }

private:
    int InputErrorStatus();
    // A dry run's record: what the run would have said of the file.
    static void DryRunRecord(const FileRecord& record, Progress::Record& r);
    // The command line's folder and keep flag into the run's members, afresh for every run.
    void ReadOptions();
    // Says once per run that a target's file system kept no modes or times.
    void NoteModesUnkept();

    const CliOptions& m_options;
    Progress& m_progress;
    std::string m_strRulesFile;
};
