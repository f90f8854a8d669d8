// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// What to do when a file's target name is taken.
enum class Conflict { rename, replace, skip };

// The command line of dorvalex-cli.
struct CliOptions {
    std::string strFolder;
    std::string strRules;  // empty: looked up (see FindRulesFile)
    bool bCopy = false;
    bool bDryRun = false;
    bool bQuiet = false;
    bool bVerbose = false;
    bool bWatch = false;
    bool bCheck = false;
    bool bJson = false;
    bool bCreateFolders = true;
    Conflict conflict = Conflict::rename;
    // The history: its file (empty: as the environment says), or none at all.
    std::string strHistory;
    bool bNoHistory = false;
    // What to do with the history instead of sorting.
    enum class HistoryCommand { none, runs, runFiles, where, undo } command = HistoryCommand::none;
    std::string strCommandValue;  // the run of --runs=RUN and --undo=RUN, the name of --where
    std::string strSince;         // --since for --undo
    bool bAll = false;            // --runs and --where: every line
    bool bHelp = false;
    bool bVersion = false;
};

// Parses argv with getopt_long (bundled short options, --opt=value, unique prefixes of long
// options, "--"); false with `error` set for an unknown option, a missing or bad value, or a
// missing or extra folder.
bool ParseCliOptions(int argc, char** argv, CliOptions& options, std::string& error);

extern const char* const kCliUsage;
// --version: name and version, copyright, licence, no warranty (the GNU layout).
extern const char* const kCliVersion;
