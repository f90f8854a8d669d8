// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/transfer/FileRecord.h"

// Turns stat results into the plain values that records store and compare, both factories sharing
// one nanosecond conversion, and gives outcomes their display text.
std::int64_t Nanoseconds(const struct timespec& t) {
    // Widened before multiplying, so the product is 64-bit whatever the width of time_t: 2 s and 5
    // ns give 2000000005.
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileFacts FileFacts::Of(const struct stat& st) {
    FileFacts facts;
    facts.device = st.st_dev;
    facts.inode = st.st_ino;
    // Replaces the default -1, which makes Known() true, even for an empty file.
    facts.size = st.st_size;
    facts.lastWriteNs = Nanoseconds(st.st_mtim);
    facts.changeNs = Nanoseconds(st.st_ctim);
    return facts;
}

FileIdentity FileIdentity::Of(const struct stat& st) {
    // Filled by position, so the order must follow the member declarations; `true` sets bKnown,
    // without which Is() matches nothing.
    return {static_cast<std::uint64_t>(st.st_dev),
            static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size),
            Nanoseconds(st.st_mtim),
            true,
            Nanoseconds(st.st_ctim)};
}

const char* OutcomeName(FileOutcome outcome) {
    switch (outcome) {
        case FileOutcome::pending:
            return "pending";
        case FileOutcome::moved:
            return "moved";
        case FileOutcome::copied:
            return "copied";
        case FileOutcome::alreadySorted:
            return "already sorted";
        case FileOutcome::left:
            return "left";
        case FileOutcome::gone:
            return "gone";
    }
    // Reached only by a value outside the enumerators.
    return "left";
}
