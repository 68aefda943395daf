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
#include <memory>
#include <vector>

#include "ombrix/dsp/pad.h"

namespace {

using ombrix::dsp::MotAssembler;

std::size_t heap_in_use() { return mallinfo2().uordblks; }

constexpr double MIB = 1024.0 * 1024.0;

// Data groups of ever-new segment numbers of one size, and what the heap and the assemblers held
// at their peak while they came.
class HostileGroups {
public:
    // Segment field, user access field with the transport id, segmentation header, no CRC.
    explicit HostileGroups(std::size_t size)
        : dg_{0x33, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(size)} {
        dg_.resize(dg_.size() + size, 0x5a);
    }

    // Header and body segment `number` of each of 16 transport ids into `mot`. glibc walks its
    // free lists to count the heap: sampled, and outside the timing, as is `held`.
    template <class Held>
    void feed(MotAssembler& mot, int number, benchmark::State& state, std::size_t heap_before, Held held) {
        for (const int type : {3, 4})
            for (int tid = 0; tid < 16; ++tid) {
                dg_[0] = static_cast<std::uint8_t>(0x30 | type);
                dg_[2] = static_cast<std::uint8_t>(number >> 8);
                dg_[3] = static_cast<std::uint8_t>(number);
                dg_[6] = static_cast<std::uint8_t>(tid);
                mot.datagroup(dg_);
                if ((++groups_ & 0x3FFF) == 0) {
                    state.PauseTiming();
                    const std::size_t heap = heap_in_use();
                    peak_heap_ = std::max(peak_heap_, heap - std::min(heap_before, heap));
                    peak_held_ = std::max(peak_held_, held());
                    state.ResumeTiming();
                }
            }
    }

    void report(benchmark::State& state) const {
        state.SetItemsProcessed(groups_);
        state.counters["heap_peak_MiB"] = static_cast<double>(peak_heap_) / MIB;
        state.counters["held_peak_MiB"] = static_cast<double>(peak_held_) / MIB;
    }

private:
    std::vector<std::uint8_t> dg_;
    std::size_t peak_heap_ = 0, peak_held_ = 0;
    long long groups_ = 0;
};

void BM_MotEverNewSegments(benchmark::State& state) {
    HostileGroups groups(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const std::size_t heap_before = heap_in_use();
        MotAssembler mot([](ombrix::dsp::MotObject) {});
        for (int number = 0; number < 0x8000; ++number)
            groups.feed(mot, number, state, heap_before, [&] { return mot.held_bytes(); });
        benchmark::DoNotOptimize(mot.progress());
    }
    groups.report(state);
    state.counters["cap_MiB"] = static_cast<double>(MotAssembler::MAX_BYTES) / MIB;
}
BENCHMARK(BM_MotEverNewSegments)->Arg(0)->Arg(63)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same hostile data groups into 16 assemblers, as a receiver decoding 16 sub-channels has,
// on the receiver's one budget: what they hold together against what 16 caps would allow.
void BM_MotSixteenAssemblersOneBudget(benchmark::State& state) {
    HostileGroups groups(63);
    for (auto _ : state) {
        const std::size_t heap_before = heap_in_use();
        const auto budget = std::make_shared<ombrix::dsp::MotBudget>();
        std::vector<std::unique_ptr<MotAssembler>> assemblers;
        for (int i = 0; i < 16; ++i)
            assemblers.push_back(std::make_unique<MotAssembler>([](ombrix::dsp::MotObject) {},
                                                                MotAssembler::MAX_OBJECT_BYTES, budget));
        for (int number = 0; number < 0x8000; ++number)
            for (const auto& mot : assemblers)
                groups.feed(*mot, number, state, heap_before, [&] { return budget->held(); });
        benchmark::DoNotOptimize(budget->held());
    }
    groups.report(state);
    state.counters["budget_MiB"] = static_cast<double>(ombrix::dsp::MotBudget::RECEIVER_BYTES) / MIB;
    state.counters["sixteen_caps_MiB"] = static_cast<double>(16 * MotAssembler::MAX_BYTES) / MIB;
}
BENCHMARK(BM_MotSixteenAssemblersOneBudget)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
