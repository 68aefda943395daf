// The demodulator's frame path as the receiver drives it: each block written straight into the
// stream window, with the writing timed as well or not, so that the demodulation alone is timed,
// also while it corrects the receiver's sample clock; and its hot parts alone: the oscillator over
// a frame, the soft bits of a frame, the slide of a frame's windows read from its own symbols and
// the clock correction's interpolation of a frame. Real time is 96 ms a frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "ombrix/dsp/ofdm/ofdm.h"
#include "recording.h"
#include "support/impairment.h"

using namespace ombrix::dsp;

namespace {

using ombrix::bench::recorded_frame;
using ombrix::bench::recording;

// Feeds the demodulator three frames (acquisition, and the clock where it is off), then one frame
// an iteration; only the demodulation is timed, not the writing of the next frame.
template <typename WriteNext>
void demodulate_frames(benchmark::State& state, OfdmDemod& demod, WriteNext write_next) {
    for (int i = 0; i < 3; ++i) {
        write_next();
        demod.feed_input(FRAME);
    }
    std::size_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        write_next();
        state.ResumeTiming();
        const auto results = demod.feed_input(FRAME);
        frames += results.size();
        benchmark::DoNotOptimize(results.data());
    }
    state.counters["frames"] = static_cast<double>(frames);
}

void BM_DemodulateWrittenFrame(benchmark::State& state) {
    OfdmDemod demod;
    std::size_t index = 0;
    demodulate_frames(state, demod, [&] {
        const auto frame = recorded_frame(index++);
        std::copy(frame.begin(), frame.end(), demod.input_space(FRAME).begin());
    });
}
BENCHMARK(BM_DemodulateWrittenFrame)->Unit(benchmark::kMicrosecond);

// The same with the writing timed too, a frame an iteration in blocks of 32 ms as a source hands
// them over: what keeping the stream costs beside the demodulation.
void BM_DemodulateFedFrame(benchmark::State& state) {
    constexpr std::size_t BLOCK = 65536;
    OfdmDemod demod;
    std::size_t index = 0, frames = 0;
    for (auto _ : state) {
        const auto frame = recorded_frame(index++);
        for (std::size_t at = 0; at < frame.size(); at += BLOCK) {
            const std::size_t n = std::min(BLOCK, frame.size() - at);
            std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(at), n, demod.input_space(n).begin());
            frames += demod.feed_input(n).size();
        }
    }
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_DemodulateFedFrame)->Unit(benchmark::kMicrosecond);

// The recording played 6 times through `channel`.
std::vector<cf32> impaired_recording(const ombrix::test::ImpairmentConfig& channel) {
    std::vector<cf32> looped;
    for (int i = 0; i < 6; ++i) looped.insert(looped.end(), recording().begin(), recording().end());
    return ombrix::test::Impairment(channel).process(looped);
}

// As a receiver whose clock runs `ppm` fast takes it: resampled and tuned off by -ppm at 225 MHz.
ombrix::test::ImpairmentConfig clocked(int ppm) {
    return {.freq_offset_hz = -ppm * 225.0, .sample_rate_offset_ppm = static_cast<double>(ppm)};
}

// Feeds `x` a frame at a time.
void demodulate_signal(benchmark::State& state, const std::vector<cf32>& x) {
    OfdmDemod demod;
    std::size_t at = 0;
    demodulate_frames(state, demod, [&] {
        std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(at), FRAME, demod.input_space(FRAME).begin());
        at += FRAME;
    });
    state.counters["clock_ppm"] = demod.clock_offset() * 1e6;
}

// Argument: the clock offset in ppm. A fixed number of frames, since the signal is not a loop.
void BM_DemodulateClockOffsetFrame(benchmark::State& state) {
    demodulate_signal(state, impaired_recording(clocked(static_cast<int>(state.range(0)))));
}
BENCHMARK(BM_DemodulateClockOffsetFrame)
    ->ArgName("ppm")
    ->Arg(0)
    ->Arg(50)
    ->Arg(-150)
    ->Iterations(40)
    ->Unit(benchmark::kMicrosecond);

// The same through a typical urban channel at 80 km/h (225 MHz), C/N 20 dB: every frame's clock
// is judged on its slide, and every window is read at the clock.
void BM_DemodulateFadingClockFrame(benchmark::State& state) {
    ombrix::test::ImpairmentConfig channel = clocked(static_cast<int>(state.range(0)));
    channel.cn_db = 20.0;
    channel.signal_power = 0.0613;
    channel.fading = ombrix::test::cost207_typical_urban(ombrix::test::doppler_hz(80.0, 225e6));
    channel.seed = 1;
    demodulate_signal(state, impaired_recording(channel));
}
BENCHMARK(BM_DemodulateFadingClockFrame)
    ->ArgName("ppm")
    ->Arg(50)
    ->Iterations(40)
    ->Unit(benchmark::kMicrosecond);

void BM_OscillatorFrame(benchmark::State& state) {
    OfdmDemod demod;
    demod.feed(std::span(recording()).first(3 * FRAME));  // a locked frequency
    const auto frame = recorded_frame(0);
    std::vector<cf32> out(frame.size());
    for (auto _ : state) {
        demod.nco(frame, 0.25, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_OscillatorFrame)->Unit(benchmark::kMicrosecond);

// The same at a carrier found 11.25 kHz off, where every phasor moves.
void BM_OscillatorMovingFrame(benchmark::State& state) {
    OfdmDemod demod;
    const std::vector<cf32> x = impaired_recording(clocked(50));
    demod.feed(std::span(x).first(3 * FRAME));
    const std::span<const cf32> frame = std::span(x).subspan(3 * FRAME, FRAME);
    std::vector<cf32> out(frame.size());
    for (auto _ : state) {
        demod.nco(frame, 0.25, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["freq_hz"] = demod.freq();
}
BENCHMARK(BM_OscillatorMovingFrame)->Unit(benchmark::kMicrosecond);

void BM_SoftBitsFrame(benchmark::State& state) {
    OfdmDemod demod;
    const auto frames = demod.feed(recording());
    const std::vector<cf32> carriers = frames.front().carriers;
    std::vector<float> soft(static_cast<std::size_t>(OfdmDemod::SOFT_ROWS) * BITS_PER_SYMBOL);
    for (auto _ : state) {
        OfdmDemod::soft_bits(carriers, soft);
        benchmark::DoNotOptimize(soft.data());
    }
}
BENCHMARK(BM_SoftBitsFrame)->Unit(benchmark::kMicrosecond);

// Measured by every frame whose comparison with the one before is not believed: in fading, all.
void BM_SlidePerSymbolFrame(benchmark::State& state) {
    OfdmDemod demod;
    const std::vector<cf32> carriers = demod.feed(recording()).front().carriers;
    for (auto _ : state) benchmark::DoNotOptimize(OfdmDemod::slide_per_symbol(carriers));
}
BENCHMARK(BM_SlidePerSymbolFrame)->Unit(benchmark::kMicrosecond);

// The check of every good frame for a step between its symbols.
void BM_WeakestSymbolPairFrame(benchmark::State& state) {
    OfdmDemod demod;
    const std::vector<cf32> carriers = demod.feed(recording()).front().carriers;
    for (auto _ : state) benchmark::DoNotOptimize(OfdmDemod::weakest_symbol_pair(carriers));
}
BENCHMARK(BM_WeakestSymbolPairFrame)->Unit(benchmark::kMicrosecond);

// The clock correction's interpolation of a frame's windows. Argument: the clock offset in ppm; at
// 0 the windows start between samples and keep their phase throughout.
void BM_InterpolateFrame(benchmark::State& state) {
    const OfdmDemod demod;
    const std::vector<cf32>& x = recording();
    std::vector<cf32> out(T_U);
    const double step = 1.0 + static_cast<double>(state.range(0)) * 1e-6;
    for (auto _ : state)
        for (int l = 0; l < L_SYMBOLS; ++l) {
            const double start = OfdmDemod::INTERP_REACH + 0.3 + l * T_S * step;
            demod.interpolate(std::span(x).subspan(0, static_cast<std::size_t>(start + T_U * step) + T_S),
                              start, step, out);
            benchmark::DoNotOptimize(out.data());
        }
}
BENCHMARK(BM_InterpolateFrame)
    ->ArgName("ppm")
    ->Arg(0)
    ->Arg(10)
    ->Arg(50)
    ->Arg(-150)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
