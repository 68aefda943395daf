// What the PAD parsers share behind pad.h: the wall clock that stamps labels and objects, and
// the CRC check of a whole data group.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "ombrix/native/binding.h"

namespace ombrix::dsp::pad_internal {

inline double wall_clock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The CRC of a data group: over all bytes but the last two, which hold it big-endian.
inline bool trailing_crc_ok(std::span<const std::uint8_t> grp) {
    if (grp.size() < 2) return false;
    const std::size_t n = grp.size() - 2;
    return native::crc16(grp.first(n)) == ((grp[n] << 8) | grp[n + 1]);
}

}  // namespace ombrix::dsp::pad_internal
