// RF measurement cost per 96 ms frame on the recorded signal: the work of every frame (CNR,
// impulse response, TII collection, SNR, phase error, constellation and coherent MER on one group
// of carriers), the first frame after a reset evaluated on all of them, the TII list with its
// delays measured anew, and the spectrum.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "ombrix/dsp/measure/measure.h"
#include "ombrix/dsp/ofdm/ofdm.h"
#include "recording.h"

using namespace ombrix::dsp;

namespace {

using ombrix::bench::RECORDED_FRAMES;
using ombrix::bench::recording;

// The demodulated frames of the recording; every second one carries TII.
const std::vector<FrameResult>& frames() {
    static const std::vector<FrameResult> f = [] {
        OfdmDemod demod;
        const auto frames = demod.feed(recording());
        return std::vector<FrameResult>(frames.begin(), frames.end());
    }();
    return f;
}

void BM_RfUpdateEveryFrame(benchmark::State& state) {
    RfMeasure m;
    std::size_t i = 0;
    const auto next = [&]() -> const FrameResult& { return frames()[i++ % frames().size()]; };
    // The first frame is evaluated on every carrier, timed by the benchmark below; each later one
    // on one group of them.
    m.update(next());
    for (auto _ : state) benchmark::DoNotOptimize(m.update(next()));
}
BENCHMARK(BM_RfUpdateEveryFrame)->Unit(benchmark::kMicrosecond);

void BM_RfUpdateEvaluationFrame(benchmark::State& state) {
    RfMeasure m;
    const FrameResult& frame = frames().front();
    for (auto _ : state) {
        m.reset();  // the first frame after a reset is evaluated
        benchmark::DoNotOptimize(m.update(frame));
    }
}
BENCHMARK(BM_RfUpdateEvaluationFrame)->Unit(benchmark::kMicrosecond);

// Per snapshot: the impulse-response curve and peaks and the TII list, its delays measured anew
// over a full history of 24 TII frames.
void BM_SnapshotFigures(benchmark::State& state) {
    double now = 0.0;
    RfMeasure m([&] { return now; });
    std::size_t i = 0;
    while (m.tii_history() < RfMeasure::TII_HISTORY) m.update(frames()[i++ % frames().size()]);
    for (auto _ : state) {
        state.PauseTiming();
        now += 2.0;
        // Two frames hold one TII frame, so the cached delays are stale.
        m.update(frames()[i++ % frames().size()]);
        m.update(frames()[i++ % frames().size()]);
        state.ResumeTiming();
        benchmark::DoNotOptimize(m.cir_db());
        benchmark::DoNotOptimize(m.cir_peaks());
        benchmark::DoNotOptimize(m.tii_list());
    }
}
BENCHMARK(BM_SnapshotFigures)->Unit(benchmark::kMicrosecond);

// A computed spectrum (every 8th block) from a 32768-sample block, and the result per snapshot.
void BM_SpectrumUpdate(benchmark::State& state) {
    SpectrumMeter meter;
    const auto block = std::span(recording()).first(8 * SpectrumMeter::NFFT);
    for (auto _ : state) {
        meter.clear_average();  // makes every call compute
        meter.update(block, FS);
    }
}
BENCHMARK(BM_SpectrumUpdate)->Unit(benchmark::kMicrosecond);

void BM_SpectrumResult(benchmark::State& state) {
    SpectrumMeter meter;
    meter.update(std::span(recording()).first(8 * SpectrumMeter::NFFT), FS);
    for (auto _ : state) benchmark::DoNotOptimize(meter.result());
}
BENCHMARK(BM_SpectrumResult)->Unit(benchmark::kMicrosecond);

}  // namespace
