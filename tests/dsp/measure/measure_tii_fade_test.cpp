// Two SFN transmitters through the multipath a moving receiver sees: each transmitter's delay is
// that of its first path, so their relative delay holds however its paths fade, also where a
// second path lies 20 us after the first, where a code's own delay spectrum cannot tell them apart.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <random>

#include "dsp/measure_signal.h"
#include "dsp/measure/tii_reception.h"
#include "ombrix/dsp/measure/measure.h"
#include "ombrix/dsp/tables.h"
#include "support/impairment.h"

namespace ombrix::dsp {
namespace {

struct Count {
    int snapshots = 0;
    int within = 0;  // the relative delay within 0.5 us
};

// 14 s of the two transmitters, the second 3 dB below the first, at C/N 20 dB with the receiver's
// clock (and tuner) `ppm` off.
Count relative_delays(const std::vector<test::FadingPath>& paths, double ppm, std::uint64_t seed) {
    Count count;
    for (const test::TiiRead& read : test::receive_tii({.paths = paths, .ppm = ppm, .seed = seed})) {
        ++count.snapshots;
        count.within += test::both_right(read);
    }
    return count;
}

// ---- the paths' fit on synthetic codes ---------------------------------------------------------

struct Path {
    double lag;
    double power;
};

// The carriers of the code (main, sub) over 24 frames of a channel whose paths fade independently
// from frame to frame (Rayleigh) with the given mean powers.
RfMeasure::CodeHistory faded_code(int main, int sub, std::initializer_list<Path> paths, unsigned seed) {
    RfMeasure::CodeHistory code;
    std::size_t n = 0;
    for (const int k : tii_carriers(main, sub))
        for (const int kk : {k, k + 1}) code.carriers[n++] = kk;
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal;
    for (int f = 0; f < RfMeasure::TII_HISTORY; ++f) {
        std::vector<std::complex<double>> gains;
        for (const Path& p : paths)
            gains.emplace_back(normal(rng) * std::sqrt(p.power / 2), normal(rng) * std::sqrt(p.power / 2));
        for (const int k : code.carriers) {
            std::complex<double> v{};
            auto gain = gains.begin();
            for (const Path& p : paths)
                v += *gain++ * std::polar(1.0, -2.0 * std::numbers::pi * k * p.lag / T_U);
            code.values.push_back(cf32(v));
        }
    }
    return code;
}

// A path's lag is refined on the code's own carriers, which fade from frame to frame here: it stays
// within a fraction of a sample of the path, far from any other.
constexpr double PATH_REFINED = 0.25;

std::vector<CirPeak> candidates(std::initializer_list<double> lags) {
    std::vector<CirPeak> peaks;
    for (const double lag : lags) peaks.push_back({.lag = lag, .power = 1.0});
    return peaks;
}

// Transmitter B 37.3 samples after A, each with a second path 41 samples (20 us) after its first,
// which its own comb puts 1.7 samples before the first; A's second path lies 3.7 samples after
// B's first.
TEST(TiiFirstPaths, EachCodeTakesItsEarliestPathThoughItsEchoAliasesBesideIt) {
    const auto paths = candidates({0.0, 37.3, 41.0, 78.3});
    for (unsigned seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(seed);
        const RfMeasure::CodeHistory codes[] = {faded_code(11, 1, {{0.0, 1.0}, {41.0, 1.0}}, seed),
                                                faded_code(11, 5, {{37.3, 0.5}, {78.3, 0.5}}, seed + 10)};
        const auto first = RfMeasure::first_paths(paths, codes);
        ASSERT_TRUE(first[0] && first[1]);
        EXPECT_NEAR(*first[0], 0.0, PATH_REFINED);
        EXPECT_NEAR(*first[1], 37.3, PATH_REFINED);
    }
}

// B's echo 5.2 samples after its first path lies 0.2 samples before A's first path on B's comb: B's fit
// takes some of A's path, which is still A's alone.
TEST(TiiFirstPaths, APathIsTheCodesThatExplainsMostOfIt) {
    const auto paths = candidates({0.0, 4.7, 37.3, 42.5});
    int wrong = 0;
    for (unsigned seed = 1; seed <= 10; ++seed) {
        const RfMeasure::CodeHistory codes[] = {faded_code(11, 1, {{0.0, 1.0}, {4.7, 0.25}}, seed),
                                                faded_code(11, 5, {{37.3, 0.5}, {42.5, 0.25}}, seed + 10)};
        const auto first = RfMeasure::first_paths(paths, codes);
        wrong += !first[0] || std::abs(*first[0] - 0.0) > PATH_REFINED;
        wrong += !first[1] || std::abs(*first[1] - 37.3) > PATH_REFINED;
    }
    EXPECT_EQ(wrong, 0);
}

// B's echo at 42.7 samples, one period of its comb, is no peak of the impulse response, so B's fit
// explains it by A's first path, which lies on it on B's comb: with some 30 % of the codes' power
// there, that path is still A's alone.
TEST(TiiFirstPaths, APathTakenInPartByAnAliasIsNotThatCodesPath) {
    const auto paths = candidates({0.0, 37.3});
    int wrong = 0;
    for (unsigned seed = 1; seed <= 10; ++seed) {
        const RfMeasure::CodeHistory codes[] = {
            faded_code(11, 1, {{0.0, 1.0}}, seed),
            faded_code(11, 5, {{37.3, 0.5}, {T_U / 48.0, 0.4}}, seed + 10)};
        const auto first = RfMeasure::first_paths(paths, codes);
        wrong += !first[1] || std::abs(*first[1] - 37.3) > PATH_REFINED;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(TiiFirstPaths, AnEarlierPathCountsWithinTenDecibelsOfTheStrongest) {
    const auto paths = candidates({0.0, 41.0});
    const struct {
        double early_power;
        double first;
    } cases[] = {{0.2, 0.0}, {0.05, 41.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.early_power);
        const RfMeasure::CodeHistory code[] = {faded_code(3, 7, {{0.0, c.early_power}, {41.0, 1.0}}, 4)};
        // A Rayleigh path's mean over 24 frames varies by a dB or so: far enough from the limit.
        const std::optional<double> first = RfMeasure::first_paths(paths, code)[0];
        ASSERT_TRUE(first);
        EXPECT_NEAR(*first, c.first, PATH_REFINED);
    }
}

TEST(TiiFirstPaths, NoneWhereTheImpulseResponseDoesNotShowTheCodesPaths) {
    const RfMeasure::CodeHistory code[] = {faded_code(11, 5, {{37.3, 1.0}, {78.3, 1.0}}, 2)};
    EXPECT_FALSE(RfMeasure::first_paths(candidates({0.0, 41.0}), code)[0]);
    EXPECT_FALSE(RfMeasure::first_paths({}, code)[0]);
}

// ---- two transmitters through the demodulator ------------------------------------------------------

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
        const Count count = relative_delays(paths, c.ppm, seed);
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
