// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kit/files/DirectoryListing.h"
#include "kit/files/FileDescriptor.h"

// Reads the facts of a run's matching entries on a thread of its own, at most about a token
// ahead of the run, so that the run's thread mostly finds them read when its token comes.
//
// It works from a snapshot (the entries' names and its own descriptor of the folder), never
// from the listing the run refreshes, and its facts belong to the listing's generation they
// were taken in. Each entry is read once, by whichever thread claims it first; a fact taken
// ahead is given out once, so a token that comes again reads its entries afresh.
class CStatAhead {
public:
    // The entries of each token, in run order, as indices into `listing`: a token's list holds
    // no entry of an earlier one. `masks[k]` names token k. No thread is started for fewer
    // than kMinEntries entries, nor where none can be.
    CStatAhead(const DirectoryListing& listing, std::uint64_t generation,
               const std::vector<std::string>& masks,
               const std::vector<std::vector<std::size_t>>& tokens);
    ~CStatAhead();  // stops the thread and waits for it
    CStatAhead(const CStatAhead&) = delete;
    CStatAhead& operator=(const CStatAhead&) = delete;

    static constexpr std::size_t kMinEntries = 64;

    std::uint64_t Generation() const { return m_generation; }
    // The run has come to the token of `mask`: the thread may read up to the end of the next.
    void Enter(std::string_view mask);
    // True when listing entry i's facts were taken ahead: then `ok` says whether it could be
    // read, and `status` holds them. False: the caller reads the entry itself.
    bool Take(std::size_t i, EntryStatus& status, bool& ok);
    // How many facts were given out from ahead.
    std::size_t TakenAhead() const { return m_taken; }

private:
    enum State : int { kFree, kReading, kDone, kMine };
    struct Slot {
        EntryStatus status;
        bool ok = false;
    };
    static constexpr std::uint32_t kNotAhead = UINT32_MAX;

    void Work();
    void ReadSlot(std::size_t pos);
    const char* Name(std::size_t pos) const { return m_names.data() + m_nameAt[pos]; }

    const std::uint64_t m_generation;
    FileDescriptor m_folder;
    std::vector<char> m_names;
    std::vector<std::size_t> m_nameAt;                     // per position
    std::vector<std::uint32_t> m_posOf;                    // per listing entry
    std::vector<std::size_t> m_tokenEnd;                   // per token: its last position + 1
    std::unordered_map<std::string, std::size_t> m_token;  // mask -> its first token
    std::unique_ptr<Slot[]> m_slots;
    std::unique_ptr<std::atomic<int>[]> m_states;
    std::size_t m_taken = 0;
    std::size_t m_current = 0;  // the token the run is at

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::size_t m_start = 0;  // the thread skips what lies before (under m_mutex)
    std::size_t m_limit = 0;  // and reads nothing from here on (under m_mutex)
    bool m_stop = false;      // under m_mutex
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;  // started last in the constructor, once all above is set
};

// A test's hook, called on the thread after each entry it read ahead (its facts published),
// with the entry's name; none by default. Never set by the program.
void SetStatAheadHook(std::function<void(std::string_view)> hook);
