// dorvalex-cli: the sort run and the folder watch without a window, for scripts and servers.
#include <unistd.h>
#include <cstdio>

#include "cli/CliOptions.h"
#include "cli/CliSortRun.h"
#include "cli/CliWatch.h"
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
    Progress progress(::isatty(STDERR_FILENO) != 0, options.bQuiet, options.bCopy);
    CliSortRun run(options, progress);
    if (!run.LoadRules()) {
        return 2;
    }
    if (options.bDryRun) {
        return run.DryRun();
    }
    if (options.bWatch) {
        // The input checks once, up front: a watch that could never sort is not started.
        if (!run.InputIsValid()) {
            return 2;
        }
        return WatchAndSort(run, options, progress);
    }
    return run.Run();
}
