// How far ahead of real time the headless chain runs: the ensemble simulator alone (all four
// services encoding) and the simulator feeding the receiver with a service selected, which
// decodes every sub-channel, the PAD of every service and the audio of the selected one. One
// frame is 96 ms of signal; x_realtime is signal time over wall time.
#include <benchmark/benchmark.h>

#include <vector>

#include "ombrix/dsp/params.h"
#include "ombrix/dsp/receiver/receiver.h"
#include "ombrix/native/binding.h"
#include "ombrix/sim/simulator.h"

namespace dsp = ombrix::dsp;
namespace sim = ombrix::sim;

namespace {

// Loaded during static initialisation, before the benchmark runner starts any thread.
const bool library_loaded = (ombrix::native::load(OMBRIX_NATIVE_DIR), true);

// Enough frames for the receiver to lock, read the FIC, fill its time de-interleavers and reach
// superframe sync on every service, so that the timed frames are steady-state work.
constexpr int WARM_UP_FRAMES = 12;

void count_frames(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations());
    state.counters["x_realtime"] =
        benchmark::Counter(0.096 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

static void BM_Simulator(benchmark::State& state) {
    sim::DabSimulator simulator;
    std::vector<dsp::cf32> frame(dsp::FRAME);
    for (auto _ : state) {
        simulator.next_frame(frame);
        benchmark::DoNotOptimize(frame.data());
    }
    count_frames(state);
}
BENCHMARK(BM_Simulator)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Argument: 1 decodes the sub-channels on the calling thread alone (one core), 0 in the
// receiver's thread pool as the DSP thread does.
static void BM_SimulatorAndReceiver(benchmark::State& state) {
    sim::DabSimulator simulator;
    simulator.freq_offset = 1250.0;
    dsp::DabReceiver rx;
    rx.set_serial(state.range(0) != 0);
    rx.select(0x8F01);
    std::vector<dsp::cf32> frame(dsp::FRAME);
    for (int i = 0; i < WARM_UP_FRAMES; ++i) {
        simulator.next_frame(frame);
        rx.process(frame);
    }
    if (rx.sync_state() != dsp::SyncState::locked) state.SkipWithError("the receiver did not lock");
    std::size_t pcm_values = 0;
    for (auto _ : state) {
        simulator.next_frame(frame);
        for (const dsp::PcmBlock& b : rx.process(frame)) pcm_values += b.size();
    }
    if (pcm_values == 0) state.SkipWithError("no audio came out");
    count_frames(state);
    state.SetLabel(state.range(0) ? "one core" : "pool");
}
BENCHMARK(BM_SimulatorAndReceiver)
    ->ArgName("serial")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5.0);
