// Receiver cost per transmission frame on the reference recording (three sub-channels decoded
// continuously), with and without a selected service decoded to PCM, on the DSP thread alone or
// with the sub-channels spread over the decoding pool; and the heap allocations per frame on the
// DSP thread once the receiver has settled. Then the recording as a receiver with a sample clock
// off by some ppm takes it: what the receiver reads, and what the clock correction costs; at
// the threshold of reception, whether the lock and the FIC hold; and through the channels a moving
// receiver meets, whether its clock reads as the right one would.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "ombrix/dsp/receiver/receiver.h"
#include "ombrix/native/binding.h"
#include "support/allocation_count.h"
#include "support/impairment.h"
#include "support/iq_file.h"

using ombrix::dsp::cf32;

namespace {

const std::vector<cf32>& recording() {
    static const std::vector<cf32> x = ombrix::test::read_u8(
        std::filesystem::path(OMBRIX_SHARED_DIR) / "testsignals" / "verif_A.u8", 0, 84 * ombrix::dsp::FRAME);
    return x;
}

// state.range(0): the SId to select, 0 for none; state.range(1): 1 for the DSP thread alone.
// Counts 96 ms frames processed per second and seconds of signal per second (the real-time factor),
// both per second of the whole process's CPU time, so that the pool's threads count too. The
// allocations are those of the DSP thread in the second half of the recording, per frame.
void BM_ReceiverOnRecording(benchmark::State& state) {
    constexpr std::size_t BLOCK = 65536;
    ombrix::native::load(OMBRIX_NATIVE_DIR);
    const auto& x = recording();
    const std::size_t settled = x.size() / 2 / BLOCK * BLOCK;
    std::size_t frames = 0;
    std::size_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ombrix::dsp::DabReceiver rx;
        if (state.range(0)) rx.select(static_cast<std::uint32_t>(state.range(0)));
        rx.set_serial(state.range(1) != 0);
        std::optional<ombrix::test::AllocationCount> count;
        state.ResumeTiming();
        for (std::size_t at = 0; at < x.size(); at += BLOCK) {
            if (at == settled) count.emplace();
            rx.process(std::span(x).subspan(at, std::min(BLOCK, x.size() - at)));
        }
        allocations += count->count();
        frames += x.size() / ombrix::dsp::FRAME;
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(frames) * 0.096, benchmark::Counter::kIsRate);
    const double steady_frames = static_cast<double>(state.iterations()) *
                                 static_cast<double>(x.size() - settled) / ombrix::dsp::FRAME;
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / steady_frames;
}
BENCHMARK(BM_ReceiverOnRecording)
    ->ArgNames({"sid", "serial"})
    ->Args({0x4A01, 1})
    ->Args({0, 0})
    ->Args({0x4A01, 0})
    ->Args({0x4A03, 0})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// `once` played `loops` times, as a receiver whose clock runs `ppm` fast takes it: resampled,
// tuned off by -ppm at 225 MHz, with noise at C/N `cn_db` (none without) of `seed`.
std::vector<cf32> impaired_loops(const std::vector<cf32>& once, int loops, int ppm,
                                 std::optional<double> cn_db, std::uint64_t seed) {
    std::vector<cf32> looped;
    for (int i = 0; i < loops; ++i) looped.insert(looped.end(), once.begin(), once.end());
    ombrix::test::Impairment channel({.cn_db = cn_db,
                                      .signal_power = 0.0613,  // |x| RMS 0.2475, in both recordings
                                      .freq_offset_hz = -ppm * 225.0,
                                      .sample_rate_offset_ppm = static_cast<double>(ppm),
                                      .seed = seed});
    return channel.process(looped);
}

// The float recording (8 frames) played 8 times through `impaired_loops`, with noise at C/N
// `cn_db` (none for 0). Float samples throughout: a second 8-bit quantisation would cost the clean signal
// about 3 dB of MER.
const std::vector<cf32>& clock_offset_signal(int ppm, int cn_db) {
    static std::map<std::pair<int, int>, std::vector<cf32>> made;
    auto [it, fresh] = made.try_emplace({ppm, cn_db});
    if (fresh) {
        static const std::vector<cf32> clean =
            ombrix::test::read_cf32(std::filesystem::path(OMBRIX_SHARED_DIR) / "testsignals" / "verif_A.cf32",
                                    0, 8 * ombrix::dsp::FRAME);
        it->second = impaired_loops(clean, 8, ppm, cn_db ? std::optional<double>(cn_db) : std::nullopt, 3);
    }
    return it->second;
}

// Plays `x` through a new receiver in every iteration, on the DSP thread alone, with service `sid`
// decoded to PCM (0: none); only the processing is timed. `at_settled` is called with the receiver,
// untimed, before the block that holds sample `settled`. Adds the frames played to `frames` and
// returns the last iteration's final snapshot.
template <class AtSettled>
ombrix::dsp::Snapshot play(benchmark::State& state, std::span<const cf32> x, std::uint32_t sid,
                           std::size_t settled, AtSettled&& at_settled, std::size_t& frames) {
    constexpr std::size_t BLOCK = 65536;
    ombrix::dsp::Snapshot last;
    for (auto _ : state) {
        state.PauseTiming();
        ombrix::dsp::DabReceiver rx;
        if (sid) rx.select(sid);
        rx.set_serial(true);
        state.ResumeTiming();
        for (std::size_t at = 0; at < x.size(); at += BLOCK) {
            if (at / BLOCK == settled / BLOCK) {
                state.PauseTiming();
                at_settled(rx);
                state.ResumeTiming();
            }
            rx.process(x.subspan(at, std::min(BLOCK, x.size() - at)));
        }
        frames += x.size() / ombrix::dsp::FRAME;
        state.PauseTiming();
        last = rx.snapshot();
        state.ResumeTiming();
    }
    return last;
}

// state.range(0): ppm, state.range(1): C/N in dB (0: no noise). The counters are the readings of
// the last snapshot (6 s of signal, the clock learnt in the first frames; the service's BER over
// the last 4 s) and the cost per frame on the DSP thread alone with one service decoded to PCM.
void BM_ReceiverClockOffset(benchmark::State& state) {
    constexpr auto SETTLED = static_cast<std::size_t>(2.0 * ombrix::dsp::FS);
    ombrix::native::load(OMBRIX_NATIVE_DIR);
    const auto& x = clock_offset_signal(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::size_t frames = 0;
    // A snapshot after two seconds starts the window of the last one's error ratios, which then
    // leaves out the frames before the clock was learnt.
    const ombrix::dsp::Snapshot last = play(
        state, x, 0x4A01, SETTLED, [](ombrix::dsp::DabReceiver& rx) { rx.snapshot(); }, frames);
    const auto put = [&](const char* name, const std::optional<double>& v) {
        state.counters[name] = v.value_or(std::nan(""));
    };
    const ombrix::dsp::GatedRf rf = last.gated_rf();
    put("mer_db", rf.mer);
    put("snr_db", rf.snr);
    put("cnr_db", rf.cnr);
    put("ber", last.rf.ber_src == "service" ? last.rf.ber : std::nullopt);
    state.counters["fib_err"] = static_cast<double>(last.fib_err);
    state.counters["ms_per_frame"] = benchmark::Counter(
        static_cast<double>(frames) / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReceiverClockOffset)
    ->ArgNames({"ppm", "cn"})
    ->ArgsProduct({{0, 10, -10, 20, -20, 50, -50, 100, -100, 150, -150}, {0, 20, 12, 5}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The reference recording with its carrier ramping by `hz_per_s` from 0 Hz, as a tuner whose
// crystal warms delivers it: the sample clock right, no noise added.
const std::vector<cf32>& carrier_ramp_signal(int hz_per_s) {
    static std::map<int, std::vector<cf32>> made;
    auto [it, fresh] = made.try_emplace(hz_per_s);
    if (fresh) {
        ombrix::test::Impairment channel({.freq_ramp_hz_per_s = static_cast<double>(hz_per_s)});
        it->second = channel.process(recording());
    }
    return it->second;
}

// state.range(0): the ramp in Hz/s. The counters are the readings of the last snapshot, after 8 s
// of ramp, and the cost per frame on the DSP thread alone with one service decoded to PCM.
void BM_ReceiverCarrierRamp(benchmark::State& state) {
    ombrix::native::load(OMBRIX_NATIVE_DIR);
    const auto& x = carrier_ramp_signal(static_cast<int>(state.range(0)));
    std::size_t frames = 0;
    const ombrix::dsp::Snapshot last = play(
        state, x, 0x4A01, x.size(), [](ombrix::dsp::DabReceiver&) {}, frames);
    const ombrix::dsp::GatedRf rf = last.gated_rf();
    state.counters["mer_db"] = rf.mer.value_or(std::nan(""));
    state.counters["snr_db"] = rf.snr.value_or(std::nan(""));
    state.counters["cnr_db"] = rf.cnr.value_or(std::nan(""));
    state.counters["fib_err"] = static_cast<double>(last.fib_err);
    state.counters["ms_per_frame"] = benchmark::Counter(
        static_cast<double>(frames) / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReceiverCarrierRamp)
    ->ArgName("hz_per_s")
    ->Arg(0)
    ->Arg(5)
    ->Arg(20)
    ->Arg(60)
    ->Arg(-60)
    ->Arg(105)
    ->Arg(200)
    ->Arg(-500)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The recording played 3 times (24 s), as a receiver whose clock runs `ppm` fast takes it at C/N
// 5 dB, the threshold of reception, with the noise of `seed`.
std::vector<cf32> threshold_signal(int ppm, int seed) {
    return impaired_loops(recording(), 3, ppm, 5.0, static_cast<std::uint64_t>(seed));
}

// state.range(0): ppm, state.range(1): the noise seed. The counters: the sync events of the run
// (1: the lock held), the FIB error ratio after the first 5 s in percent, the last snapshot's MER
// and SNR, and the cost per frame on the DSP thread alone.
void BM_ReceiverThreshold(benchmark::State& state) {
    constexpr auto SETTLED = static_cast<std::size_t>(5.0 * ombrix::dsp::FS);
    ombrix::native::load(OMBRIX_NATIVE_DIR);
    const std::vector<cf32> x =
        threshold_signal(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::size_t frames = 0;
    long fib_ok = 0, fib_err = 0;
    const ombrix::dsp::Snapshot last = play(
        state, x, 0, SETTLED,
        [&](ombrix::dsp::DabReceiver& rx) {
            const ombrix::dsp::Snapshot settled = rx.snapshot();
            fib_ok -= settled.fib_ok;
            fib_err -= settled.fib_err;
        },
        frames);
    fib_ok += last.fib_ok;  // one iteration
    fib_err += last.fib_err;
    const ombrix::dsp::GatedRf rf = last.gated_rf();
    state.counters["sync_events"] = static_cast<double>(last.rf.sync_events);
    state.counters["fib_err_pct"] =
        100.0 * static_cast<double>(fib_err) / static_cast<double>(std::max(fib_ok + fib_err, 1L));
    state.counters["mer_db"] = rf.mer.value_or(std::nan(""));
    state.counters["snr_db"] = rf.snr.value_or(std::nan(""));
    state.counters["ms_per_frame"] = benchmark::Counter(
        static_cast<double>(frames) / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReceiverThreshold)
    ->ArgNames({"ppm", "seed"})
    ->ArgsProduct({{0, 50, -100, 150, -150}, {1, 2, 3, 4}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Channels of a moving receiver in band III (225 MHz): a static path with an echo 20 µs later at
// -2 dB whose carrier turns against it (the echo's Doppler: at 5.2 Hz half a turn a frame), and
// Rayleigh channels (COST 207 typical urban and rural area, two equal paths 20 µs apart).
struct MovingChannel {
    std::vector<ombrix::test::Echo> echoes{};
    std::vector<ombrix::test::FadingPath> fading{};
};

const MovingChannel& moving_channel(int index) {
    using ombrix::test::doppler_hz;
    static const MovingChannel channels[] = {
        {.echoes = {{.delay_us = 20.0, .gain_db = -2.0, .doppler_hz = 4.5}}},
        {.echoes = {{.delay_us = 20.0, .gain_db = -2.0, .doppler_hz = 5.2}}},
        {.echoes = {{.delay_us = 20.0, .gain_db = -2.0, .doppler_hz = 15.5}}},
        {.fading = ombrix::test::cost207_typical_urban(doppler_hz(24.0, 225e6))},
        {.fading = ombrix::test::cost207_typical_urban(doppler_hz(80.0, 225e6))},
        {.fading = ombrix::test::cost207_rural_area(doppler_hz(200.0, 225e6))},
        {.fading = {{.delay_us = 0.0, .max_doppler_hz = doppler_hz(75.0, 225e6)},
                    {.delay_us = 20.0, .max_doppler_hz = doppler_hz(75.0, 225e6)}}},
    };
    return channels[index];
}

// state.range(0): the channel of `moving_channel`, state.range(1): ppm (the tuner off with the
// clock), state.range(2): the seed of the channel and the noise; C/N 20 dB on the recording, with
// one service decoded to PCM on the DSP thread alone. A snapshot every half second after the first
// 2 s, as a report takes them: the counters are the means of their MER, SNR and CNR, the share of
// them that had a MER (0 when no frame was measured), the FIB error ratio over them in percent, the
// sync events, the demodulator's clock at the end (ppm) and the cost per frame.
void BM_ReceiverMovingChannel(benchmark::State& state) {
    constexpr std::size_t BLOCK = 65536;
    constexpr std::size_t SNAPSHOT_BLOCKS = 16;
    constexpr auto SETTLED = static_cast<std::size_t>(2.0 * ombrix::dsp::FS);
    ombrix::native::load(OMBRIX_NATIVE_DIR);
    const MovingChannel& channel = moving_channel(static_cast<int>(state.range(0)));
    const auto ppm = static_cast<double>(state.range(1));
    ombrix::test::Impairment impairment({.cn_db = 20.0,
                                         .signal_power = 0.0613,
                                         .freq_offset_hz = -ppm * 225.0,
                                         .sample_rate_offset_ppm = ppm,
                                         .echoes = channel.echoes,
                                         .fading = channel.fading,
                                         .seed = static_cast<std::uint64_t>(state.range(2))});
    const std::vector<cf32> x = impairment.process(recording());
    std::size_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ombrix::dsp::DabReceiver rx;
        rx.select(0x4A01);
        rx.set_serial(true);
        double mer = 0.0, snr = 0.0, cnr = 0.0;
        int snapshots = 0, with_mer = 0, with_snr = 0, with_cnr = 0;
        long fib_ok = 0, fib_err = 0;
        state.ResumeTiming();
        for (std::size_t at = 0, block = 1; at < x.size(); at += BLOCK, ++block) {
            rx.process(std::span(x).subspan(at, std::min(BLOCK, x.size() - at)));
            if (block % SNAPSHOT_BLOCKS != 0 || at < SETTLED) continue;
            state.PauseTiming();
            const ombrix::dsp::Snapshot snap = rx.snapshot();
            const ombrix::dsp::GatedRf rf = snap.gated_rf();
            ++snapshots;
            if (rf.mer) mer += *rf.mer, ++with_mer;
            if (rf.snr) snr += *rf.snr, ++with_snr;
            if (rf.cnr) cnr += *rf.cnr, ++with_cnr;
            // The FIB counts run from the first of these snapshots to the last.
            if (snapshots == 1) fib_ok = -snap.fib_ok, fib_err = -snap.fib_err;
            state.ResumeTiming();
        }
        frames += x.size() / ombrix::dsp::FRAME;
        state.PauseTiming();
        const ombrix::dsp::Snapshot last = rx.snapshot();
        fib_ok += last.fib_ok;
        fib_err += last.fib_err;
        const auto mean = [](double sum, int n) { return n > 0 ? sum / n : std::nan(""); };
        state.counters["mer_db"] = mean(mer, with_mer);
        state.counters["snr_db"] = mean(snr, with_snr);
        state.counters["cnr_db"] = mean(cnr, with_cnr);
        state.counters["mer_share"] = snapshots > 0 ? static_cast<double>(with_mer) / snapshots : 0.0;
        state.counters["fib_err_pct"] =
            100.0 * static_cast<double>(fib_err) / static_cast<double>(std::max(fib_ok + fib_err, 1L));
        state.counters["sync_events"] = static_cast<double>(last.rf.sync_events);
        state.counters["clock_ppm"] = rx.demod().clock_offset() * 1e6;
        state.ResumeTiming();
    }
    state.counters["ms_per_frame"] = benchmark::Counter(
        static_cast<double>(frames) / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReceiverMovingChannel)
    ->ArgNames({"channel", "ppm", "seed"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 50}, {1, 2, 3, 4}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
