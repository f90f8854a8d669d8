// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the rules file: the line parser on any bytes, and the loader on any file
// content. Build with -DDORVALEX_FUZZ=ON and clang; run build-fuzz/tests/fuzz/fuzz_rules.
#include <sys/mman.h>
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/RulesFile.h"
#include "kit/text/MultiByte.h"

namespace {

// Aborts so that libFuzzer reports the input as a crash; unlike assert, it stays active under
// NDEBUG.
void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    mb::InitLocale();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const RuleLine rule = ParseRuleLine(CString(bytes));
    // Both parts together may never be longer than the line they were cut from.
    Check(rule.strExtensions.GetLength() + rule.strDestination.GetLength() <=
          static_cast<CString::Index>(size));
    if (!rule.strExtensions.IsEmpty()) {
        Check(bytes.find(rule.strExtensions.str()) != std::string::npos);
    }

    // An in-memory file gives the loader a path to open, under /proc/self/fd, without touching the
    // disk.
    const int fd = ::memfd_create("CONFIG.TQ", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    if (::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
        CStringArray ext, dest;
        LoadRulesFile(("/proc/self/fd/" + std::to_string(fd)).c_str(), ext, dest);
        Check(ext.GetSize() == dest.GetSize());
        // Text ends at the first 0x1A byte; line ends after it must not count.
        const std::size_t text =
            bytes.find('\x1a') == std::string::npos ? size : bytes.find('\x1a');
        std::size_t lineEnds = 0;
        for (std::size_t i = 0; i < text; ++i) {
            lineEnds += bytes[i] == '\n';
        }
        // Each line must yield one entry, rule or not, and an unfinished last line counts too:
        // "a\nb" gives 1 + 1 = 2, "a\n" gives 1, empty input 0.
        const bool tail = text > 0 && bytes[text - 1] != '\n';
        Check(static_cast<std::size_t>(ext.GetSize()) == lineEnds + (tail ? 1 : 0));
    }
    ::close(fd);
    return 0;
}
