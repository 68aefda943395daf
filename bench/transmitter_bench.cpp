// How far ahead of real time the transmitter model runs: one frame is due every 96 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "ombrix/dsp/params.h"
#include "ombrix/native/binding.h"
#include "ombrix/sim/transmitter.h"

namespace sim = ombrix::sim;

namespace {

// Loaded during static initialisation, before the benchmark runner starts any thread.
const bool library_loaded = (ombrix::native::load(OMBRIX_NATIVE_DIR), true);

// The simulator's default ensemble: four services, 284 CUs.
sim::SimEnsemble default_ensemble() {
    return sim::SimEnsemble({.services = {sim::SimService(0x8F01, "HX Radio One", "HX One", 1, 96),
                                          sim::SimService(0x8F02, "HX Jazz", "Jazz", 2, 64, {.pty = 24}),
                                          sim::SimService(0x8F03, "HX News 24", "News 24", 3, 48, {.pty = 1}),
                                          sim::SimService(0x8F04, "HX Classic", "Classic", 4, 128,
                                                          {.protection = {0, 1}, .pty = 14})}});
}

std::vector<sim::CifFrames> random_frames(const sim::SimEnsemble& ens) {
    std::mt19937 rng(1);
    std::vector<sim::CifFrames> out(4);
    for (sim::CifFrames& m : out)
        for (const sim::SimService& s : ens.services) {
            sim::Bytes b(static_cast<std::size_t>(s.bitrate) * 3);
            for (auto& v : b) v = static_cast<std::uint8_t>(rng());
            m[s.subch_id] = std::move(b);
        }
    return out;
}

}  // namespace

// Whole frames of the default ensemble with TII; items are frames.
static void BM_ModulateFrame(benchmark::State& state) {
    const sim::SimEnsemble ens = default_ensemble();
    sim::DabModulator mod(ens, sim::TiiCode{11, 1});
    const std::vector<sim::CifFrames> frames = random_frames(ens);
    std::vector<sim::cf32> out(ombrix::dsp::FRAME);
    const auto utc =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    for (auto _ : state) {
        mod.frame(frames, utc, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 0.096, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ModulateFrame)->Unit(benchmark::kMillisecond);

// The FIC of one frame: FIG cycle, 12 FIBs with CRC, dispersal and coding.
static void BM_FicBits(benchmark::State& state) {
    const sim::SimEnsemble ens = default_ensemble();
    sim::DabModulator mod(ens);
    const auto utc =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    for (auto _ : state) benchmark::DoNotOptimize(mod.fic_symbol_bits(utc));
}
BENCHMARK(BM_FicBits)->Unit(benchmark::kMicrosecond);

// One CIF of the default ensemble's four sub-channels.
static void BM_Cif(benchmark::State& state) {
    const sim::SimEnsemble ens = default_ensemble();
    sim::DabModulator mod(ens);
    const std::vector<sim::CifFrames> frames = random_frames(ens);
    for (auto _ : state) benchmark::DoNotOptimize(mod.cif_bits(frames[0]));
}
BENCHMARK(BM_Cif)->Unit(benchmark::kMicrosecond);
