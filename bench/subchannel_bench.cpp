#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ombrix/dsp/channel.h"
#include "ombrix/native/binding.h"

using namespace ombrix::dsp;

namespace {

// The soft bits of one frame: FIC and MSC, as a demodulator hands them over, of random signs.
std::vector<float> frame_soft() {
    std::vector<float> soft(static_cast<std::size_t>(FIC_SYMBOLS) * BITS_PER_SYMBOL +
                            CIFS_PER_FRAME * CIF_BITS);
    std::uint32_t state = 1;
    for (float& v : soft) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int>(state >> 24) - 128) / 128.0f;
    }
    return soft;
}

}  // namespace

// The MSC of one frame into the logical frames of N 96 kbit/s EEP 3-A sub-channels (72 CU each):
// time de-interleaving, de-puncturing, Viterbi decoding and energy dispersal. With several
// sub-channels their interleaver rows no longer stay in the nearer caches, as in a receiver.
static void BM_SubchannelsPerFrame(benchmark::State& state) {
    ombrix::native::load(OMBRIX_NATIVE_DIR);
    const std::vector<float> soft = frame_soft();
    std::vector<SubchannelDecoder> decoders;
    for (int i = 0; i < state.range(0); ++i) decoders.emplace_back(i, 72 * i, 72, eep(0, 2, 72));
    for (auto _ : state)
        for (const auto cif : msc_cifs(soft))
            for (SubchannelDecoder& decoder : decoders) benchmark::DoNotOptimize(decoder.push_cif(cif));
}
BENCHMARK(BM_SubchannelsPerFrame)->Arg(1)->Arg(3)->Arg(6)->Unit(benchmark::kMicrosecond);
