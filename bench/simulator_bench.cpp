// How far ahead of real time the ensemble simulator runs: one frame is due every 96 ms, with all
// four services encoding. Items are frames (or logical frames for one service, 24 ms each).
#include <benchmark/benchmark.h>

#include <vector>

#include "ombrix/dsp/params.h"
#include "ombrix/native/binding.h"
#include "ombrix/sim/simulator.h"

namespace sim = ombrix::sim;

namespace {

// Loaded during static initialisation, before the benchmark runner starts any thread.
const bool library_loaded = (ombrix::native::load(OMBRIX_NATIVE_DIR), true);

}  // namespace

// Whole frames of the default ensemble: audio, modulation and channel model.
static void BM_SimulatorFrame(benchmark::State& state) {
    sim::DabSimulator simulator;
    std::vector<sim::cf32> out(ombrix::dsp::FRAME);
    for (auto _ : state) {
        simulator.next_frame(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["x_realtime"] =
        benchmark::Counter(0.096 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimulatorFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The channel model alone on a frame: second transmitter, fading, offset, noise and level.
static void BM_ChannelModel(benchmark::State& state) {
    sim::DabSimulator simulator({{0x8F01, "One", "One", 1, 32, {}}});
    simulator.fading = true;
    simulator.freq_offset = 1500.0;
    std::vector<sim::cf32> x = simulator.next_frame();
    std::vector<sim::cf32> out(ombrix::dsp::FRAME);
    for (auto _ : state) {
        simulator.apply_channel(x, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChannelModel)->Unit(benchmark::kMillisecond);

// One default service's logical frames, encoding included; argument: the service's position.
static void BM_AudioServiceTake(benchmark::State& state) {
    const sim::ServiceRecord& r = sim::DEFAULT_SERVICES[static_cast<std::size_t>(state.range(0))];
    const sim::SimService svc(r.sid, r.label, r.short_label, r.subch_id, r.bitrate, r.options);
    sim::AudioService audio(svc, 1);
    for (auto _ : state) benchmark::DoNotOptimize(audio.take());
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(r.label);
    state.counters["x_realtime"] =
        benchmark::Counter(0.024 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AudioServiceTake)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
