// The MOT assembler under the data groups of a hostile transmitter: 16 transport ids fed ever-new
// header and body segment numbers of one size, until every object has passed its cap and been
// dropped. Besides the time per data group it reports what the heap really held at its peak
// (glibc's count of bytes in use, so a Release build without sanitizers) beside the assembler's
// own accounting and its cap. Then the cost of a repeated segment against the size of its
// unfinished object, the receiver on one core under a multiplex whose every service repeats
// segments of such an object in its PAD, beside the full legal multiplex, and what 64 PAD
// decoders hold under MOT data groups that never tell their length.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ombrix/dsp/pad/pad.h"
#include "ombrix/dsp/params.h"
#include "ombrix/dsp/receiver/receiver.h"
#include "ombrix/native/binding.h"
#include "ombrix/sim/simulator.h"

namespace {

using ombrix::dsp::Bytes;
using ombrix::dsp::MotAssembler;

// Loaded during static initialisation, before the benchmark runner starts any thread.
const bool library_loaded = (ombrix::native::load(OMBRIX_NATIVE_DIR), true);

// The bytes in use from the arenas and in blocks of their own (glibc maps large blocks apart).
std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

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

// The data groups of one object of `segments` body segments of `segment_bytes` each, header
// first, with body segment `missing` left out and one segment numbered past the last in its
// place, so that the object holds as many segments as it needs and still cannot complete.
std::vector<Bytes> unfinished_object(int segments, std::size_t segment_bytes, int missing) {
    const auto groups_of = [&](int count) {
        const Bytes body(static_cast<std::size_t>(count) * segment_bytes, 0x5a);
        return ombrix::dsp::mot_groups(body, 2, 1, "h.j", 0x0101, segment_bytes);
    };
    std::vector<Bytes> groups = groups_of(segments);
    groups.erase(groups.begin() + 1 + missing);
    groups.push_back(groups_of(segments + 2)[1 + static_cast<std::size_t>(segments)]);
    return groups;
}

// An object of N one-byte segments, the one before the last missing, and then one of its
// segments again and again: the cost of a repeated data group must not grow with N.
void BM_MotRepeatedSegmentOfAnUnfinishedObject(benchmark::State& state) {
    const int segments = static_cast<int>(state.range(0));
    const std::vector<Bytes> groups = unfinished_object(segments, 1, segments - 2);
    MotAssembler mot([](ombrix::dsp::MotObject) {});
    for (const Bytes& g : groups) mot.datagroup(g);
    const Bytes& repeated = groups[1];
    for (auto _ : state) mot.datagroup(repeated);
    const auto progress = mot.progress();
    if (!progress || progress->received != segments + 1) state.SkipWithError("the object was not held");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MotRepeatedSegmentOfAnUnfinishedObject)->Arg(100)->Arg(9000)->Arg(32000);

// Frames of a simulated multiplex fed to a receiver on one core: only the receiver is timed.
// x_realtime is seconds of signal per CPU second.
class MultiplexRun {
public:
    explicit MultiplexRun(const std::vector<ombrix::sim::ServiceRecord>& services) : sim_(services) {
        sim_.echo_on = false;
        sim_.cn_db = 40.0;
        rx_.set_serial(true);
        rx_.select(static_cast<std::uint32_t>(services.front().sid));
    }

    ombrix::sim::DabSimulator& simulator() { return sim_; }
    void frame_untimed() {
        sim_.next_frame(frame_);
        rx_.process(frame_);
    }
    void frame_timed(benchmark::State& state) {
        state.PauseTiming();
        sim_.next_frame(frame_);
        state.ResumeTiming();
        rx_.process(frame_);
    }
    ombrix::dsp::DabReceiver& receiver() { return rx_; }

private:
    ombrix::sim::DabSimulator sim_;
    ombrix::dsp::DabReceiver rx_;
    std::vector<ombrix::dsp::cf32> frame_ = std::vector<ombrix::dsp::cf32>(ombrix::dsp::FRAME);
};

// `count` DAB+ services of `bitrate` kbit/s at EEP 4-A, which fill the CIF's 864 CUs when
// count x bitrate is 1728.
std::vector<ombrix::sim::ServiceRecord> services_filling_the_cif(int count, int bitrate) {
    std::vector<ombrix::sim::ServiceRecord> services;
    for (int i = 0; i < count; ++i)
        services.push_back({0x8F01 + i,
                            "HX " + std::to_string(i + 1),
                            "HX" + std::to_string(i + 1),
                            i + 1,
                            bitrate,
                            {.protection = {0, 3}, .ps = true, .stereo = false}});
    return services;
}

constexpr int TIMED_FRAMES = 50;

void report_realtime(benchmark::State& state) {
    state.counters["x_realtime"] =
        benchmark::Counter(0.096 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The full legal multiplex: nine services of 192 kbit/s, each with its dynamic label.
void BM_ReceiverOnFullLegalMultiplex(benchmark::State& state) {
    MultiplexRun run(services_filling_the_cif(9, 192));
    for (int i = 0; i < 30; ++i) run.frame_untimed();
    for (auto _ : state) run.frame_timed(state);
    report_realtime(state);
}
BENCHMARK(BM_ReceiverOnFullLegalMultiplex)->Unit(benchmark::kMillisecond)->Iterations(TIMED_FRAMES);

// 54 services of 32 kbit/s whose PAD first sends an object of 9000 segments but one and then
// repeats its first segment, four data groups to an access unit: as many data groups as the
// multiplex can carry, each of an object as large as a PAD stream builds in 90 s.
void BM_ReceiverOnHostilePadMultiplex(benchmark::State& state) {
    constexpr int SEGMENTS = 9000;
    constexpr std::size_t SEGMENT_BYTES = 5;  // a data group of 16 bytes, one X-PAD sub-field
    constexpr std::size_t GROUP_BYTES = 16;
    const std::vector<Bytes> object = unfinished_object(SEGMENTS, SEGMENT_BYTES, SEGMENTS - 2);
    std::vector<Bytes> start = ombrix::dsp::mot_pad_fields({object.front()}, 24, 1);
    const std::vector<Bytes> body =
        ombrix::dsp::mot_packed_pad_fields(std::vector<Bytes>(object.begin() + 1, object.end()), GROUP_BYTES);
    start.insert(start.end(), body.begin(), body.end());
    const std::vector<Bytes> repeats =
        ombrix::dsp::mot_packed_pad_fields(std::vector<Bytes>(400, object[1]), GROUP_BYTES);

    MultiplexRun run(services_filling_the_cif(54, 32));
    // Every segment must reach the decoders, which begin once the receiver is locked and
    // synchronised on every sub-channel.
    for (int i = 0; i < 40; ++i) run.frame_untimed();
    for (ombrix::sim::AudioService& service : run.simulator().audio) service.pad.add_fields(start);
    const auto keep_repeating = [&] {
        for (ombrix::sim::AudioService& service : run.simulator().audio)
            if (service.pad.fields_waiting() < repeats.size()) service.pad.add_fields(repeats);
    };
    // The object's fields take about 90 s of signal.
    for (int i = 0; i < 1000; ++i) {
        keep_repeating();
        run.frame_untimed();
    }
    const auto selected = run.receiver().snapshot().selected;
    if (!selected || !selected->slide_progress || selected->slide_progress->received <= SEGMENTS)
        state.SkipWithError("the object did not arrive whole but for one segment");
    for (auto _ : state) {
        state.PauseTiming();
        keep_repeating();
        state.ResumeTiming();
        run.frame_timed(state);
    }
    report_realtime(state);
}
BENCHMARK(BM_ReceiverOnHostilePadMultiplex)->Unit(benchmark::kMillisecond)->Iterations(TIMED_FRAMES);

// 64 PAD decoders on one budget, as a receiver of 64 services has, each fed a MOT data group
// begun before any length indicator and continued field after field (50 bytes an access unit for
// over an hour of PAD): what the heap held at its peak beside what the budget counted.
void BM_SixtyFourPadDecodersUnderLengthlessGroups(benchmark::State& state) {
    // Logical X-PAD: contents indicator of a 48-byte MOT start, end marker, the sub-field; then
    // fields without contents indicators, which continue it over the same 50 bytes.
    Bytes start(50, 0x5a);
    start[0] = static_cast<std::uint8_t>(7 << 5 | 12);
    start[1] = 0x00;
    const Bytes continuation(50, 0x5a);
    const Bytes start_fpad{0x20, 0x02}, continuation_fpad{0x20, 0x00};
    constexpr int FIELDS = 100'000;
    std::size_t peak_heap = 0, peak_held = 0;
    for (auto _ : state) {
        const std::size_t heap_before = heap_in_use();
        const auto budget = std::make_shared<ombrix::dsp::MotBudget>();
        std::vector<std::unique_ptr<ombrix::dsp::PadDecoder>> decoders;
        for (int i = 0; i < 64; ++i) decoders.push_back(std::make_unique<ombrix::dsp::PadDecoder>(budget));
        for (const auto& pad : decoders) pad->feed(start, start_fpad);
        for (int field = 0; field < FIELDS; ++field) {
            for (const auto& pad : decoders) pad->feed(continuation, continuation_fpad);
            if (field % 4096 == 0) {
                state.PauseTiming();
                const std::size_t heap = heap_in_use();
                peak_heap = std::max(peak_heap, heap - std::min(heap_before, heap));
                peak_held = std::max(peak_held, budget->held());
                state.ResumeTiming();
            }
        }
    }
    state.counters["heap_peak_MiB"] = static_cast<double>(peak_heap) / MIB;
    state.counters["held_peak_MiB"] = static_cast<double>(peak_held) / MIB;
}
BENCHMARK(BM_SixtyFourPadDecodersUnderLengthlessGroups)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
