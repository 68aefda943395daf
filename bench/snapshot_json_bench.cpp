// A receiver snapshot written as JSON, as the replay prints it once per second of signal: with the
// large arrays (the per-carrier figures, the spectrum, the impulse response) or without, and the
// heap allocations of one writing.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "ombrix/dsp/receiver/receiver.h"
#include "ombrix/native/binding.h"
#include "support/allocation_count.h"
#include "support/iq_file.h"

namespace {

// The snapshot after 3 s of the reference recording with its first service selected.
const ombrix::dsp::Snapshot& settled_snapshot() {
    static const ombrix::dsp::Snapshot s = [] {
        ombrix::native::load(OMBRIX_NATIVE_DIR);
        const std::vector<ombrix::dsp::cf32> x =
            ombrix::test::read_u8(std::filesystem::path(OMBRIX_SHARED_DIR) / "testsignals" / "verif_A.u8", 0,
                                  32 * ombrix::dsp::FRAME);
        ombrix::dsp::DabReceiver rx;
        rx.select(0x4A01);
        rx.set_serial(true);
        constexpr std::size_t BLOCK = 65536;
        for (std::size_t at = 0; at < x.size(); at += BLOCK)
            rx.process(std::span(x).subspan(at, std::min(BLOCK, x.size() - at)));
        return rx.snapshot();
    }();
    return s;
}

// state.range(0): 1 for the full record.
void BM_SnapshotJson(benchmark::State& state) {
    const ombrix::dsp::Snapshot& s = settled_snapshot();
    const bool full = state.range(0) != 0;
    std::size_t allocations = 0, bytes = 0;
    for (auto _ : state) {
        const ombrix::test::AllocationCount count;
        const std::string json = s.to_json(full);
        allocations += count.count();
        bytes += json.size();
        benchmark::DoNotOptimize(json.data());
    }
    const auto writings = static_cast<double>(state.iterations());
    state.counters["allocs"] = static_cast<double>(allocations) / writings;
    state.counters["bytes"] = static_cast<double>(bytes) / writings;
}
BENCHMARK(BM_SnapshotJson)->ArgName("full")->Arg(0)->Arg(1);

}  // namespace
