#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "ombrix/dsp/audiometer.h"
#include "ombrix/dsp/loudness.h"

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

}  // namespace

// The whole audio meter per second of stereo audio: ten blocks of levels, true peak and loudness.
static void BM_AudioMeterSecond(benchmark::State& state) {
    const auto pcm = one_second();
    AudioMeter meter;
    for (auto _ : state) {
        meter.add(pcm);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * FS_OUT);
}
BENCHMARK(BM_AudioMeterSecond)->Unit(benchmark::kMillisecond);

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

// One snapshot after the given minutes of audio: the integrated loudness walks every gating block
// and the loudness range sorts every short-term value since the reset.
static void BM_AudioMeterSnapshot(benchmark::State& state) {
    const auto pcm = one_second();
    AudioMeter meter;
    for (int s = 0; s < 60 * state.range(0); ++s) meter.add(pcm);
    for (auto _ : state) benchmark::DoNotOptimize(meter.snapshot());
}
BENCHMARK(BM_AudioMeterSnapshot)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);
