/*
 * Times forward transforms of a constant input, one at a time and batched, with the transform
 * object and buffers built before the loop so their setup is not timed.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "ombrix/base/fft.h"

using ombrix::dsp::cf32;
using ombrix::dsp::Fft;

static void BM_FftForward(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Fft fft(n);
    std::vector<cf32> x(n, cf32(0.5f, -0.25f)), y(n);
    for (auto _ : state) {
        fft.forward(x, y);
        benchmark::DoNotOptimize(y.data());
    }
    // Counts samples, not transforms, so rates compare across sizes.
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FftForward)->Arg(2048)->Arg(4096)->Arg(8192);

// The 76 symbols of one transmission frame in one batched transform.
static void BM_FftFrameRows(benchmark::State& state) {
    const Fft fft(2048, 76);
    // y is sized from x, so x comes first: 2048 * 76 = 155648 values each.
    std::vector<cf32> x(2048 * 76, cf32(0.5f, -0.25f)), y(x.size());
    for (auto _ : state) {
        fft.forward_rows(x, y);
        benchmark::DoNotOptimize(y.data());
    }
}
BENCHMARK(BM_FftFrameRows);
