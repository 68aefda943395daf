// The DAB+ superframe layer of one sub-channel over a sequence of logical frames: the first byte
// picks the sub-channel's bit rate (8 to 64 kbit/s, so that a superframe stays small), the rest is
// cut into logical frames of 24 x s bytes. Every superframe found is corrected by Reed-Solomon,
// checked by the Fire code and split into access units; the PAD of each good one goes on to a PAD
// decoder, as the audio path does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/support/checks.h"
#include "ombrix/dsp/msc/dabplus.h"
#include "ombrix/dsp/pad/pad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int s = 1 + data[0] % 8;
    ombrix::dsp::SuperframeSync sync(8 * s);
    ombrix::dsp::PadDecoder pad;
    const std::span<const uint8_t> frames(data + 1, size - 1);
    const std::size_t frame_bytes = 24 * static_cast<std::size_t>(s);
    long superframes = 0;
    for (std::size_t pos = 0; pos + frame_bytes <= frames.size(); pos += frame_bytes) {
        const ombrix::dsp::SuperframeInfo* info = sync.push(frames.subspan(pos, frame_bytes));
        if (!info) continue;
        ++superframes;
        ombrix::fuzz::require(info->aus.size() == static_cast<std::size_t>(info->num_aus), "one pair per AU");
        for (const ombrix::dsp::AuPair& au : info->aus) {
            if (!au.crc_ok) continue;
            if (const auto p = ombrix::dsp::extract_pad(au.payload)) pad.feed(p->xpad(), std::span(p->fpad));
        }
    }
    const ombrix::dsp::SuperframeCounters& c = sync.counters();
    ombrix::fuzz::require(c.sf_ok == superframes && c.sf_ok <= c.sf_total, "superframes counted once");
    ombrix::fuzz::require(c.au_errors <= c.au_total && c.rs_uncorrectable <= c.rs_packets,
                          "counters in order");
    return 0;
}
