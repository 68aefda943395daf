// AAC encoder speed: access units per second for each default simulator service, and the four
// services together per 120 ms superframe period (real time is 120 ms per iteration).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "ombrix/codecs/aacenc.h"
#include "ombrix/native/binding.h"

namespace {

struct Service {
    int s, channels;
    bool sbr, ps;
};

// The default services: 96 kbit/s SBR stereo, 64 kbit/s SBR stereo, 48 kbit/s PS, 128 kbit/s LC.
constexpr Service SERVICES[] = {
    {12, 2, true, false}, {8, 2, true, false}, {6, 2, true, true}, {16, 2, false, false}};

// A few blocks of chords over noise, reused in turn.
std::vector<std::vector<int16_t>> programme(int frame, int channels) {
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 500.0);
    std::vector<std::vector<int16_t>> blocks(8);
    long n = 0;
    for (auto& b : blocks) {
        for (int i = 0; i < frame; ++i, ++n)
            for (int c = 0; c < channels; ++c) {
                double v = noise(rng);
                for (double f : {220.0, 330.0, 440.0, 1250.0, 3100.0})
                    v += 2500.0 * std::sin(2 * std::numbers::pi * f * (c + 1) * n / 48000.0);
                b.push_back(static_cast<int16_t>(v));
            }
    }
    return blocks;
}

void load_fec() { ombrix::native::load(OMBRIX_NATIVE_DIR); }

void BM_AacEncodeService(benchmark::State& state) {
    load_fec();
    const Service svc = SERVICES[state.range(0)];
    ombrix::codecs::AacEncoder enc(svc.s, 48000, svc.channels, svc.sbr, svc.ps);
    const auto blocks = programme(enc.frame(), svc.channels);
    const std::vector<uint8_t> pad = {0, 0};
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(enc.encode(blocks[i++ % blocks.size()], pad));
    state.counters["AUs/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AacEncodeService)->DenseRange(0, 3);

// One superframe of every default service: 120 ms of programme.
void BM_AacDefaultServicesSuperframe(benchmark::State& state) {
    load_fec();
    std::vector<ombrix::codecs::AacEncoder> encoders;
    std::vector<std::vector<std::vector<int16_t>>> blocks;
    for (const Service& svc : SERVICES) {
        encoders.emplace_back(svc.s, 48000, svc.channels, svc.sbr, svc.ps);
        blocks.push_back(programme(encoders.back().frame(), svc.channels));
    }
    const std::vector<uint8_t> pad = {0, 0};
    std::size_t i = 0;
    for (auto _ : state) {
        for (std::size_t e = 0; e < encoders.size(); ++e) {
            const int aus = encoders[e].frame() == 1920 ? 3 : 6;
            for (int a = 0; a < aus; ++a)
                benchmark::DoNotOptimize(encoders[e].encode(blocks[e][(i + a) % 8], pad));
        }
        i += 6;
    }
    state.counters["real_time_share"] =
        benchmark::Counter(0.120 * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AacDefaultServicesSuperframe)->Unit(benchmark::kMillisecond);

}  // namespace
