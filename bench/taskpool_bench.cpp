// What one run of the sub-channel pool costs around its tasks: small tasks, as a frame of a
// low-rate sub-channel gives them, over pools from none (all on the caller's thread) to several
// threads. CPU time is the whole process's; run pinned to one core (taskset -c N) to see the
// hand-over cost where it buys nothing.
#include <benchmark/benchmark.h>

#include <numeric>
#include <vector>

#include "ombrix/dsp/receiver/taskpool.h"

namespace {

void BM_PoolRun(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const auto tasks = static_cast<std::size_t>(state.range(1));
    ombrix::dsp::TaskPool pool(threads, "bench");
    // About a microsecond of work each.
    std::vector<std::vector<float>> data(tasks, std::vector<float>(1024, 1.0f));
    std::vector<float> sums(tasks);
    for (auto _ : state) {
        pool.run(tasks,
                 [&](std::size_t i) { sums[i] = std::accumulate(data[i].begin(), data[i].end(), 0.0f); });
        benchmark::DoNotOptimize(sums.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tasks));
}
BENCHMARK(BM_PoolRun)
    ->MeasureProcessCPUTime()
    ->ArgsProduct({{0, 1, 2, 4}, {1, 3, 8}})
    ->ArgNames({"threads", "tasks"});

}  // namespace
