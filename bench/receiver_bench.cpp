// Receiver cost per transmission frame on the reference recording (three sub-channels decoded
// continuously), with and without a selected service decoded to PCM, on the DSP thread alone or
// with the sub-channels spread over the decoding pool; and the heap allocations per frame on the
// DSP thread once the receiver has settled.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "ombrix/dsp/receiver.h"
#include "ombrix/native/binding.h"
#include "support/allocation_count.h"
#include "support/iq_file.h"

using ombrix::dsp::cf32;

namespace {

const std::vector<cf32>& recording() {
    static const std::vector<cf32> x = ombrix::test::read_u8(
        std::filesystem::path(OMBRIX_SHARED_DIR) / "testsignals" / "verif_A.u8", 0, 84 * ombrix::dsp::FRAME);
    return x;
}

// state.range(0): the SId to select, 0 for none; state.range(1): 1 for the DSP thread alone.
// Counts 96 ms frames processed per second and seconds of signal per second (the real-time factor),
// both per second of the whole process's CPU time, so that the pool's threads count too. The
// allocations are those of the DSP thread in the second half of the recording, per frame.
void BM_ReceiverOnRecording(benchmark::State& state) {
    constexpr std::size_t BLOCK = 65536;
    ombrix::native::load(OMBRIX_NATIVE_DIR);
    const auto& x = recording();
    const std::size_t settled = x.size() / 2 / BLOCK * BLOCK;
    std::size_t frames = 0;
    std::size_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ombrix::dsp::DabReceiver rx;
        if (state.range(0)) rx.select(static_cast<std::uint32_t>(state.range(0)));
        rx.set_serial(state.range(1) != 0);
        std::optional<ombrix::test::AllocationCount> count;
        state.ResumeTiming();
        for (std::size_t at = 0; at < x.size(); at += BLOCK) {
            if (at == settled) count.emplace();
            rx.process(std::span(x).subspan(at, std::min(BLOCK, x.size() - at)));
        }
        allocations += count->count();
        frames += x.size() / ombrix::dsp::FRAME;
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(frames) * 0.096, benchmark::Counter::kIsRate);
    const double steady_frames = static_cast<double>(state.iterations()) *
                                 static_cast<double>(x.size() - settled) / ombrix::dsp::FRAME;
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / steady_frames;
}
BENCHMARK(BM_ReceiverOnRecording)
    ->ArgNames({"sid", "serial"})
    ->Args({0x4A01, 1})
    ->Args({0, 0})
    ->Args({0x4A01, 0})
    ->Args({0x4A03, 0})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
