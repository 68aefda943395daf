// libFuzzer target for the MPEG Layer II frame path: the input's first byte picks the size of a
// sub-channel's logical frames (3 bytes per kbit/s, 8 to 384 kbit/s); the rest is cut into logical
// frames of that size (the last one may be shorter), which are joined into Layer II frames as the
// receiver joins them, and every complete frame has its header read and its CRC checked. The
// input as a whole is checked as one frame of its own length as well. Seeds in
// fuzz/corpus/mp2_frame/, made by fuzz/mp2_frame_seeds.py.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/support/units.h"
#include "ombrix/codecs/mp2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace ombrix::codecs;
    if (size == 0) return 0;
    const std::span<const uint8_t> input(data, size);
    Mp2FrameAssembler assembler;
    ombrix::fuzz::for_each_logical_frame(input, [&](std::span<const uint8_t> logical) {
        const Mp2FrameAssembler::Unit unit = assembler.push(logical);
        if (unit.header) {
            // The frame handed out must be whole and start with the header it was judged by.
            if (unit.frame.size() < 4 || parse_header(unit.frame) != unit.header) __builtin_trap();
            check_crc(unit.frame, *unit.header);
        }
    });
    const std::span<const uint8_t> whole = input.subspan(1);
    if (const auto header = parse_header(whole)) check_crc(whole, *header);
    return 0;
}
