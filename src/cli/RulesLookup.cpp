// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/RulesLookup.h"

#include <sys/stat.h>
#include <cstdlib>

// Lists the candidate paths in order of preference, then returns the first that stat can find. A
// relative or empty XDG_CONFIG_HOME is passed over in favour of HOME; with neither usable, only
// the current folder is tried. `looked` keeps later candidates even after an earlier match.
std::string FindRulesFile(const std::string& given, std::vector<std::string>& looked) {
    looked.clear();
    if (!given.empty()) {
        looked.push_back(given);
        return given;  // named by the user: its own errors are reported when it is read
    }
    looked.push_back("CONFIG.TQ");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (config != nullptr && config[0] == '/') {
        looked.push_back(std::string(config) + "/dorvalex/CONFIG.TQ");
    } else if (home != nullptr && home[0] != '\0') {
        looked.push_back(std::string(home) + "/.config/dorvalex/CONFIG.TQ");
    }
    for (const std::string& path : looked) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            return path;
        }
    }
    return std::string();
}
