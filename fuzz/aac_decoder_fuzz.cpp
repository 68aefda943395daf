// DAB+ access units into the AAC decoder (faad2), as the receiver's audio path hands them on.
// The input is a sequence of units (fuzz/support/units.h):
//   a unit of one byte sets the stream's format from its low four bits (48 kHz DAC rate, SBR,
//     stereo, PS), as a superframe header does: a new format gets a new decoder, made from the
//     AudioSpecificConfig of those flags;
//   an empty unit is an AU whose CRC failed, which the decoder conceals;
//   any other unit is a good AU: its PAD goes to a PAD decoder, the AU to the AAC decoder.
// The stream starts as 48 kHz stereo with SBR. Every frame handed out must be interleaved stereo
// of finite samples at a DAB+ output rate.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "fuzz/support/checks.h"
#include "fuzz/support/codecs.h"
#include "fuzz/support/units.h"
#include "ombrix/codecs/aac.h"
#include "ombrix/dsp/msc/dabplus.h"
#include "ombrix/dsp/pad/pad.h"

namespace {

using ombrix::codecs::AacDecoder;
using ombrix::fuzz::require;

struct Format {
    bool dac_48, sbr, stereo, ps;
    bool operator==(const Format&) const = default;
};

std::optional<AacDecoder> open_decoder(const Format& f) {
    return ombrix::fuzz::open_decoder(
        [&] { return AacDecoder(ombrix::codecs::dabplus_asc(f.dac_48, f.sbr, f.stereo, f.ps)); });
}

void check_frame(std::span<const float> pcm, const AacDecoder& dec) {
    require(pcm.size() % 2 == 0, "interleaved stereo");
    for (const float sample : pcm) require(std::isfinite(sample), "finite samples");
    const std::optional<int> rate = dec.sample_rate();
    require(!rate || ombrix::fuzz::dab_output_rate(*rate), "a DAB+ output rate");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Format format{true, true, true, false};
    std::optional<AacDecoder> dec = open_decoder(format);
    ombrix::dsp::PadDecoder pad;
    ombrix::fuzz::for_each_unit(std::span(data, size), [&](std::span<const uint8_t> unit) {
        if (unit.size() == 1) {
            const Format next{(unit[0] & 1) != 0, (unit[0] & 2) != 0, (unit[0] & 4) != 0, (unit[0] & 8) != 0};
            if (next == format) return;
            format = next;
            dec.reset();
            dec = open_decoder(format);
            return;
        }
        const bool crc_ok = !unit.empty();
        if (crc_ok)
            if (const std::optional<ombrix::dsp::Pad> p = ombrix::dsp::extract_pad(unit))
                pad.feed(p->xpad(), std::span<const uint8_t>(p->fpad));
        if (!dec) return;
        if (const std::optional<std::span<const float>> pcm = dec->decode(unit, !crc_ok))
            check_frame(*pcm, *dec);
    });
    return 0;
}
