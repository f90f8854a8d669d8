// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliOptions.h"

#include <getopt.h>
#include <cstring>

const char* const kCliUsage =
    "Usage: dorvalex-cli [OPTION]... FOLDER\n"
    "       dorvalex-cli --check [--rules FILE]\n"
    "\n"
    "Sorts the files that lie directly in FOLDER into the rules' destination folders by\n"
    "extension, as the DORVALEX window does, and deletes each original once it is in place.\n"
    "\n"
    "  -n, --dry-run            show what a run would do, and touch nothing\n"
    "      --copy               keep the originals: copy instead of move\n"
    "      --rules=FILE         the rules file (default: CONFIG.TQ in the current folder,\n"
    "                           else $XDG_CONFIG_HOME/dorvalex/CONFIG.TQ); only read\n"
    "      --on-conflict=WHAT   when the target name is taken: rename (default: a file with\n"
    "                           the same bytes is already sorted, another one keeps its name\n"
    "                           and the new file becomes 'name (1).ext'), replace, or skip\n"
    "      --no-create-folders  leave files whose destination folder is missing\n"
    "      --watch              sort now, then again whenever files are created, deleted or\n"
    "                           renamed in the folder tree, until SIGINT or SIGTERM\n"
    "      --check              show each rule as a run understands it, warn about likely\n"
    "                           mistakes, and sort nothing\n"
    "      --json               one JSON object per line on stdout, for each file and a summary\n"
    "  -v, --verbose            a line per file also on a terminal\n"
    "  -q, --quiet              no progress, no per-file lines, no summary; errors only\n"
    "  -h, --help               show this help and exit\n"
    "  -V, --version            show the version and exit\n"
    "\n"
    "Exit status: 0 every matching file was transferred, 1 some were left (failed, in use,\n"
    "or skipped by a conflict) or --check warned, 2 bad input (no such folder, no rules file,\n"
    "an unreadable rules file, an unknown option).\n";

namespace {

enum LongOnly {
    kCopy = 256,
    kRules,
    kOnConflict,
    kNoCreateFolders,
    kWatch,
    kCheck,
    kJson,
};

const option kOptions[] = {
    {"dry-run", no_argument, nullptr, 'n'},
    {"copy", no_argument, nullptr, kCopy},
    {"rules", required_argument, nullptr, kRules},
    {"on-conflict", required_argument, nullptr, kOnConflict},
    {"no-create-folders", no_argument, nullptr, kNoCreateFolders},
    {"watch", no_argument, nullptr, kWatch},
    {"check", no_argument, nullptr, kCheck},
    {"json", no_argument, nullptr, kJson},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

bool ParseCliOptions(int argc, char** argv, CliOptions& options, std::string& error) {
    opterr = 0;  // the messages are ours
    optind = 0;  // a fresh scan, also when called again
    for (;;) {
        int longIndex = -1;
        // "+": options end at the first operand, as POSIX asks.
        const int c = ::getopt_long(argc, argv, "+:nvqhV", kOptions, &longIndex);
        if (c == -1) {
            break;
        }
        switch (c) {
            case 'n':
                options.bDryRun = true;
                break;
            case kCopy:
                options.bCopy = true;
                break;
            case kRules:
                options.strRules = optarg;
                break;
            case kOnConflict:
                if (std::strcmp(optarg, "rename") == 0) {
                    options.conflict = Conflict::rename;
                } else if (std::strcmp(optarg, "replace") == 0) {
                    options.conflict = Conflict::replace;
                } else if (std::strcmp(optarg, "skip") == 0) {
                    options.conflict = Conflict::skip;
                } else {
                    error = "--on-conflict takes rename, replace or skip, not '" +
                            std::string(optarg) + "'";
                    return false;
                }
                break;
            case kNoCreateFolders:
                options.bCreateFolders = false;
                break;
            case kWatch:
                options.bWatch = true;
                break;
            case kCheck:
                options.bCheck = true;
                break;
            case kJson:
                options.bJson = true;
                break;
            case 'v':
                options.bVerbose = true;
                break;
            case 'q':
                options.bQuiet = true;
                break;
            case 'h':
                options.bHelp = true;
                break;
            case 'V':
                options.bVersion = true;
                break;
            case ':': {
                std::string name = argv[optind - 1];
                if (name.rfind("--", 0) != 0) {
                    name = std::string("-") + static_cast<char>(optopt);
                }
                error = "option '" + name + "' needs a value";
                return false;
            }
            default: {
                std::string arg = argv[optind - 1];
                arg = arg.substr(0, arg.find('='));
                if (arg.rfind("--", 0) != 0) {
                    error = std::string("unknown option '-") + static_cast<char>(optopt) + "'";
                } else if (optopt != 0) {
                    error = "option '" + arg + "' takes no value";
                } else {
                    error = "unknown or ambiguous option '" + arg + "'";
                }
                return false;
            }
        }
    }
    if (options.bHelp || options.bVersion) {
        return true;
    }
    const int operands = argc - optind;
    if (options.bCheck) {
        if (operands > 0) {
            error = "--check takes no folder";
            return false;
        }
        return true;
    }
    if (operands < 1) {
        error = "no folder to sort";
        return false;
    }
    if (operands > 1) {
        error = "one folder only, not '" + std::string(argv[optind + 1]) + "' too";
        return false;
    }
    options.strFolder = argv[optind];
    if (options.bWatch && options.bDryRun) {
        error = "--dry-run does not go with --watch";
        return false;
    }
    return true;
}
