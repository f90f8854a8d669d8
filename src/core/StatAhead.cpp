// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/StatAhead.h"

#include <fcntl.h>
#include <algorithm>
#include <system_error>

namespace {

// Entries read ahead past the next token when it is small, so that many small tokens still
// keep the thread a little ahead.
constexpr std::size_t kMinAhead = 256;

// One std::function shared by the setter and the reading thread, with no lock around it, so it has
// to be set while no read-ahead thread is running.
std::function<void(std::string_view)>& Hook() {
    static std::function<void(std::string_view)> hook;
    return hook;
}

}  // namespace

void SetStatAheadHook(std::function<void(std::string_view)> hook) {
    Hook() = std::move(hook);
}

CStatAhead::CStatAhead(const DirectoryListing& listing, std::uint64_t generation,
                       const std::vector<std::string>& masks,
                       const std::vector<std::vector<std::size_t>>& tokens)
    : m_generation(generation), m_posOf(listing.size(), kNotAhead) {
    // Positions run through the tokens in order. With tokens {4,7} and {2}, entries 4, 7 and 2 get
    // positions 0, 1 and 2, and m_tokenEnd becomes {2,3}. The names lie end to end, each closed by
    // a zero so that Name() can return a C string.
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        for (const std::size_t i : tokens[k]) {
            const std::string_view name = listing.Name(i);
            m_posOf[i] = static_cast<std::uint32_t>(m_nameAt.size());
            m_nameAt.push_back(m_names.size());
            m_names.insert(m_names.end(), name.begin(), name.end());
            m_names.push_back('\0');
        }
        m_tokenEnd.push_back(m_nameAt.size());
        // emplace keeps the first entry, so a mask that comes twice stays bound to its earliest
        // token.
        m_token.emplace(masks[k], k);
    }
    const std::size_t n = m_nameAt.size();
    m_slots = std::make_unique<Slot[]>(n);
    // Value-initialised: every state starts at 0, which is kFree. Without a thread they stay so,
    // and Take() answers false for every entry.
    m_states = std::make_unique<std::atomic<int>[]>(n);
    if (n < kMinEntries) {
        return;  // a thread would cost more than it saves
    }
    m_folder.reset(::fcntl(listing.FolderFd(), F_DUPFD_CLOEXEC, 0));
    if (!m_folder) {
        return;
    }
    // No lock is needed before the thread starts. With token ends {10,30,500} the limit is max(30,
    // min(500, 266)) = 266.
    m_limit = std::max(m_tokenEnd[std::min<std::size_t>(1, m_tokenEnd.size() - 1)],
                       std::min(n, m_tokenEnd[0] + kMinAhead));
    try {
        m_thread = std::thread([this] { Work(); });
    } catch (const std::system_error&) {
        // Without a thread the run reads every entry itself, as it would anyway.
    }
}

CStatAhead::~CStatAhead() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    // Lets the thread leave between two reads without taking the mutex; m_stop is what ends its
    // wait.
    m_stopping.store(true, std::memory_order_relaxed);
    m_wake.notify_one();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CStatAhead::Enter(std::string_view mask) {
    const auto it = m_token.find(std::string(mask));
    if (it == m_token.end() || it->second < m_current) {
        return;  // a token again: its entries were given out before
    }
    const std::size_t u = it->second;
    const std::size_t last = m_tokenEnd.size() - 1;
    m_current = u;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Entries of tokens already passed are not worth reading any more. With ends {10,30,500},
        // entering token 1 gives start 10 and limit 500.
        m_start = u == 0 ? 0 : m_tokenEnd[u - 1];
        m_limit = std::max(m_tokenEnd[std::min(u + 1, last)],
                           std::min(m_nameAt.size(), m_tokenEnd[u] + kMinAhead));
    }
    m_wake.notify_one();
}

bool CStatAhead::Take(std::size_t i, EntryStatus& status, bool& ok) {
    if (i >= m_posOf.size() || m_posOf[i] == kNotAhead) {
        return false;
    }
    const std::size_t pos = m_posOf[i];
    std::atomic<int>& state = m_states[pos];
    int seen = kFree;
    // On failure `seen` holds the state found, also loaded with acquire, so a kDone seen here
    // already makes the slot's contents visible.
    if (state.compare_exchange_strong(seen, kMine, std::memory_order_acquire)) {
        return false;  // not reached yet: read here, and the thread will pass it by
    }
    while (seen == kReading) {  // a read in progress ends within one system call
        state.wait(kReading, std::memory_order_acquire);
        seen = state.load(std::memory_order_acquire);
    }
    if (seen != kDone) {
        return false;  // given out before
    }
    // A second Take() of this entry finds kMine and returns false.
    state.store(kMine, std::memory_order_relaxed);
    status = m_slots[pos].status;
    ok = m_slots[pos].ok;
    ++m_taken;
    return true;
}

void CStatAhead::Work() {
    const std::size_t n = m_nameAt.size();
    std::size_t pos = 0;
    while (pos < n) {
        std::size_t limit = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Sleeps once it has caught up with the limit, until Enter() raises it or the
            // destructor stops it.
            m_wake.wait(lock, [&] { return m_stop || std::max(pos, m_start) < m_limit; });
            if (m_stop) {
                return;
            }
            pos = std::max(pos, m_start);
            limit = m_limit;
        }
        // Reads with the mutex released, so Enter() never waits for a system call.
        for (; pos < limit && !m_stopping.load(std::memory_order_relaxed); ++pos) {
            ReadSlot(pos);
        }
    }
}

void CStatAhead::ReadSlot(std::size_t pos) {
    std::atomic<int>& state = m_states[pos];
    int seen = kFree;
    if (!state.compare_exchange_strong(seen, kReading, std::memory_order_relaxed)) {
        return;  // the run came first
    }
    Slot& slot = m_slots[pos];
    slot.ok = DirectoryListing::StatAt(m_folder.get(), Name(pos), slot.status);
    // The release pairs with the acquire in Take(): the slot must be filled before kDone can be
    // seen.
    state.store(kDone, std::memory_order_release);
    state.notify_one();
    if (Hook()) {
        Hook()(Name(pos));
    }
}
