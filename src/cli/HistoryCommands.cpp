// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/HistoryCommands.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "cli/NameQuoting.h"
#include "history/Queries.h"
#include "history/Undo.h"

namespace {

using history::FileRow;
using history::RunRow;

std::string LocalTime(double seconds) {
    if (seconds <= 0) {
        return "-";
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

void PrintJson(const nlohmann::json& object) {
    std::printf("%s\n",
                object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

// A name for JSON, with its exact bytes beside it when it is not UTF-8.
void PutName(nlohmann::json& object, const char* key, const std::string& name) {
    std::string bytes;
    object[key] = JsonName(name, bytes);
    if (!bytes.empty()) {
        object[std::string(key) + "_bytes"] = bytes;
    }
}

nlohmann::json RunJson(const RunRow& r) {
    nlohmann::json o;
    o["run"] = r.id;
    o["started"] = LocalTime(r.started);
    o["ended"] = r.ended > 0 ? nlohmann::json(LocalTime(r.ended)) : nlohmann::json();
    o["program"] = r.program;
    o["mode"] = r.mode;
    o["action"] = r.action;
    o["user"] = r.user;
    PutName(o, "source", r.source);
    o["rules"] = r.rules.empty() ? nlohmann::json() : nlohmann::json(r.rules);
    o["rules_hash"] = r.rulesHash.empty() ? nlohmann::json() : nlohmann::json(r.rulesHash);
    o["transferred"] = r.nDone;
    o["left"] = r.nLeft;
    o["gone"] = r.nGone;
    o["undoes"] = r.undoes.empty() ? nlohmann::json() : nlohmann::json(r.undoes);
    o["undone_by"] = r.undoneBy > 0 ? nlohmann::json(r.undoneBy) : nlohmann::json();
    return o;
}

nlohmann::json FileJson(const FileRow& f) {
    nlohmann::json o;
    o["run"] = f.run;
    o["time"] = LocalTime(f.runStarted);
    o["action"] = f.bCopy ? "copy" : "move";
    PutName(o, "source", f.source);
    PutName(o, "target", f.target);
    o["result"] = history::RowOutcomeName(f.outcome);
    o["cause"] = f.cause.empty() ? nlohmann::json() : nlohmann::json(f.cause);
    o["replaced_kept_at"] =
        f.replacedKeptAt.empty() ? nlohmann::json() : nlohmann::json(f.replacedKeptAt);
    o["undone"] = f.bUndone;
    return o;
}

std::string FileLine(const FileRow& f) {
    std::string line = std::string(history::RowOutcomeName(f.outcome)) + " " + QuoteName(f.source) +
                       " -> " + QuoteName(f.target);
    if (!f.cause.empty()) {
        line += " (" + f.cause + ")";
    }
    if (!f.replacedKeptAt.empty()) {
        line += "; the replaced file is in the trash: " + QuoteName(f.replacedKeptAt);
    }
    if (f.bUndone) {
        line += " [undone]";
    }
    return line;
}

int ListRuns(history::Store& store, bool bJson) {
    for (const RunRow& r : history::Runs(store, 50)) {
        if (bJson) {
            PrintJson(RunJson(r));
            continue;
        }
        std::string line = std::to_string(r.id) + "  " + LocalTime(r.started) + "  " + r.mode +
                           " " + r.action + "  " + std::to_string(r.nDone) + " transferred, " +
                           std::to_string(r.nLeft) + " left  " + QuoteName(r.source);
        if (r.ended <= 0) {
            line += "  (ended before it finished)";
        }
        if (r.undoneBy != 0) {
            line += "  (undone)";
        }
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

int ListFiles(const std::vector<FileRow>& files, bool bJson) {
    for (const FileRow& f : files) {
        if (bJson) {
            PrintJson(FileJson(f));
        } else if (f.runStarted > 0) {
            std::printf("%s  run %lld  %s\n", LocalTime(f.runStarted).c_str(),
                        static_cast<long long>(f.run), FileLine(f).c_str());
        }
    }
    return 0;
}

// The runs an undo takes back, newest first; empty with a message when there is none.
std::vector<std::int64_t> RunsToUndo(history::Store& store, const CliOptions& options) {
    const std::int64_t uid = ::getuid();
    if (!options.strCommandValue.empty()) {
        const std::int64_t run = std::strtoll(options.strCommandValue.c_str(), nullptr, 10);
        if (!history::FindRun(store, run)) {
            std::fprintf(stderr, "dorvalex-cli: no run %lld in the history\n",
                         static_cast<long long>(run));
            return {};
        }
        return {run};
    }
    if (!options.strSince.empty()) {
        double since = 0;
        if (!ParseTime(options.strSince, since)) {
            std::fprintf(stderr, "dorvalex-cli: --since takes 'YYYY-MM-DD HH:MM', not %s\n",
                         QuoteName(options.strSince).c_str());
            return {};
        }
        return history::RunsSince(store, uid, since);
    }
    if (const auto run = history::LastRun(store, uid)) {
        return {*run};
    }
    return {};
}

void PrintUndo(const history::UndoResult& result, bool bDryRun, bool bJson) {
    for (const history::UndoItem& item : result.items) {
        using Action = history::UndoItem::Action;
        const bool back = item.action == Action::moveBack;
        const char* what = bDryRun ? (back ? "would move back" : "would delete copy")
                                   : (back ? "moved back" : "deleted copy");
        if (bJson) {
            nlohmann::json o;
            o["run"] = item.run;
            o["action"] = item.action == Action::moveBack ? "move_back" : "delete_copy";
            PutName(o, "file", item.from);
            o["back_to"] = item.to.empty() ? nlohmann::json() : nlohmann::json(item.to);
            o["result"] = item.bDone ? (bDryRun ? "would undo" : "undone") : "stays";
            o["cause"] = item.cause.empty() ? nlohmann::json() : nlohmann::json(item.cause);
            PrintJson(o);
            continue;
        }
        std::string line = item.bDone ? what : "stays";
        line += " " + QuoteName(item.from);
        if (!item.to.empty()) {
            line += " -> " + QuoteName(item.to);
        }
        if (!item.cause.empty()) {
            line += ": " + item.cause;
        }
        std::printf("%s\n", line.c_str());
    }
    for (const std::string& folder : result.foldersRemoved) {
        if (!bJson) {
            std::printf("%s %s\n", bDryRun ? "would remove folder" : "removed folder",
                        QuoteName(folder).c_str());
        }
    }
    if (bJson) {
        nlohmann::json summary;
        summary["summary"] = {
            {bDryRun ? "would_undo" : "undone", result.nBack},
            {"stay", result.nStayed},
            {"undo_run", result.undoRun > 0 ? nlohmann::json(result.undoRun) : nlohmann::json()}};
        PrintJson(summary);
    } else {
        std::printf("%zu %s, %zu stay\n", result.nBack, bDryRun ? "would be undone" : "undone",
                    result.nStayed);
    }
}

int UndoCommand(history::Store& store, const CliOptions& options) {
    const std::vector<std::int64_t> runs = RunsToUndo(store, options);
    if (runs.empty()) {
        if (options.strCommandValue.empty() && options.strSince.empty()) {
            std::fprintf(stderr, "dorvalex-cli: no run of yours to undo\n");
        }
        return 2;
    }
    history::Recorder recorder(CliHistorySettings(options), [](const std::string& problem) {
        std::fprintf(stderr, "dorvalex-cli: the undo is not recorded: %s\n",
                     PrintableText(problem).c_str());
    });
    history::RunInfo info;
    info.program = "dorvalex-cli";
    const history::UndoResult result = history::Undo(store, runs, options.bDryRun, &recorder, info);
    PrintUndo(result, options.bDryRun, options.bJson);
    return result.nStayed > 0 ? 1 : 0;
}

}  // namespace

history::Settings CliHistorySettings(const CliOptions& options) {
    history::Settings settings = history::SettingsFromEnvironment();
    if (!options.strHistory.empty()) {
        settings.bOn = true;
        settings.path = options.strHistory;
    }
    if (options.bNoHistory) {
        settings.bOn = false;
    }
    return settings;
}

bool ParseTime(const std::string& text, double& seconds) {
    if (text.size() > 1 && text[0] == '@') {
        char* end = nullptr;
        seconds = std::strtod(text.c_str() + 1, &end);
        return *end == '\0';
    }
    for (const char* format : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M",
                               "%Y-%m-%dT%H:%M", "%Y-%m-%d"}) {
        std::tm tm{};
        const char* end = ::strptime(text.c_str(), format, &tm);
        if (end != nullptr && *end == '\0') {
            tm.tm_isdst = -1;
            seconds = static_cast<double>(std::mktime(&tm));
            return true;
        }
    }
    return false;
}

int RunHistoryCommand(const CliOptions& options) {
    const history::Settings settings = CliHistorySettings(options);
    if (!settings.bOn) {
        std::fprintf(stderr, "dorvalex-cli: the history is turned off (DORVALEX_HISTORY)\n");
        return 2;
    }
    try {
        history::Store store(settings.path, true);
        using Command = CliOptions::HistoryCommand;
        switch (options.command) {
            case Command::runs:
                return ListRuns(store, options.bJson);
            case Command::runFiles:
                return ListFiles(
                    history::FilesOfRun(store,
                                        std::strtoll(options.strCommandValue.c_str(), nullptr, 10)),
                    options.bJson);
            case Command::where:
                return ListFiles(history::Where(store, options.strCommandValue, 1000),
                                 options.bJson);
            case Command::undo:
                return UndoCommand(store, options);
            case Command::none:
                break;
        }
    } catch (const history::SqliteError& e) {
        std::fprintf(stderr, "dorvalex-cli: cannot read the history %s: %s\n",
                     QuoteName(settings.path).c_str(), PrintableText(e.what()).c_str());
        return 2;
    }
    return 2;
}
