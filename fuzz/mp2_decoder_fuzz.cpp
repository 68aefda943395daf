// MPEG Layer II frames into the MP2 decoder (mpg123), as the receiver's audio path hands them on:
// the input's first byte picks the size of the sub-channel's logical frames (3 bytes per kbit/s,
// 8 to 384 kbit/s), the rest is cut into logical frames of that size (the last one may be
// shorter), which are joined into Layer II frames. Every frame whose CRC does not fail, frames
// without a CRC among them, goes to the decoder, whose PCM must be interleaved stereo at an
// enabled rate. The input format is that of fuzz/mp2_frame_fuzz.cpp, whose seeds these are too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "fuzz/support/checks.h"
#include "fuzz/support/codecs.h"
#include "fuzz/support/units.h"
#include "ombrix/codecs/mp2.h"

using namespace ombrix::codecs;
using ombrix::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::optional<Mp2Decoder> dec = ombrix::fuzz::open_decoder([] { return Mp2Decoder(); });
    if (!dec) return 0;
    Mp2FrameAssembler assembler;
    ombrix::fuzz::for_each_logical_frame(std::span(data, size), [&](std::span<const uint8_t> logical) {
        const Mp2FrameAssembler::Unit unit = assembler.push(logical);
        if (!unit.header || check_crc(unit.frame, *unit.header) == Mp2Crc::failed) return;
        const std::span<const float> pcm = dec->decode(unit.frame);
        require(pcm.size() % 2 == 0, "interleaved stereo");
        const std::optional<int> rate = dec->sample_rate();
        require(pcm.empty() || (rate && ombrix::fuzz::dab_output_rate(*rate)), "an enabled rate");
        require(dec->channels() == 1 || dec->channels() == 2, "mono or stereo");
    });
    return 0;
}
