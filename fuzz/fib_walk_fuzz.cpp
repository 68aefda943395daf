// The FIB walk and every FIG handler: the input is cut into 32-byte FIBs (the last one may be
// shorter) that all pass as having a good CRC, 12 to a transmission frame, each also read for the
// frame's CIF count, then every description of the resulting model is built.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ombrix/dsp/fic/fig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    ombrix::dsp::FigDecoder dec(nullptr, {[] { return 0.0; }, [] { return 0.0; }});
    const std::span<const uint8_t> input(data, size);
    constexpr std::size_t FRAME_BYTES = 12 * 32;
    for (std::size_t pos = 0; pos < size; pos += 32) {
        if (pos % FRAME_BYTES == 0) dec.next_frame();
        const std::span<const uint8_t> fib = input.subspan(pos, std::min<std::size_t>(32, size - pos));
        dec.feed_fib(fib, true);
        (void)ombrix::dsp::FigDecoder::first_cif_count(fib, static_cast<int>(pos % FRAME_BYTES / 32));
    }
    for (int type = 0; type < 8; ++type)
        for (int ext = 0; ext < 32; ++ext) ombrix::dsp::describe_fig(dec.ens(), type, ext);
    return 0;
}
