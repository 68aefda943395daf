// The fuzz inputs of parsers that keep state from one piece of input to the next (PAD fields,
// data groups, logical frames, lines read in pieces) are sequences of units, each its length and
// then its bytes. A length byte below 0xF0 is the length itself; 0xFL and the next byte b give
// L * 256 + b, for units of up to 4095 bytes. The last unit may be cut short by the input's end.
// The seed generator (tools/fuzz-seeds.cpp) writes its seeds in the same form.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ombrix::fuzz {

inline constexpr std::size_t MAX_UNIT = 4095;

template <class Handler>
void for_each_unit(std::span<const std::uint8_t> input, Handler&& handle) {
    std::size_t pos = 0;
    while (pos < input.size()) {
        std::size_t length = input[pos++];
        if (length >= 0xF0) {
            if (pos == input.size()) return;
            length = (length & 0x0F) << 8 | input[pos++];
        }
        const std::size_t take = std::min(length, input.size() - pos);
        handle(input.subspan(pos, take));
        pos += take;
    }
}

// The unit header and bytes of `unit` (at most MAX_UNIT bytes) appended to `out`.
inline void append_unit(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> unit) {
    const std::size_t n = std::min(unit.size(), MAX_UNIT);
    if (n < 0xF0) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        out.push_back(static_cast<std::uint8_t>(0xF0 | n >> 8));
        out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    }
    out.insert(out.end(), unit.begin(), unit.begin() + static_cast<std::ptrdiff_t>(n));
}

// The Layer II inputs: the first byte sets the size of a logical frame, 3 × (8 + 8n) bytes for
// n = 0 … 47 (the sizes of a sub-channel's frame), and the rest is cut into logical frames of that
// size, the last one perhaps short.
template <class Handler>
void for_each_logical_frame(std::span<const std::uint8_t> input, Handler&& handle) {
    if (input.empty()) return;
    const std::size_t logical_size = 3 * (8 + 8 * static_cast<std::size_t>(input[0] % 48));
    for (std::size_t at = 1; at < input.size(); at += logical_size)
        handle(input.subspan(at, std::min(logical_size, input.size() - at)));
}

}  // namespace ombrix::fuzz
