// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliOptions.h"

#include <getopt.h>
#include <cstdlib>
#include <cstring>

// Turns the console tool's command line into a CliOptions, or into one message saying why it is
// refused, and holds the help and version texts. ParseCliOptions takes options one by one from
// getopt_long, names each by its long form and lets ApplyOption store it; once the scan is over,
// CheckOperands judges the folder and the combinations. The helpers read getopt's globals optarg,
// optind and optopt directly, so they rely on being called right after getopt_long, and two
// threads must not parse at the same time.
const char* const kCliUsage =
    "Usage: dorvalex-cli [OPTION]... FOLDER\n"
    "       dorvalex-cli --check [--rules=FILE] [--json | --quiet]\n"
    "       dorvalex-cli --runs[=RUN] | --where=NAME [--all] [--json]\n"
    "       dorvalex-cli --undo[=RUN] [--since=TIME] [-n] [--json]\n"
    "\n"
    "Sorts the files that lie directly in FOLDER into the rules' destination folders\n"
    "by extension, as the DORVALEX window does, and deletes each original once it is\n"
    "in place.\n"
    "\n"
    "  -n, --dry-run            show what a run would do, and touch nothing\n"
    "      --copy               keep the originals: copy instead of move\n"
    "      --rules=FILE         the rules file, only read (default: CONFIG.TQ in the\n"
    "                           current folder, else\n"
    "                           $XDG_CONFIG_HOME/dorvalex/CONFIG.TQ)\n"
    "      --on-conflict=WHAT   when the target name is taken: rename (the\n"
    "                           default: a file with the same bytes is sorted\n"
    "                           already, another keeps its name and the new one\n"
    "                           becomes 'name (1).ext'), replace (the old file\n"
    "                           goes to the trash), or skip\n"
    "      --no-create-folders  leave files whose destination folder is missing\n"
    "      --watch              sort now, then again whenever files are created,\n"
    "                           deleted or renamed in the folder tree, until\n"
    "                           SIGINT or SIGTERM\n"
    "      --check              show what a run does with each line of the rules\n"
    "                           file, warn about likely mistakes, sort nothing\n"
    "      --json               one JSON object per line on stdout: each file (or\n"
    "                           each line of the rules file, or each run) and a\n"
    "                           summary\n"
    "\n"
    "Every run is recorded in the history ($XDG_STATE_HOME/dorvalex/history.sqlite3;\n"
    "DORVALEX_HISTORY=FILE moves it, DORVALEX_HISTORY=off turns it off, runs older\n"
    "than DORVALEX_HISTORY_DAYS days, 90 by default, are dropped):\n"
    "      --history=FILE       record in, and read, FILE\n"
    "      --no-history         record nothing\n"
    "      --runs               list the recorded runs, newest first\n"
    "      --runs=RUN           list what run RUN did with each file\n"
    "      --where=NAME         where the files named NAME (or matching the glob\n"
    "                           NAME) went, newest first\n"
    "      --all                with --runs or --where: every line, not only the\n"
    "                           newest 50 runs or 1000 files\n"
    "      --undo[=RUN]         put back what run RUN (default: your last run that\n"
    "                           changed files, not wholly undone) moved, delete its\n"
    "                           unchanged copies, bring back from the trash what it\n"
    "                           put there; the undo of an undo is a redo; with -n\n"
    "                           only show what would happen\n"
    "      --since=TIME         with --undo: every sorting run of yours since TIME\n"
    "                           ('YYYY-MM-DD HH:MM[:SS]' local time, or @SECONDS)\n"
    "  -v, --verbose            a line per file also on a terminal\n"
    "  -q, --quiet              no progress, no per-file lines, no summary: errors\n"
    "                           only\n"
    "  -h, --help               show this help and exit\n"
    "  -V, --version            show the version and exit\n"
    "\n"
    "File names in text output are quoted as 'ls' quotes them; --json gives them\n"
    "whole.\n"
    "\n"
    "Exit status: 0 every matching file was transferred, 1 some were left (failed, in\n"
    "use, or skipped by a conflict) or --check warned, 2 bad input (no such folder,\n"
    "no rules file, an unreadable rules file or one without rules, a bad option).\n"
    "--undo exits 1 when a file stays (changed since the run, or its old name taken),\n"
    "2 when there is no such run or the undo could not be recorded (then nothing\n"
    "changed). --where exits 1 when no file of that name is recorded.\n";

// DORVALEX_VERSION is joined to its neighbours by the compiler, so it must be a string literal.
const char* const kCliVersion =
    "dorvalex-cli (DORVALEX) " DORVALEX_VERSION
    "\n"
    "Copyright (C) 2026 The DORVALEX developers.\n"
    "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

namespace {

// Values for options that have no short letter. They start at 256, above every character code, so
// none can be mistaken for a letter such as 'n' or for the ':' and '?' that getopt_long returns on
// errors.
enum LongOnly {
    kCopy = 256,
    kRules,
    kOnConflict,
    kNoCreateFolders,
    kWatch,
    kCheck,
    kJson,
    kHistory,
    kNoHistory,
    kRuns,
    kWhere,
    kUndo,
    kSince,
    kAll,
};

// The null third field makes getopt_long return the fourth one, so a long option and its short
// letter arrive as the same value: --dry-run and -n both give 'n'. An optional_argument is taken
// only when joined with "=": in "--runs 5" the 5 is an operand, not a run. The row of zeros ends
// the table for getopt_long and must stay last.
const option kOptions[] = {
    {"dry-run", no_argument, nullptr, 'n'},
    {"copy", no_argument, nullptr, kCopy},
    {"rules", required_argument, nullptr, kRules},
    {"on-conflict", required_argument, nullptr, kOnConflict},
    {"no-create-folders", no_argument, nullptr, kNoCreateFolders},
    {"watch", no_argument, nullptr, kWatch},
    {"check", no_argument, nullptr, kCheck},
    {"json", no_argument, nullptr, kJson},
    {"history", required_argument, nullptr, kHistory},
    {"no-history", no_argument, nullptr, kNoHistory},
    {"runs", optional_argument, nullptr, kRuns},
    {"where", required_argument, nullptr, kWhere},
    {"undo", optional_argument, nullptr, kUndo},
    {"since", required_argument, nullptr, kSince},
    {"all", no_argument, nullptr, kAll},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The name of the option getopt_long just returned, as the user would recognise it.
std::string OptionName(int c, int longIndex) {
    // A matched long option is named from its row, so an abbreviation such as --dry is reported in
    // full as --dry-run.
    if (longIndex >= 0) {
        return std::string("--") + kOptions[longIndex].name;
    }
    // A short option leaves the index at -1, so its long form is found by value: 'q' gives
    // --quiet. CheckTakes depends on this, as it compares long names only. The null test keeps the
    // closing row out of the search.
    for (const option& o : kOptions) {
        if (o.name != nullptr && o.val == c) {
            return std::string("--") + o.name;
        }
    }
    return std::string("-") + static_cast<char>(c);
}

// The value must match exactly: "Skip" or "ren" is refused, though long option names may be
// shortened. When the option is repeated, the last value wins, and a refused value leaves the
// earlier setting as it was.
bool SetConflict(const char* value, CliOptions& options, std::string& error) {
    if (std::strcmp(value, "rename") == 0) {
        options.conflict = Conflict::rename;
    } else if (std::strcmp(value, "replace") == 0) {
        options.conflict = Conflict::replace;
    } else if (std::strcmp(value, "skip") == 0) {
        options.conflict = Conflict::skip;
    } else {
        error = "--on-conflict takes rename, replace or skip, not '" + std::string(value) + "'";
        return false;
    }
    return true;
}

// --runs, --where, --undo: one of them, once.
bool SetCommand(int c, CliOptions& options, std::string& error) {
    using Command = CliOptions::HistoryCommand;
    // The command starts as none, so a second one is noticed whichever it is, even the same option
    // given twice.
    if (options.command != Command::none) {
        error = "one of --runs, --where and --undo at a time";
        return false;
    }
    // The form of --runs decides between two commands: bare, it lists the runs, and with a value
    // it lists the files of that run. --undo stays one command either way, and an empty
    // strCommandValue later tells that no run was named.
    options.command = c == kWhere  ? Command::where
                      : c == kUndo ? Command::undo
                      : optarg     ? Command::runFiles
                                   : Command::runs;
    options.strCommandValue = optarg != nullptr ? optarg : "";
    if (c != kWhere && optarg != nullptr) {
        char* end = nullptr;
        // The whole value has to be a positive number. "12x" stops at the x and is refused, "abc"
        // stops at its first letter, and "0" and "-3" fail the range test. The name given to
        // --where is not checked here, since it may be any text.
        const long long run = std::strtoll(optarg, &end, 10);
        if (*end != '\0' || run <= 0) {
            error = "a run is a number as --runs shows it, not '" + std::string(optarg) + "'";
            return false;
        }
    }
    return true;
}

// Sets what option `c` (a known one) asks for.
bool ApplyOption(int c, CliOptions& options, std::string& error) {
    // A new option needs a value or letter, a row in kOptions and a case here; without the case it
    // would be accepted and do nothing. Repeated options simply set their field again, except for
    // the three history commands, which SetCommand allows once.
    switch (c) {
        case 'n':
            options.bDryRun = true;
            break;
        case kCopy:
            options.bCopy = true;
            break;
        case kRules:
            // optarg cannot be null here because the table marks --rules as required_argument.
            // Changing that row to optional would assign a null pointer to a std::string; the same
            // holds for --history and --since.
            options.strRules = optarg;
            break;
        case kOnConflict:
            return SetConflict(optarg, options, error);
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
        case kHistory:
            options.strHistory = optarg;
            break;
        case kNoHistory:
            options.bNoHistory = true;
            break;
        case kRuns:
        case kWhere:
        case kUndo:
            return SetCommand(c, options, error);
        case kSince:
            options.strSince = optarg;
            break;
        case kAll:
            options.bAll = true;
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
        default:
            break;
    }
    return true;
}

// The message for what getopt_long refused: a missing value (':') or an unknown option.
std::string RefusedOption(int c, char** argv) {
    std::string arg = argv[optind - 1];
    if (c == ':') {
        if (arg.rfind("--", 0) != 0) {
            arg = std::string("-") + static_cast<char>(optopt);
        }
        return "option '" + arg + "' needs a value";
    }
    // Drops a value, so that "--copy=yes" is reported as '--copy'.
    arg = arg.substr(0, arg.find('='));
    if (arg.rfind("--", 0) != 0) {
        return std::string("unknown option '-") + static_cast<char>(optopt) + "'";
    }
    // For a long option, getopt_long puts the option's value in optopt when it knows the option
    // but was given a value it does not take, and 0 when the name is unknown or fits several
    // options.
    if (optopt != 0) {
        return "option '" + arg + "' takes no value";
    }
    return "unknown or ambiguous option '" + arg + "'";
}

// --check reads the rules file only: of the other options it takes --json and --quiet.
bool CheckTakes(const std::string& name) {
    // The names come from OptionName, so -q passes as --quiet.
    return name == "--check" || name == "--rules" || name == "--json" || name == "--quiet";
}

// The history's commands read no rules and sort no folder.
bool CheckHistoryCommand(int operands, const CliOptions& options, std::string& error) {
    using Command = CliOptions::HistoryCommand;
    // The first rule broken supplies the message, and only a command line that breaks none reaches
    // the final else.
    if (operands > 0) {
        error = "--runs, --where and --undo take no folder";
    } else if (options.bCheck || options.bWatch || options.bCopy) {
        error = "--runs, --where and --undo do not go with --check, --watch or --copy";
    } else if (options.bNoHistory) {
        error = "--no-history leaves no history to read";
    } else if (options.bDryRun && options.command != Command::undo) {
        error = "--dry-run goes with --undo only";
    } else if (!options.strSince.empty() &&
               (options.command != Command::undo || !options.strCommandValue.empty())) {
        // --undo=RUN names one run while --since picks them by time, so the two together would ask
        // for different things.
        error = "--since goes with --undo without a run";
    } else if (options.bAll && options.command != Command::runs &&
               options.command != Command::where) {
        // "--runs=7 --all" is refused too, because --runs with a value has become the command
        // runFiles.
        error = "--all goes with --runs or --where";
    } else {
        return true;
    }
    return false;
}

bool CheckOperands(int argc, char** argv, CliOptions& options, std::string& error) {
    // After the scan optind stands at the first operand: for "dorvalex-cli -n DIR" argc is 3 and
    // optind 2, which leaves one operand.
    const int operands = argc - optind;
    if (options.command != CliOptions::HistoryCommand::none) {
        return CheckHistoryCommand(operands, options, error);
    }
    // No history command was given from here on, so --since and --all would have nothing to act
    // on. They are refused rather than ignored.
    if (!options.strSince.empty()) {
        error = "--since goes with --undo";
        return false;
    }
    if (options.bAll) {
        error = "--all goes with --runs or --where";
        return false;
    }
    if (options.bCheck) {
        if (operands > 0) {
            error = "--check takes no folder";
            return false;
        }
        // The pair is refused only for --check; a sorting run gets past this function with both
        // set.
        if (options.bJson && options.bQuiet) {
            error = "--json does not go with --quiet";
            return false;
        }
        return true;
    }
    if (operands < 1) {
        error = "no folder to sort";
        return false;
    }
    if (operands > 1) {
        // Options end at the first operand, so "DIR -n" counts as two operands and the message
        // names '-n'.
        error = "one folder only, not '" + std::string(argv[optind + 1]) + "' too";
        return false;
    }
    options.strFolder = argv[optind];
    // The scan in ParseCliOptions looks for empty values of options only, so an empty operand has
    // to be caught here.
    if (options.strFolder.empty()) {
        error = "the folder to sort is an empty name";
        return false;
    }
    if (options.bWatch && options.bDryRun) {
        error = "--dry-run does not go with --watch";
        return false;
    }
    return true;
}

}  // namespace

bool ParseCliOptions(int argc, char** argv, CliOptions& options, std::string& error) {
    // Silences getopt_long's own output on stderr; the caller gets the reason in `error` instead.
    opterr = 0;               // the messages are ours
    optind = 0;               // a fresh scan, also when called again
    std::string notForCheck;  // the first option given that --check cannot use
    for (;;) {
        // Reset on every turn, because getopt_long writes the index only for long options. A
        // leftover index would give the next short option the name of the long one before it.
        int longIndex = -1;
        // "+": options end at the first operand, as POSIX asks.
        const int c = ::getopt_long(argc, argv, "+:nvqhV", kOptions, &longIndex);
        if (c == -1) {
            break;
        }
        // The colon after the "+" in the option string makes a missing value come back as ':'
        // instead of '?', which lets RefusedOption tell the two apart.
        if (c == ':' || c == '?') {
            error = RefusedOption(c, argv);
            return false;
        }
        const std::string name = OptionName(c, longIndex);
        // An empty value is a script's unset variable, never a choice.
        if (optarg != nullptr && optarg[0] == '\0') {
            error = "option '" + name + "' needs a value, not an empty one";
            return false;
        }
        if (!ApplyOption(c, options, error)) {
            return false;
        }
        // Only remembered at this point, since --check may still follow: "--copy --check" and
        // "--check --copy" are refused alike.
        if (notForCheck.empty() && !CheckTakes(name)) {
            notForCheck = name;
        }
    }
    // Help and version need no folder and skip the checks on combinations. They do not excuse a
    // bad option, though: "--help --bogus" has already failed in the loop.
    if (options.bHelp || options.bVersion) {
        return true;
    }
    if (options.bCheck && !notForCheck.empty()) {
        error = "--check does not go with " + notForCheck;
        return false;
    }
    return CheckOperands(argc, argv, options, error);
}
