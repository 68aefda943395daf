// Receiver front end per 96 ms transmission frame: OFDM demodulation, FIC and one sub-channel
// decode, and the stream resampler at a typical device rate. Real time is 96 ms a frame.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "ombrix/dsp/channel.h"
#include "ombrix/dsp/ofdm/ofdm.h"
#include "ombrix/dsp/resample.h"
#include "ombrix/native/binding.h"
#include "recording.h"

using namespace ombrix::dsp;

namespace {

using ombrix::bench::recorded_frame;
using ombrix::bench::recording;

// Feeds the looped recording one frame's worth at a time.
class LoopedFeed {
public:
    std::span<const FrameResult> next(OfdmDemod& demod) { return demod.feed(recorded_frame(index_++)); }

private:
    std::size_t index_ = 0;
};

void BM_DemodulateFrame(benchmark::State& state) {
    OfdmDemod demod;
    LoopedFeed feed;
    for (int i = 0; i < 3; ++i) feed.next(demod);  // acquisition
    std::size_t frames = 0;
    for (auto _ : state) {
        const auto results = feed.next(demod);
        frames += results.size();
        benchmark::DoNotOptimize(results.data());
    }
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_DemodulateFrame)->Unit(benchmark::kMillisecond);

// FIC and one 96 kbit/s EEP 3-A sub-channel (72 CU) of one frame.
void BM_FicAndSubchannelPerFrame(benchmark::State& state) {
    ombrix::native::load(OMBRIX_NATIVE_DIR);
    OfdmDemod demod;
    LoopedFeed feed;
    std::span<const FrameResult> results;
    while (results.empty()) results = feed.next(demod);
    const FrameResult frame = results.front();
    FicDecoder fic;
    SubchannelDecoder subchannel(1, 0, 72, eep(0, 2, 72));
    for (auto _ : state) {
        benchmark::DoNotOptimize(fic.decode(frame.soft).data());
        for (const auto cif : msc_cifs(frame.soft)) benchmark::DoNotOptimize(subchannel.push_cif(cif));
    }
}
BENCHMARK(BM_FicAndSubchannelPerFrame)->Unit(benchmark::kMillisecond);

// Input samples per second at 2.5 MS/s in device-sized blocks.
void BM_Resample2500k(benchmark::State& state) {
    StreamResampler resampler(2500000.0);
    const std::size_t block = static_cast<std::size_t>(state.range(0));
    const auto& x = recording();
    std::size_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(resampler.process(std::span(x).subspan(at, block)).data());
        at = (at + block) % (x.size() - block);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block));
}
BENCHMARK(BM_Resample2500k)->Arg(16384)->Arg(262144);

}  // namespace
