// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// What a program run by a test said and returned.
struct Result {
    int status = -1;
    std::string out, err;
};

// In a forked child: becomes `program` with `args`, run in `cwd` without a display.
[[noreturn]] void ExecIn(const std::string& cwd, const char* program,
                         std::vector<std::string> args);

// Runs `program` in `cwd` with `args`, without a display; stdout and stderr are pipes.
Result RunProgram(const char* program, const std::string& cwd, std::vector<std::string> args);

// The command-line tool of this build.
Result RunCli(const std::string& cwd, std::vector<std::string> args);

// Runs `command` with sh, stderr joined to stdout (in `out`); its exit status, -1 if killed.
int Shell(const std::string& command, std::string* out = nullptr);

std::string Base64Decode(const std::string& text);
