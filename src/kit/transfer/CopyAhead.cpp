// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/transfer/CopyAhead.h"

#include <pthread.h>
#include <algorithm>
#include <csignal>
#include <iterator>
#include <system_error>
#include <utility>

CopyAhead::CopyAhead(std::shared_ptr<FileDescriptor> sourceFolder, bool sourceRemote,
                     std::vector<std::string> names, std::shared_ptr<FileDescriptor> targetFolder,
                     dev_t targetDevice, Purpose purpose)
    : m_sourceFolder(std::move(sourceFolder)),
      m_targetFolder(std::move(targetFolder)),
      m_sourceRemote(sourceRemote),
      m_names(std::move(names)),
      m_targetDevice(targetDevice),
      m_purpose(purpose),
      m_slots(m_names.size()) {
    try {
        m_thread = std::thread([this] { Work(); });
    } catch (const std::system_error&) {
        // Without a thread the run opens and copies every file itself, as it would anyway.
    }
}

CopyAhead::~CopyAhead() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_room.notify_one();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::optional<std::size_t> CopyAhead::IndexOf(std::string_view name) {
    // The run's thread, the only one that changes m_next, reads it without the lock.
    if (m_next < m_names.size() && m_names[m_next] == name) {
        return m_next;
    }
    if (m_index.empty()) {
        m_index.reserve(m_names.size());
        for (std::size_t i = 0; i < m_names.size(); ++i) {
            m_index.emplace(m_names[i], i);
        }
    }
    const auto it = m_index.find(name);
    return it == m_index.end() ? std::nullopt : std::optional<std::size_t>(it->second);
}

std::optional<CopyAhead::Prepared> CopyAhead::Take(std::string_view name) {
    const std::optional<std::size_t> at = IndexOf(name);
    if (!m_thread.joinable() || !at) {
        return std::nullopt;
    }
    const std::size_t i = *at;
    std::vector<std::optional<Prepared>> dropped;
    std::optional<Prepared> taken;
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_retired.empty()) {
            m_retired.swap(m_toRetire);  // what the run handed back since, to be closed there
        } else {
            std::move(m_toRetire.begin(), m_toRetire.end(), std::back_inserter(m_retired));
            m_toRetire.clear();
        }
        if (i < m_next) {
            return std::nullopt;
        }
        for (; m_next < i; ++m_next) {
            dropped.push_back(std::move(m_slots[m_next]));
        }
        if (m_done <= i) {
            m_wanted = std::min(i + kWake, m_names.size());
            m_bRunWaits = true;
            if (m_bThreadWaits) {
                m_room.notify_one();  // the files passed by made room
            }
            m_ready.wait(lock, [&] { return m_done >= m_wanted; });
            m_bRunWaits = false;
        }
        taken = std::move(m_slots[i]);
        m_next = i + 1;
        wake = m_bThreadWaits && m_done + kWake <= m_next + kLead;
    }
    if (wake) {
        m_room.notify_one();
    }
    return taken;  // `dropped` closes its files outside the lock
}

void CopyAhead::Retire(Prepared done) {
    // A file readied for a copy gave this thread the copy's work already: the run, which
    // waits for it, closes such a file itself.
    if (!m_thread.joinable() || m_purpose != Purpose::rename) {
        return;  // closed here
    }
    m_toRetire.push_back(std::move(done));  // handed over at the next Take, under its lock
}

void CopyAhead::Work() {
    // Told of writers by SIGIO (see SourceFile::WriterAppeared), whatever the run blocks.
    sigset_t leaseBreak;
    ::sigemptyset(&leaseBreak);
    ::sigaddset(&leaseBreak, SIGIO);
    ::pthread_sigmask(SIG_UNBLOCK, &leaseBreak, nullptr);
    const std::size_t n = m_names.size();
    std::vector<Prepared> retired;
    for (std::size_t i = 0;; ++i) {
        retired.clear();  // closed outside the lock
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            retired.swap(m_retired);
            i = std::max(i, m_next);  // the run passed some by
            m_done = i;
            if (i >= m_next + kLead) {
                m_bThreadWaits = true;
                m_room.wait(lock, [&] { return m_stop || i + kWake <= m_next + kLead; });
                m_bThreadWaits = false;
                i = std::max(i, m_next);
                m_done = i;
            }
            if (m_stop || i >= n) {
                m_done = n;
                m_ready.notify_one();
                // The leases taken here tell this thread of their writers: it stays while the
                // run may still look at them.
                m_room.wait(lock, [&] { return m_stop; });
                return;
            }
        }
        Prepared prepared = Prepare(m_names[i]);
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (i >= m_next) {
                m_slots[i] = std::move(prepared);
            }
            m_done = i + 1;
            wake = m_bRunWaits && m_done >= m_wanted;
        }
        if (wake) {
            m_ready.notify_one();
        }
    }
}

CopyAhead::Prepared CopyAhead::Prepare(const std::string& name) const {
    Prepared p;
    p.file.SetRemote(m_sourceRemote);
    p.opened = m_purpose == Purpose::copy ? p.file.OpenToCopy(m_sourceFolder->get(), name)
                                          : p.file.OpenToMove(m_sourceFolder->get(), name);
    if (p.opened.Ok()) {
        p.opened = p.file.Describe();
    }
    if (p.opened.Ok() && !p.file.IsLink() && m_purpose != Purpose::rename) {
        p.written = WriteUnnamedCopy(p.file, m_targetFolder->get(), m_targetDevice);
    }
    return p;
}
