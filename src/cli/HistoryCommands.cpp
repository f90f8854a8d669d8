// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/HistoryCommands.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "cli/NameQuoting.h"
#include "cli/StopOnSignals.h"
#include "history/Queries.h"
#include "history/Undo.h"

namespace {

using history::FileRow;
using history::RunRow;

// Renders seconds since the epoch in the machine's local zone, dropping any fraction. Zero or less
// becomes "-", so a time that was never written doesn't show as a date in 1970.
std::string LocalTime(double seconds) {
    if (seconds <= 0) {
        return "-";
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // The format fills 19 characters and the terminating null for a four-digit year, so 32 leaves
    // room to spare.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// One object per line: an indent of -1 makes dump() write no line breaks, so a reader can parse
// the output line by line. The replace handler swaps invalid UTF-8 for U+FFFD; the default handler
// would throw, and RunHistoryCommand catches nothing but SqliteError.
void PrintJson(const nlohmann::json& object) {
    std::printf("%s\n",
                object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

// A name for JSON, with its exact bytes beside it when it is not UTF-8.
void PutName(nlohmann::json& object, const char* key, const std::string& name) {
    std::string bytes;
    object[key] = JsonName(name, bytes);
    // The second key appears just for names that need it: "source" is then joined by
    // "source_bytes".
    if (!bytes.empty()) {
        object[std::string(key) + "_bytes"] = bytes;
    }
}

// Values that are absent become null instead of leaving their key out, so each run's object has
// the same keys apart from the "_bytes" one. The three counts are the stored ones; ListRuns
// overwrites them with its tally.
nlohmann::json RunJson(const RunRow& r) {
    nlohmann::json o;
    o["run"] = r.id;
    o["started"] = LocalTime(r.started);
    // Tested here because LocalTime would turn a missing end into the string "-", while JSON
    // readers get null.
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

// The text form of a row: outcome, source and target, then the optional parts in fixed order,
// which are the cause in parentheses, the trash name and the undone mark.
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

// Said on stderr where a listing stops short of what the history holds.
void SayCut(std::size_t shown, std::int64_t total, const char* what) {
    // The cast makes both sides signed 64-bit for the comparison. With 50 shown of 120 the note is
    // printed; with 50 of 50 nothing is said.
    if (static_cast<std::int64_t>(shown) < total) {
        std::fprintf(stderr, "dorvalex-cli: showing %zu of %lld %s; --all for every one\n", shown,
                     static_cast<long long>(total), what);
    }
}

int ListRuns(history::Store& store, const CliOptions& options) {
    constexpr int kShown = 50;
    // A limit of -1 asks for every run.
    const std::vector<RunRow> runs = history::Runs(store, options.bAll ? -1 : kShown);
    for (const RunRow& r : runs) {
        // A run whose process was killed never wrote its counts: its files say what it did.
        const bool bInterrupted = r.ended <= 0;
        // The stored counts serve a run that has an end time. For an interrupted one the whole
        // tally is replaced below, at the price of one more query for that run.
        history::RunTally tally{r.nDone, r.nLeft, r.nGone, 0};
        if (bInterrupted) {
            tally = history::TallyOfRun(store, r.id);
        }
        if (options.bJson) {
            nlohmann::json o = RunJson(r);
            o["interrupted"] = bInterrupted;
            // These replace the values RunJson took from the row, which an interrupted run never
            // filled in. For a finished run they are the same numbers again.
            o["transferred"] = tally.nDone;
            o["left"] = tally.nLeft;
            o["gone"] = tally.nGone;
            o["unfinished"] = tally.nUnfinished;
            PrintJson(o);
            continue;
        }
        std::string line = std::to_string(r.id) + "  " + LocalTime(r.started) + "  " + r.mode +
                           " " + r.action + "  " + std::to_string(tally.nDone) + " transferred, " +
                           std::to_string(tally.nLeft) + " left  " + QuoteName(r.source);
        if (bInterrupted) {
            line += "  (interrupted";
            if (tally.nUnfinished > 0) {
                line += ": " + std::to_string(tally.nUnfinished) + " not finished";
            }
            line += ")";
        }
        if (r.undoneBy != 0) {
            line += "  (undone)";
        }
        std::printf("%s\n", line.c_str());
    }
    // The total is counted just when a limit was in force, as --all cannot be cut short.
    if (!options.bAll) {
        SayCut(runs.size(), history::CountRuns(store), "runs");
    }
    // An empty history is not an error: the note goes to stderr, stdout stays empty and the status
    // is still 0, unlike ListWhere, which returns 1 when it finds nothing.
    if (runs.empty()) {
        std::fprintf(stderr, "dorvalex-cli: the history %s holds no run yet\n",
                     QuoteName(store.Path()).c_str());
    }
    return 0;
}

// Shared by the listing of one run and the search by name. The status is 0 for an empty list too;
// ListWhere ignores it and decides its own.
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

int ListRunFiles(history::Store& store, const CliOptions& options) {
    const std::int64_t run = std::strtoll(options.strCommandValue.c_str(), nullptr, 10);
    // Looked up first so that an unknown number gives a message and status 2, where the listing
    // alone would look like that of a run without files.
    if (!history::FindRun(store, run)) {
        std::fprintf(stderr, "dorvalex-cli: no run %lld in the history\n",
                     static_cast<long long>(run));
        return 2;
    }
    return ListFiles(history::FilesOfRun(store, run), options.bJson);
}

// Exits 1 without a match, as grep does.
int ListWhere(history::Store& store, const CliOptions& options) {
    constexpr int kShown = 1000;
    const std::vector<FileRow> files =
        history::Where(store, options.strCommandValue, options.bAll ? -1 : kShown);
    ListFiles(files, options.bJson);
    if (files.empty()) {
        std::fprintf(stderr, "dorvalex-cli: no file named %s in the history\n",
                     QuoteName(options.strCommandValue).c_str());
        return 1;
    }
    // A list shorter than the limit is complete, so the counting query is spared. A full one may
    // be complete as well: with exactly 1000 matches SayCut compares 1000 with 1000 and stays
    // silent.
    if (!options.bAll && files.size() == kShown) {
        SayCut(files.size(), history::CountWhere(store, options.strCommandValue), "files");
    }
    return 0;
}

// Where the latest run went unrecorded (the history could not be written then), a plain undo
// would take an older run for it: said instead, with the latest recorded run to undo.
bool LatestRunUnrecorded(history::Store& store, std::int64_t uid) {
    const auto unrecorded = history::LastUnrecorded(store.Path());
    const auto latest = history::LatestRun(store, uid);
    // A recorded run that started at the same time or later makes the unrecorded one old news.
    // Unrecorded at 10:00 with the latest record from 09:00 gives true, with one from 11:00 false;
    // with no recorded run at all the answer is true.
    if (!unrecorded || (latest && latest->started >= unrecorded->started)) {
        return false;
    }
    std::string text = "the latest run (" + LocalTime(unrecorded->started) + " in " +
                       QuoteName(unrecorded->source) + ") was not recorded: " + unrecorded->problem;
    // The same query that a plain undo uses in RunsToUndo, so the number offered is the run it
    // would have taken. It can differ from `latest`, which serves the comparison of times above.
    const auto undoable = history::LastRun(store, uid);
    const auto row = undoable ? history::FindRun(store, *undoable) : std::nullopt;
    if (row) {
        text += "; the latest recorded run is " + std::to_string(row->id) + " (" +
                LocalTime(row->started) + " in " + QuoteName(row->source) +
                "): undo it with --undo=" + std::to_string(row->id);
    } else {
        text += "; no recorded run of yours is left to undo";
    }
    std::fprintf(stderr, "dorvalex-cli: %s\n", PrintableText(text).c_str());
    return true;
}

// The runs an undo takes back, newest first; empty with a message when there is none.
std::vector<std::int64_t> RunsToUndo(history::Store& store, const CliOptions& options) {
    const std::int64_t uid = ::getuid();
    // The ways to name runs are tried in order: a run number wins over --since, and without either
    // the user's last run is taken. Each way that finds nothing has said why before it returns
    // empty, and UndoCommand relies on that to exit without a message.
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
        std::vector<std::int64_t> runs = history::RunsSince(store, uid, since);
        if (runs.empty()) {
            std::fprintf(stderr, "dorvalex-cli: no run of yours since %s to undo\n",
                         LocalTime(since).c_str());
        }
        return runs;
    }
    // Asked for a plain undo alone. A run given by number has returned above, so the --undo=N that
    // this message suggests is not stopped here again.
    if (LatestRunUnrecorded(store, uid)) {
        return {};
    }
    if (const auto run = history::LastRun(store, uid)) {
        return {*run};
    }
    std::fprintf(stderr, "dorvalex-cli: no run of yours to undo\n");
    return {};
}

const char* ActionName(history::UndoItem::Action action) {
    using Action = history::UndoItem::Action;
    // Both kinds of restore share one word in JSON. There is no default label, so a compiler that
    // warns about unhandled enumerators points here when an action is added; DoneText needs the
    // same addition.
    switch (action) {
        case Action::moveBack:
            return "move_back";
        case Action::deleteCopy:
            return "delete_copy";
        case Action::restoreOriginal:
        case Action::restoreReplaced:
            return "restore";
        case Action::none:
            break;
    }
    return "none";
}

// What was done with one item, for a line: "moved back", "would delete copy", ...
std::string DoneText(const history::UndoItem& item, bool bDryRun) {
    using Action = history::UndoItem::Action;
    // Comes before the action, since an item that was not done stays whatever was planned for it.
    // In a dry run bDone stands for what would be done, hence the "would" forms below.
    if (!item.bDone) {
        return "stays";
    }
    switch (item.action) {
        case Action::moveBack:
            return bDryRun ? "would move back" : "moved back";
        case Action::deleteCopy:
            return bDryRun ? "would delete copy" : "deleted copy";
        case Action::restoreOriginal:
        case Action::restoreReplaced:
            return bDryRun ? "would restore from the trash" : "restored from the trash";
        case Action::none:
            break;
    }
    return "stays";
}

void PrintUndoItemJson(const history::UndoItem& item, bool bDryRun) {
    nlohmann::json o;
    o["run"] = item.run;
    o["action"] = ActionName(item.action);
    PutName(o, "file", item.from);
    o["back_to"] = item.to.empty() ? nlohmann::json() : nlohmann::json(item.to);
    // Three values are possible: "stays" for an item not done, else "would undo" in a dry run and
    // "undone" in a real one.
    o["result"] = item.bDone ? (bDryRun ? "would undo" : "undone") : "stays";
    o["cause"] = item.cause.empty() ? nlohmann::json() : nlohmann::json(item.cause);
    o["restored_from_trash"] =
        item.restoredReplaced.empty() ? nlohmann::json() : nlohmann::json(item.restoredReplaced);
    o["old_version_stays"] = item.bReplacedStays;
    PrintJson(o);
}

// A line per file; quiet: only what stays, on standard error.
void PrintUndoItemText(const history::UndoItem& item, const CliOptions& options) {
    // Builds "from -> to: cause" once, leaving out the parts that are empty, for both the normal
    // line and the two quiet messages.
    std::string what = QuoteName(item.from);
    if (!item.to.empty()) {
        what += " -> " + QuoteName(item.to);
    }
    if (!item.cause.empty()) {
        what += ": " + item.cause;
    }
    if (options.bQuiet) {
        // A fully undone item prints nothing when quiet. One that was undone while the version it
        // had replaced stays away is still reported, since it also makes the exit status 1.
        if (!item.bDone) {
            std::fprintf(stderr, "dorvalex-cli: cannot undo %s\n", what.c_str());
        } else if (item.bReplacedStays) {
            std::fprintf(stderr, "dorvalex-cli: undone only in part: %s\n", what.c_str());
        }
        return;
    }
    std::printf("%s %s\n", DoneText(item, options.bDryRun).c_str(), what.c_str());
    if (!item.restoredReplaced.empty()) {
        std::printf("%s %s from the trash\n", options.bDryRun ? "would restore" : "restored",
                    QuoteName(item.restoredReplaced).c_str());
    }
}

void PrintUndoSummary(const history::UndoResult& result, const CliOptions& options) {
    const bool bDryRun = options.bDryRun;
    // The summary is one more line of JSON, wrapped in a "summary" key that the item objects don't
    // have, so a reader can tell them apart. The name of its first count depends on the dry run:
    // "would_undo" or "undone".
    if (options.bJson) {
        nlohmann::json summary;
        summary["summary"] = {
            {bDryRun ? "would_undo" : "undone", result.nBack},
            {"stay", result.nStayed},
            {"old_versions_not_restored", result.nReplacedStayed},
            {"stopped", result.Stopped()},
            {"not_reached", result.nUnreached},
            {"undo_run", result.undoRun > 0 ? nlohmann::json(result.undoRun) : nlohmann::json()}};
        PrintJson(summary);
        return;
    }
    std::printf("%zu %s, %zu stay", result.nBack, bDryRun ? "would be undone" : "undone",
                result.nStayed);
    if (result.nReplacedStayed > 0) {
        std::printf(", %zu %s", result.nReplacedStayed,
                    result.nReplacedStayed == 1 ? "replaced old version not restored"
                                                : "replaced old versions not restored");
    }
    std::printf("\n");
    if (result.Stopped()) {
        std::printf("stopped: %zu not reached; the same undo again takes them\n",
                    result.nUnreached);
    }
}

void PrintUndo(const history::UndoResult& result, const CliOptions& options) {
    const bool bDryRun = options.bDryRun;
    // Folder lines belong to the plain text output; neither JSON nor quiet output mentions
    // folders.
    const bool bText = !options.bJson && !options.bQuiet;
    for (const std::string& folder : result.foldersMade) {
        if (bText) {
            std::printf("%s %s\n", bDryRun ? "would make folder again" : "made folder again",
                        QuoteName(folder).c_str());
        }
    }
    for (const history::UndoItem& item : result.items) {
        if (options.bJson) {
            PrintUndoItemJson(item, bDryRun);
        } else {
            PrintUndoItemText(item, options);
        }
    }
    // Quiet ends here, before the removed folders and the summary. This holds for JSON as well:
    // its item objects are printed above, but no summary object follows.
    if (options.bQuiet) {
        return;
    }
    for (const std::string& folder : result.foldersRemoved) {
        if (bText) {
            std::printf("%s %s\n", bDryRun ? "would remove folder" : "removed folder",
                        QuoteName(folder).c_str());
        }
    }
    PrintUndoSummary(result, options);
}

int UndoCommand(history::Store& store, const CliOptions& options) {
    const std::vector<std::int64_t> runs = RunsToUndo(store, options);
    // RunsToUndo has already given the reason.
    if (runs.empty()) {
        return 2;
    }
    // Whether the undo can be recorded is asked first, and said by the undo itself.
    history::Recorder recorder(CliHistorySettings(options), nullptr);
    history::RunInfo info;
    info.program = "dorvalex-cli";
    // A signal ends the undo after the file in hand; undoing the same runs again takes the rest.
    StopOnSignals signals;
    history::UndoControl control;
    // The undo gets a pointer to the flag inside `signals`, so that object has to outlive the call
    // to Undo.
    control.stop = &signals.Flag();
    const history::UndoResult result =
        history::Undo(store, runs, options.bDryRun, &recorder, info, control);
    // Called before the early return below, so the signal handling is wound up on both paths. Zero
    // means that no signal came.
    const int signal = signals.Finish();
    if (!result.problem.empty()) {
        std::fprintf(stderr, "dorvalex-cli: cannot undo: %s; nothing was changed\n",
                     PrintableText(result.problem).c_str());
        return 2;
    }
    // A warning that leaves the exit status alone: the files were undone, although the history
    // doesn't say so.
    if (recorder.Failed()) {
        std::fprintf(stderr, "dorvalex-cli: the undo is not recorded: %s\n",
                     PrintableText(recorder.Problem()).c_str());
    }
    PrintUndo(result, options);
    // The shell's convention for an end by signal: SIGINT (2) gives 130, SIGTERM (15) gives 143.
    // It takes precedence over the 1 below, and comes after PrintUndo so that what was done before
    // the signal is still shown.
    if (signal != 0) {
        return 128 + signal;
    }
    // 1 when a file stayed or a replaced old version did not come back, so a partial undo counts
    // as incomplete too.
    return result.nStayed > 0 || result.nReplacedStayed > 0 ? 1 : 0;
}

}  // namespace

// Later steps override earlier ones, so their order matters: the environment first, then a history
// path from the command line, which also turns the history on, and last bNoHistory. With both
// options given the history is off.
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
    // "@" followed by seconds since the epoch, fractions allowed, such as "@1700000000.5". The
    // number must reach the end of the text, so "@12x" is refused. A lone "@" falls through to the
    // formats, where none matches.
    if (text.size() > 1 && text[0] == '@') {
        char* end = nullptr;
        seconds = std::strtod(text.c_str() + 1, &end);
        return *end == '\0';
    }
    for (const char* format : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M",
                               "%Y-%m-%dT%H:%M", "%Y-%m-%d"}) {
        // Zeroed afresh for each format, because a failed attempt may leave fields behind. It also
        // supplies the parts a shorter format lacks: "2024-05-01" means midnight.
        std::tm tm{};
        const char* end = ::strptime(text.c_str(), format, &tm);
        // The whole text must be used up. For "2024-05-01 10:30" the first format fails for want
        // of seconds, and "%Y-%m-%d %H:%M" matches to the end.
        if (end != nullptr && *end == '\0') {
            // Lets mktime work out whether summer time applies on that date; the zero from above
            // would claim standard time and put summer dates an hour off. The text is read as
            // local time, just as LocalTime prints it, so a time copied from a listing can be
            // given back.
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
    // Encloses the commands as well as the opening of the store, since a later query can also
    // throw. Lines printed before that remain on stdout.
    try {
        history::Store store(settings.path, true);
        using Command = CliOptions::HistoryCommand;
        switch (options.command) {
            case Command::runs:
                return ListRuns(store, options);
            case Command::runFiles:
                return ListRunFiles(store, options);
            case Command::where:
                return ListWhere(store, options);
            case Command::undo:
                return UndoCommand(store, options);
            case Command::none:
                break;
        }
    } catch (const history::SqliteError& e) {
        std::fprintf(stderr, "dorvalex-cli: cannot read the history %s: %s\n",
                     QuoteName(settings.path).c_str(), PrintableText(e.Plain()).c_str());
        return 2;
    }
    // Reached when no history command was chosen; the other cases return from inside the switch.
    return 2;
}
