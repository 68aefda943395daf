// What the fuzz targets require of a parser's output beyond the sanitizers' checks: a broken
// promise aborts, so that libFuzzer keeps the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "ombrix/dsp/labels.h"

namespace ombrix::fuzz {

inline void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// Every text the decoders hand to the window is well-formed UTF-8.
inline bool well_formed_utf8(std::string_view text) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    return dsp::decode_utf8(bytes) == text;
}

}  // namespace ombrix::fuzz
