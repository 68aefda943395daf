// What the fuzz targets require of a parser's output beyond the sanitizers' checks: a broken
// promise aborts, so that libFuzzer keeps the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "ombrix/dsp/fic/labels.h"
#include "ombrix/dsp/pad/pad.h"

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

// The MOT objects in progress: each shows (as the slide page does) at least one segment received
// of at least two in all, and together they stay within the assembler's cap by its own accounting.
inline void require_mot_bounds(const dsp::MotAssembler& mot) {
    if (const auto p = mot.progress())
        require(p->received >= 1 && (!p->total || *p->total >= 2), "MOT progress");
    require(mot.held_bytes() <= mot.max_bytes(), "MOT within its cap");
}

}  // namespace ombrix::fuzz
