#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "ombrix/dsp/measure/audiometer.h"
#include "ombrix/dsp/measure/loudness.h"

using ombrix::dsp::AudioMeter;
using ombrix::dsp::FS_OUT;
using ombrix::dsp::LoudnessMeter;

namespace {

// One second of interleaved stereo programme-like material at FS_OUT.
std::vector<float> one_second() {
    std::vector<float> pcm(2 * FS_OUT);
    for (int i = 0; i < FS_OUT; ++i) {
        const double t = static_cast<double>(i) / FS_OUT;
        pcm[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t) +
                                        0.2 * std::sin(2 * std::numbers::pi * 7100 * t));
        pcm[2 * i + 1] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 660 * t + 1.0));
    }
    return pcm;
}

// One second of speech-like stereo: noise bursts at a syllable's rate, each rising and falling
// over 250 ms, over a quiet steady tone; the loud moments are few, as in programme material.
std::vector<float> one_second_of_bursts() {
    std::vector<float> pcm(2 * FS_OUT);
    std::uint64_t seed = 7;
    for (int i = 0; i < FS_OUT; ++i) {
        const double t = static_cast<double>(i) / FS_OUT;
        const double syllable = std::pow(std::sin(std::numbers::pi * 4.0 * t), 4.0);
        for (int c = 0; c < 2; ++c) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            const double noise = static_cast<double>(seed >> 11) / (1ull << 53) - 0.5;
            pcm[2 * i + c] = static_cast<float>(0.9 * syllable * noise +
                                                0.02 * std::sin(2 * std::numbers::pi * 1000 * t + c));
        }
    }
    return pcm;
}

}  // namespace

// The whole audio meter per second of stereo audio: ten blocks of levels, true peak and loudness,
// of steady tones (0) and of speech-like bursts (1).
static void BM_AudioMeterSecond(benchmark::State& state) {
    const auto pcm = state.range(0) == 0 ? one_second() : one_second_of_bursts();
    AudioMeter meter;
    for (auto _ : state) {
        meter.add(pcm);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * FS_OUT);
}
BENCHMARK(BM_AudioMeterSecond)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// K-weighting and block powers alone, per second of stereo audio.
static void BM_LoudnessSecond(benchmark::State& state) {
    const auto pcm = one_second();
    std::vector<double> l(FS_OUT), r(FS_OUT);
    for (int i = 0; i < FS_OUT; ++i) l[i] = pcm[2 * i], r[i] = pcm[2 * i + 1];
    LoudnessMeter meter(FS_OUT);
    for (auto _ : state) {
        for (std::size_t b = 0; b < 10; ++b)
            meter.add(std::span(l).subspan(b * AudioMeter::BLOCK, AudioMeter::BLOCK),
                      std::span(r).subspan(b * AudioMeter::BLOCK, AudioMeter::BLOCK));
        benchmark::DoNotOptimize(meter.momentary());
    }
    state.SetItemsProcessed(state.iterations() * FS_OUT);
}
BENCHMARK(BM_LoudnessSecond)->Unit(benchmark::kMicrosecond);

// One snapshot after the given minutes of audio (integrated loudness, loudness range and the
// rest): the same after a minute as after an hour, when the range's window is full.
static void BM_AudioMeterSnapshot(benchmark::State& state) {
    const auto pcm = one_second();
    AudioMeter meter;
    for (int s = 0; s < 60 * state.range(0); ++s) meter.add(pcm);
    for (auto _ : state) benchmark::DoNotOptimize(meter.snapshot());
}
BENCHMARK(BM_AudioMeterSnapshot)->Arg(1)->Arg(60)->Unit(benchmark::kMicrosecond);

// One integrated-loudness reading after the given minutes of gating blocks at ten a second, the
// level wandering between -50 and -5 LUFS. The meter is fed one-sample blocks so that a day of
// gating blocks is quick to build; a reading only sees the blocks' powers.
static void BM_IntegratedReading(benchmark::State& state) {
    LoudnessMeter meter(FS_OUT);
    std::uint64_t seed = 1;
    double level_db = -20.0;
    std::array<double, 1> l{}, r{};
    for (long b = 0; b < 600 * state.range(0); ++b) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        level_db = std::clamp(level_db + static_cast<double>(seed >> 40) / (1ull << 24) - 0.5, -50.0, -5.0);
        l[0] = r[0] = std::pow(10.0, level_db / 20.0);
        meter.add(l, r);
    }
    for (auto _ : state) benchmark::DoNotOptimize(meter.integrated());
}
BENCHMARK(BM_IntegratedReading)->Arg(1)->Arg(24 * 60)->Unit(benchmark::kMicrosecond);
