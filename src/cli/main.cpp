// SPDX-License-Identifier: GPL-3.0-or-later
// dorvalex-cli: the sort run and the folder watch without a window, for scripts and servers.
#include <unistd.h>
#include <csignal>
#include <cstdio>

#include "cli/CliOptions.h"
#include "cli/CliSortRun.h"
#include "cli/CliWatch.h"
#include "cli/HistoryCommands.h"
#include "cli/NameQuoting.h"
#include "cli/RulesCheck.h"
#include "cli/RulesLookup.h"
#include "cli/StopOnSignals.h"
#include "kit/text/MultiByte.h"

namespace {

std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') {
        return path;
    }
    char cwd[4096];
    return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + path : path;
}

// A one-shot run that SIGINT, SIGTERM and SIGHUP end after the file in hand, with its batch
// flushed, checked and completed, so that no file stands in two places. Exit status: 128 plus
// the signal's number when one came; 3 when stdout refused the records; else the run's.
int RunUntilInterrupted(CliSortRun& run, Progress& progress) {
    StopOnSignals signals;
    run.m_pStop = &signals.Flag();
    const int status = run.Sort();
    if (const int signal = signals.Finish()) {
        return 128 + signal;
    }
    return status != 2 && progress.WriteError() != 0 ? 3 : status;
}

}  // namespace

int main(int argc, char** argv) {
    mb::InitLocale();
    // A closed stdout is a write error to report, not a death in the middle of a batch.
    ::signal(SIGPIPE, SIG_IGN);
    CliOptions options;
    std::string error;
    if (!ParseCliOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "dorvalex-cli: %s\nTry 'dorvalex-cli --help'.\n",
                     PrintableText(error).c_str());
        return 2;
    }
    if (options.bHelp) {
        std::fputs(kCliUsage, stdout);
        return 0;
    }
    if (options.bVersion) {
        std::fputs(kCliVersion, stdout);
        return 0;
    }
    if (options.command != CliOptions::HistoryCommand::none) {
        return RunHistoryCommand(options);
    }
    std::vector<std::string> looked;
    const std::string rules = FindRulesFile(options.strRules, looked);
    if (rules.empty()) {
        std::string places;
        for (const std::string& place : looked) {
            places += "\n  " + QuoteName(place);
        }
        std::fprintf(stderr, "dorvalex-cli: no rules file; looked for:%s\n", places.c_str());
        return 2;
    }
    if (options.bCheck) {
        return CheckRulesFile(rules, options.bJson, options.bQuiet, stdout, stderr);
    }
    Progress progress({::isatty(STDERR_FILENO) != 0, options.bQuiet, options.bVerbose,
                       options.bJson, options.bCopy});
    CliSortRun run(options, progress);
    if (!run.LoadRules(rules) || !run.FolderIsUsable()) {
        return 2;
    }
    // A history that cannot be written is said once; sorting goes on without it.
    history::Recorder recorder(CliHistorySettings(options), [&](const std::string& problem) {
        progress.Error("the history cannot be written, runs are not recorded: " + problem);
    });
    if (!options.bDryRun) {
        run.m_pRecorder = &recorder;
        run.m_historyRun.program = "dorvalex-cli";
        run.m_historyRun.mode = options.bWatch ? "watch" : "tool";
        run.m_historyRun.rules = AbsolutePath(rules);
    }
    if (options.bDryRun) {
        const int status = run.DryRun();
        return status != 2 && progress.WriteError() != 0 ? 3 : status;
    }
    if (options.bWatch) {
        return WatchAndSort(run, options, progress);
    }
    return RunUntilInterrupted(run, progress);
}
