#pragma once

// The fuzz targets' assertion: prints what broke and aborts, which libFuzzer reports as a crash
// (and saves the input) and which fails a replay test.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace mivo::fuzz {

inline void check(bool holds, std::string_view what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
        std::abort();
    }
}

}  // namespace mivo::fuzz
