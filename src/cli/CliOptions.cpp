#include "cli/CliOptions.h"

#include <cstring>

const char* const kCliUsage =
    "Usage: dorvalex-cli [--rules FILE] [--copy] [--dry-run] [--quiet] FOLDER\n"
    "       dorvalex-cli --watch [--rules FILE] [--copy] FOLDER\n"
    "\n"
    "Sorts the files that lie directly in FOLDER into the rules' destination folders by\n"
    "extension, as the DORVALEX window does, and deletes each original once its copy\n"
    "succeeded.\n"
    "\n"
    "  --rules FILE  the rules file (default: CONFIG.TQ in the current folder); only read\n"
    "  --copy        keep the originals: copy instead of move\n"
    "  --dry-run     list what a run would copy or move, and touch nothing\n"
    "  --quiet       no progress and no summary; errors are still reported\n"
    "  --watch       sort again whenever files are created, deleted or renamed in the folder\n"
    "                tree, until SIGINT or SIGTERM\n"
    "  --help        show this help\n"
    "  --version     show the version\n"
    "\n"
    "Exit status: 0 every matching file transferred, 1 a copy failed, 2 bad input.\n";

bool ParseCliOptions(int argc, char** argv, CliOptions& options, std::string& error) {
    bool optionsEnded = false;
    int folders = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                optionsEnded = true;
            } else if (arg == "--rules" || arg.rfind("--rules=", 0) == 0) {
                if (arg == "--rules") {
                    if (i + 1 >= argc) {
                        error = "option '--rules' needs a file";
                        return false;
                    }
                    options.strRules = argv[++i];
                } else {
                    options.strRules = arg.substr(std::strlen("--rules="));
                }
                options.bRulesGiven = true;
            } else if (arg == "--copy") {
                options.bCopy = true;
            } else if (arg == "--dry-run" || arg == "-n") {
                options.bDryRun = true;
            } else if (arg == "--quiet" || arg == "-q") {
                options.bQuiet = true;
            } else if (arg == "--watch") {
                options.bWatch = true;
            } else if (arg == "--help" || arg == "-h") {
                options.bHelp = true;
            } else if (arg == "--version") {
                options.bVersion = true;
            } else {
                error = "unknown option '" + arg + "'";
                return false;
            }
            continue;
        }
        options.strFolder = arg;
        ++folders;
    }
    if (options.bHelp || options.bVersion) {
        return true;
    }
    if (folders > 1) {
        error = "one folder only";
        return false;
    }
    if (options.bWatch && options.bDryRun) {
        error = "--dry-run does not go with --watch";
        return false;
    }
    return true;
}
