// SPDX-License-Identifier: GPL-3.0-or-later
// dorvalex-cli: the sort run and the folder watch without a window, for scripts and servers.
#include <unistd.h>
#include <cstdio>

#include "cli/CliOptions.h"
#include "cli/CliSortRun.h"
#include "cli/CliWatch.h"
#include "cli/RulesCheck.h"
#include "cli/RulesLookup.h"
#include "kit/MultiByte.h"

int main(int argc, char** argv) {
    mb::InitLocale();
    CliOptions options;
    std::string error;
    if (!ParseCliOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "dorvalex-cli: %s\nTry 'dorvalex-cli --help'.\n", error.c_str());
        return 2;
    }
    if (options.bHelp) {
        std::fputs(kCliUsage, stdout);
        return 0;
    }
    if (options.bVersion) {
        std::puts("dorvalex-cli " DORVALEX_VERSION);
        return 0;
    }
    std::vector<std::string> looked;
    const std::string rules = FindRulesFile(options.strRules, looked);
    if (rules.empty()) {
        std::string places;
        for (const std::string& place : looked) {
            places += "\n  " + place;
        }
        std::fprintf(stderr, "dorvalex-cli: no rules file; looked for:%s\n", places.c_str());
        return 2;
    }
    if (options.bCheck) {
        const int warnings = CheckRulesFile(rules, stdout, stderr);
        return warnings < 0 ? 2 : warnings > 0 ? 1 : 0;
    }
    Progress progress({::isatty(STDERR_FILENO) != 0, options.bQuiet, options.bVerbose,
                       options.bJson, options.bCopy});
    CliSortRun run(options, progress);
    if (!run.LoadRules(rules) || !run.FolderIsUsable()) {
        return 2;
    }
    if (options.bDryRun) {
        return run.DryRun();
    }
    if (options.bWatch) {
        return WatchAndSort(run, options, progress);
    }
    return run.Sort();
}
