// The MOT assembler under the data groups of a hostile transmitter: 16 transport ids fed ever-new
// header and body segment numbers of one size, until every object has passed its cap and been
// dropped. Besides the time per data group it reports what the heap really held at its peak
// (glibc's count of bytes in use, so a Release build without sanitizers) beside the assembler's
// own accounting and its cap.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ombrix/dsp/pad.h"

namespace {

using ombrix::dsp::MotAssembler;

std::size_t heap_in_use() { return mallinfo2().uordblks; }

void BM_MotEverNewSegments(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    // Segment field, user access field with the transport id, segmentation header, no CRC.
    std::vector<std::uint8_t> dg = {
        0x33, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(size)};
    dg.resize(dg.size() + size, 0x5a);
    std::size_t peak_heap = 0, peak_held = 0;
    long long groups = 0;
    for (auto _ : state) {
        const std::size_t heap_before = heap_in_use();
        MotAssembler mot([](ombrix::dsp::MotObject) {});
        for (int number = 0; number < 0x8000; ++number)
            for (const int type : {3, 4})
                for (int tid = 0; tid < 16; ++tid) {
                    dg[0] = static_cast<std::uint8_t>(0x30 | type);
                    dg[2] = static_cast<std::uint8_t>(number >> 8);
                    dg[3] = static_cast<std::uint8_t>(number);
                    dg[6] = static_cast<std::uint8_t>(tid);
                    mot.datagroup(dg);
                    ++groups;
                    // glibc walks its free lists to count: sampled, and outside the timing.
                    if ((groups & 0x3FFF) == 0) {
                        state.PauseTiming();
                        peak_heap = std::max(peak_heap, heap_in_use() - std::min(heap_before, heap_in_use()));
                        peak_held = std::max(peak_held, mot.held_bytes());
                        state.ResumeTiming();
                    }
                }
        benchmark::DoNotOptimize(mot.progress());
    }
    state.SetItemsProcessed(groups);
    constexpr double MIB = 1024.0 * 1024.0;
    state.counters["heap_peak_MiB"] = static_cast<double>(peak_heap) / MIB;
    state.counters["held_peak_MiB"] = static_cast<double>(peak_held) / MIB;
    state.counters["cap_MiB"] = static_cast<double>(MotAssembler::MAX_BYTES) / MIB;
}
BENCHMARK(BM_MotEverNewSegments)->Arg(0)->Arg(63)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
