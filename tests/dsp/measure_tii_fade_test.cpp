// Two SFN transmitters through the multipath a moving receiver sees: each transmitter's delay is
// that of its first path, so their relative delay holds however its paths fade, also where a
// second path lies 20 us after the first, where a code's own delay spectrum cannot tell them apart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "dsp/measure_signal.h"
#include "ombrix/dsp/measure.h"
#include "support/impairment.h"

namespace ombrix::dsp {
namespace {

constexpr double RELATIVE_US = 18.21;
constexpr double SNAPSHOT_S = 1.0;
constexpr double SETTLED_S = 4.0;  // a full TII history

struct Count {
    int snapshots = 0;
    int within = 0;  // the relative delay within 0.5 us
};

// `seconds` of the two transmitters, the second 3 dB below the first, through `paths` at C/N 20
// dB with the receiver's clock (and tuner) `ppm` off, a TII list every second of the signal.
Count relative_delays(const std::vector<test::FadingPath>& paths, double ppm, std::uint64_t seed,
                      double seconds) {
    const auto& sig = test::two_transmitters();
    std::vector<cf32> sfn = sig.a;
    test::add_path(sfn, sig.b, RELATIVE_US / US_PER_SAMPLE, -3.0, 0.7);
    test::Impairment channel({.cn_db = 20.0,
                              .freq_offset_hz = -ppm * 225.0,
                              .sample_rate_offset_ppm = ppm,
                              .fading = paths,
                              .seed = seed});
    double now = 0.0, next_snapshot = SETTLED_S;
    RfMeasure m([&] { return now; });
    OfdmDemod demod;
    Count count;
    while (now < seconds) {
        const std::vector<cf32> y = channel.process(sfn);
        for (std::size_t at = 0; at < y.size(); at += FRAME)
            for (const FrameResult& f :
                 demod.feed(std::span(y).subspan(at, std::min<std::size_t>(FRAME, y.size() - at)))) {
                m.update(f);
                now += static_cast<double>(FRAME) / FS;
                if (now < next_snapshot) continue;
                next_snapshot += SNAPSHOT_S;
                std::optional<double> one, two;
                for (const TiiEntry& e : m.tii_list()) {
                    if (e.main == test::TX_A.main_id && e.sub == test::TX_A.sub_id) one = e.delay_us;
                    if (e.main == test::TX_B.main_id && e.sub == test::TX_B.sub_id) two = e.delay_us;
                }
                ++count.snapshots;
                if (one && two && std::abs(*two - *one - RELATIVE_US) < 0.5) ++count.within;
            }
    }
    return count;
}

struct FadeCase {
    const char* name;
    std::vector<test::FadingPath> (*paths)(double max_doppler_hz);
    double ppm;
};

std::vector<test::FadingPath> two_paths_20us(double max_doppler_hz) {
    return {{0.0, 0.0, max_doppler_hz}, {20.0, 0.0, max_doppler_hz}};
}

class TiiThroughFading : public ::testing::TestWithParam<FadeCase> {};

// At 75 km/h, over three seeds: nine in ten snapshots or more.
TEST_P(TiiThroughFading, RelativeDelayIsThatOfTheFirstPaths) {
    const FadeCase& c = GetParam();
    const auto paths = c.paths(test::doppler_hz(75.0, 225.648e6));
    Count all;
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        const Count count = relative_delays(paths, c.ppm, seed, 14.0);
        std::printf("%s seed %llu: %d of %d snapshots within 0.5 us\n", c.name,
                    static_cast<unsigned long long>(seed), count.within, count.snapshots);
        all.snapshots += count.snapshots;
        all.within += count.within;
    }
    ASSERT_GT(all.snapshots, 20);
    EXPECT_GE(all.within, 0.9 * all.snapshots);
}

const FadeCase FADE_CASES[] = {
    {"TwoPaths20us", two_paths_20us, 0.0},
    {"TwoPaths20usClockFast", two_paths_20us, 50.0},
    {"TypicalUrban", test::cost207_typical_urban, 0.0},
    {"TypicalUrbanClockFast", test::cost207_typical_urban, 50.0},
};

INSTANTIATE_TEST_SUITE_P(Sfn, TiiThroughFading, ::testing::ValuesIn(FADE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrix::dsp
