#pragma once

#include <string>

// The command line of dorvalex-cli.
struct CliOptions {
    std::string strFolder;
    std::string strRules = "CONFIG.TQ";
    bool bRulesGiven = false;
    bool bCopy = false;
    bool bDryRun = false;
    bool bQuiet = false;
    bool bWatch = false;
    bool bHelp = false;
    bool bVersion = false;
};

// Parses argv; false with `error` set for an unknown option, a missing value or a missing or
// extra folder. "--" ends the options, so a folder may start with "-".
bool ParseCliOptions(int argc, char** argv, CliOptions& options, std::string& error);

extern const char* const kCliUsage;
