// The sources' per-block work against real time: the RTL-SDR reader's handling of one 262 144-byte
// read (64 ms of signal) with its power, clip share and gain control; its measurement alone and
// the byte conversion at the recordings' scale; the hand-over of such reads to a receiver; and
// the Airspy conversion of 65 536-sample transfers at 2.5 MS/s (26.2 ms each) with resampling to
// 2.048 MS/s. "x_realtime" is how many times faster than the signal arrives.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "ombrix/app/worker.h"
#include "ombrix/native/binding.h"
#include "ombrix/sources/airspy.h"
#include "ombrix/sources/rtl.h"
#include "ombrix/sources/u8_samples.h"
#include "support/source_peer.h"

namespace {

using ombrix::cf32;
using ombrix::sources::AirspyApi;
using ombrix::sources::AirspyLib;
using ombrix::sources::AirspySource;
using ombrix::sources::RtlSource;
using ombrix::test::SourcePeer;

// One read of a dongle's bytes: noise around the middle, a few at either end of the scale.
std::vector<std::uint8_t> dongle_read() {
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(127.4, 30.0);
    std::vector<std::uint8_t> read(RtlSource::USB_BYTES);
    for (std::uint8_t& b : read) b = static_cast<std::uint8_t>(std::clamp(std::lround(noise(rng)), 0L, 255L));
    return read;
}

void RtlReadToBlock(benchmark::State& state) {
    auto s = std::make_shared<RtlSource>();
    SourcePeer::set_gains(*s, {0.0, 9.0, 19.7, 29.7, 49.6});
    s->running = true;
    SourcePeer::set_skip(*s, 0);
    const std::vector<std::uint8_t> read = dongle_read();
    for (auto _ : state) {
        SourcePeer::usb_block(*s, read);
        benchmark::DoNotOptimize(s->q.size());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(0.064 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(RtlReadToBlock)->Unit(benchmark::kMillisecond);

// The reader's measurement of one read, its power and clip count without keeping the samples (the
// dongle's scale, 128), and the conversion of one read into one buffer (the recordings' scale,
// 127.5).
void U8Conversion(benchmark::State& state) {
    const bool measured = state.range(0) != 0;
    const std::vector<std::uint8_t> read = dongle_read();
    std::vector<cf32> out(read.size() / 2);
    for (auto _ : state) {
        if (measured) {
            ombrix::dsp::PowerSum power;
            benchmark::DoNotOptimize(ombrix::sources::measure_u8_iq(read, 127.4f, 128.0f, power));
            benchmark::DoNotOptimize(power.mean());
        } else {
            ombrix::sources::convert_u8_iq(read, out, 127.5f, 127.5f);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["x_realtime"] =
        benchmark::Counter(0.064 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(U8Conversion)->ArgName("measured")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// A receiver fed the reference recording's bytes as the reader hands them over, one read of
// 131 072 samples an iteration: as bytes (u8:1), which the worker converts straight into the
// receiver's input, or as the same samples already converted (u8:0), which the receiver copies
// in. The receiver's own work is the same in both; the difference is the hand-over.
void ReceiverHandOver(benchmark::State& state) {
    const bool bytes = state.range(0) != 0;
    constexpr std::size_t READ = RtlSource::USB_BYTES;
    constexpr std::size_t FRAMES = 8;  // 12 reads
    std::ifstream in(std::filesystem::path(OMBRIX_SHARED_DIR) / "testsignals" / "verif_A.u8",
                     std::ios::binary);
    std::vector<std::uint8_t> recording(2 * FRAMES * std::size_t(ombrix::dsp::FRAME));
    in.read(reinterpret_cast<char*>(recording.data()), std::streamsize(recording.size()));
    std::vector<ombrix::SampleBlock> blocks;
    for (std::size_t at = 0; at + READ <= recording.size(); at += READ) {
        const auto read = std::span(recording).subspan(at, READ);
        ombrix::SampleBlock b;
        if (bytes) {
            b.u8.assign(read.begin(), read.end());
            b.u8_scale = RtlSource::SCALE;
        } else {
            b.iq.resize(READ / 2);
            ombrix::sources::convert_u8_iq(read, b.iq, RtlSource::SCALE.zero, RtlSource::SCALE.full_scale);
        }
        blocks.push_back(std::move(b));
    }
    ombrix::native::load(OMBRIX_NATIVE_DIR);
    ombrix::dsp::DabReceiver rx;
    rx.set_serial(true);
    std::size_t next = 0;
    // Settled on the signal first: locked, every sub-channel decoding.
    for (; next < 4 * blocks.size(); ++next) ombrix::DspWorker::feed(rx, blocks[next % blocks.size()]);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ombrix::DspWorker::feed(rx, blocks[next++ % blocks.size()]).size());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(0.064 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(ReceiverHandOver)->ArgName("u8")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A device that is always there and does what it is told.
AirspyApi quiet_device() {
    AirspyApi a{};
    a.open = [](airspy_device** d) {
        *d = reinterpret_cast<airspy_device*>(1);
        return 0;
    };
    a.close = [](airspy_device*) { return 0; };
    a.set_samplerate = [](airspy_device*, std::uint32_t) { return 0; };
    a.set_sample_type = [](airspy_device*, airspy_sample_type) { return 0; };
    a.set_freq = [](airspy_device*, std::uint32_t) { return 0; };
    a.set_linearity_gain = [](airspy_device*, std::uint8_t) { return 0; };
    a.set_lna_agc = [](airspy_device*, std::uint8_t) { return 0; };
    a.set_mixer_agc = [](airspy_device*, std::uint8_t) { return 0; };
    a.set_rf_bias = [](airspy_device*, std::uint8_t) { return 0; };
    a.start_rx = [](airspy_device*, airspy_sample_block_cb_fn, void*) { return 0; };
    a.stop_rx = [](airspy_device*) { return 0; };
    a.get_samplerates = [](airspy_device*, std::uint32_t* buf, std::uint32_t len) {
        *buf = len == 0 ? 1 : 2'500'000;
        return 0;
    };
    a.board_id_read = [](airspy_device*, std::uint8_t*) { return 0; };
    return a;
}

void AirspyTransferToBlock(benchmark::State& state) {
    static const AirspyApi api = quiet_device();
    auto s = std::make_shared<AirspySource>();
    s->open(api);
    s->running = true;
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<float> samples(2 * 65536);
    for (float& x : samples) x = noise(rng);
    airspy_transfer t{};
    t.samples = samples.data();
    t.sample_count = 65536;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SourcePeer::transfer(*s, t));
    }
    state.counters["x_realtime"] =
        benchmark::Counter(65536.0 / 2.5e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(AirspyTransferToBlock)->Unit(benchmark::kMillisecond);

}  // namespace
