// Two SFN transmitters through the multipath a moving receiver sees: each transmitter's delay is
// that of its first path, so their relative delay holds however its paths fade, also where a
// second path lies 20 us after the first, where a code's own delay spectrum cannot tell them apart.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <random>

#include "dsp/measure/tii_reception.h"
#include "dsp/measure_signal.h"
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

struct Sender {
    int main, sub;
    std::vector<Path> paths;
};

// Transmitters whose paths fade independently from frame to frame (Rayleigh) with the given mean
// powers, or hold still at those powers: each code's carriers over 24 frames, and each frame's path gains.
struct Scene {
    std::vector<RfMeasure::CodeHistory> codes;
    std::vector<std::vector<std::pair<double, std::complex<double>>>> frames;  // [frame]: (lag, gain)

    // The impulse response the phase reference shows of every path: the Hann-windowed carriers'
    // response about each.
    RfMeasure::FrameResponse response() const {
        return [this, lobes = std::make_shared<std::map<double, std::complex<double>>>()](std::size_t f,
                                                                                          int lag) {
            std::complex<double> sum{};
            for (const auto& [path, gain] : frames[f]) {
                auto [at, fresh] = lobes->try_emplace(lag - path);
                if (fresh)
                    for (int j = 0; j < K; ++j)
                        at->second +=
                            (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (j + 1) / (K + 1))) *
                            std::polar(1.0, 2.0 * std::numbers::pi * CARRIERS[j] * (lag - path) / T_U);
                sum += gain * at->second;
            }
            return sum;
        };
    }
};

Scene scene(std::initializer_list<Sender> senders, unsigned seed, bool fading = true) {
    Scene out;
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform;
    for (const Sender& s : senders) {
        RfMeasure::CodeHistory& code = out.codes.emplace_back();
        std::size_t n = 0;
        for (const int k : tii_carriers(s.main, s.sub))
            for (const int kk : {k, k + 1}) code.carriers[n++] = kk;
    }
    for (std::size_t f = 0; f < RfMeasure::TII_HISTORY; ++f) {
        auto& paths = out.frames.emplace_back();
        for (const Sender& s : senders) {
            RfMeasure::CodeHistory& code = out.codes[static_cast<std::size_t>(&s - senders.begin())];
            std::vector<std::complex<double>> gains;
            for (const Path& p : s.paths) {
                const std::complex<double> drawn =
                    fading ? std::complex<double>(normal(rng), normal(rng)) * std::sqrt(p.power / 2)
                           : std::polar(std::sqrt(p.power), 2.0 * std::numbers::pi * uniform(rng));
                gains.push_back(fading || f == 0 ? drawn : out.frames[0][paths.size()].second);
                paths.emplace_back(p.lag, gains.back());
            }
            for (const int k : code.carriers) {
                std::complex<double> v{};
                for (std::size_t i = 0; i < gains.size(); ++i)
                    v += gains[i] * std::polar(1.0, -2.0 * std::numbers::pi * k * s.paths[i].lag / T_U);
                code.values.push_back(cf32(v));
            }
        }
    }
    return out;
}

// A path's lag is refined on the code's own carriers, which fade from frame to frame here: it stays
// within a fraction of a sample of the path, far from any other.
constexpr double PATH_REFINED = 0.25;

std::vector<CirPeak> candidates(std::initializer_list<double> lags) {
    std::vector<CirPeak> peaks;
    for (const double lag : lags) peaks.push_back({.lag = lag, .power = 1.0});
    return peaks;
}

std::vector<std::optional<double>> first_paths(std::span<const CirPeak> paths, const Scene& s) {
    return RfMeasure::first_paths(paths, s.response(), s.codes);
}

// Transmitter B 37.3 samples after A, each with a second path 41 samples (20 us) after its first,
// which its own comb puts 1.7 samples before the first; A's second path lies 3.7 samples after
// B's first.
TEST(TiiFirstPaths, EachCodeTakesItsEarliestPathThoughItsEchoAliasesBesideIt) {
    const auto paths = candidates({0.0, 37.3, 41.0, 78.3});
    for (unsigned seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(seed);
        const Scene s =
            scene({{11, 1, {{0.0, 1.0}, {41.0, 1.0}}}, {11, 5, {{37.3, 0.5}, {78.3, 0.5}}}}, seed);
        const auto first = first_paths(paths, s);
        ASSERT_TRUE(first[0] && first[1]);
        EXPECT_NEAR(*first[0], 0.0, PATH_REFINED);
        EXPECT_NEAR(*first[1], 37.3, PATH_REFINED);
    }
}

// B 37.3 samples after A, 7 dB below it, each with an echo as strong as its first path. With the
// echoes 41 samples late, B's first path is a shoulder of A's echo's lobe 3.7 samples after it, no
// peak of the impulse response; with them 43 samples late, B's comb puts its echo 0.3 samples
// beside its first path. B's carriers fade as the response does at B's own paths.
TEST(TiiFirstPaths, AWeakFirstPathIsFoundByItsFadingBesideALobeOrAnAlias) {
    const struct {
        double echo;
        std::vector<CirPeak> paths;
    } cases[] = {{41.0, candidates({0.0, 41.0, 78.3})}, {43.0, candidates({0.0, 37.3, 43.0, 80.3})}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.echo);
        int wrong = 0;
        for (unsigned seed = 1; seed <= 10; ++seed) {
            const Scene s = scene(
                {{11, 1, {{0.0, 1.0}, {c.echo, 1.0}}}, {11, 5, {{37.3, 0.2}, {37.3 + c.echo, 0.2}}}}, seed);
            const auto first = first_paths(c.paths, s);
            wrong += !first[0] || std::abs(*first[0]) > PATH_REFINED;
            wrong += !first[1] || std::abs(*first[1] - 37.3) > PATH_REFINED;
        }
        EXPECT_EQ(wrong, 0);
    }
}

// B's echo 5.2 samples after its first path lies 0.2 samples before A's first path on B's comb: B's fit
// takes some of A's path, which is still A's alone.
TEST(TiiFirstPaths, APathIsTheCodesThatExplainsMostOfIt) {
    const auto paths = candidates({0.0, 4.7, 37.3, 42.5});
    int wrong = 0;
    for (unsigned seed = 1; seed <= 10; ++seed) {
        const Scene s =
            scene({{11, 1, {{0.0, 1.0}, {4.7, 0.25}}}, {11, 5, {{37.3, 0.5}, {42.5, 0.25}}}}, seed);
        const auto first = first_paths(paths, s);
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
        const Scene s = scene({{11, 1, {{0.0, 1.0}}}, {11, 5, {{37.3, 0.5}, {T_U / 48.0, 0.4}}}}, seed);
        const auto first = first_paths(paths, s);
        wrong += !first[1] || std::abs(*first[1] - 37.3) > PATH_REFINED;
    }
    EXPECT_EQ(wrong, 0);
}

// Paths that hold still fade alike: the comb's lag alone tells whose each is.
TEST(TiiFirstPaths, InAStaticChannelTheCombTellsThePathsApart) {
    const auto paths = candidates({0.0, 37.3, 41.0});
    for (unsigned seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(seed);
        const Scene s = scene({{11, 1, {{0.0, 1.0}, {41.0, 0.3}}}, {11, 5, {{37.3, 0.2}}}}, seed, false);
        const auto first = first_paths(paths, s);
        ASSERT_TRUE(first[0] && first[1]);
        EXPECT_NEAR(*first[0], 0.0, PATH_REFINED);
        EXPECT_NEAR(*first[1], 37.3, PATH_REFINED);
    }
}

TEST(TiiFirstPaths, AnEarlierPathCountsWithinTenDecibelsOfTheStrongest) {
    const auto paths = candidates({0.0, 41.0});
    const struct {
        double early_power;
        double first;
    } cases[] = {{0.2, 0.0}, {0.05, 41.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.early_power);
        // A Rayleigh path's mean over 24 frames varies by a dB or so: far enough from the limit.
        const std::optional<double> first =
            first_paths(paths, scene({{3, 7, {{0.0, c.early_power}, {41.0, 1.0}}}}, 4))[0];
        ASSERT_TRUE(first);
        EXPECT_NEAR(*first, c.first, PATH_REFINED);
    }
}

TEST(TiiFirstPaths, NoneWhereTheImpulseResponseDoesNotShowTheCodesPaths) {
    // The response shows only another transmitter's paths, which the code's carriers do not follow.
    const Scene shown = scene({{11, 1, {{0.0, 1.0}, {41.0, 1.0}}}}, 1);
    const Scene code = scene({{11, 5, {{37.3, 1.0}, {78.3, 1.0}}}}, 2);
    EXPECT_FALSE(RfMeasure::first_paths(candidates({0.0, 41.0}), shown.response(), code.codes)[0]);
    EXPECT_FALSE(RfMeasure::first_paths({}, code.response(), code.codes)[0]);
}

// ---- two transmitters through one fading channel, as frame records ----------------------------------

// The second transmitter 7 dB below the first and 18.21 us later, both through one channel of two
// equal Rayleigh paths (the receiver's surroundings), each TII frame a fresh fade, at C/N 30 dB; the
// FFT window moves by a sample now and then as the demodulator follows the fading paths. After 24
// frames both are listed, their relative delay within 0.5 us in nine lists of ten.
TEST(TiiThroughOneFadingChannel, RelativeDelayIsThatOfTheFirstPaths) {
    const double second = std::pow(10.0, -7.0 / 20.0), second_lag = 18.21 / US_PER_SAMPLE;
    const double noise = double(test::UNIT_CARRIER) * test::UNIT_CARRIER / 1000.0;
    for (const double echo_us : {10.0, 20.0, 21.0, 50.0}) {
        SCOPED_TRACE(echo_us);
        int right = 0, lists = 0;
        for (unsigned seed = 1; seed <= 8; ++seed) {
            std::mt19937 rng(seed);
            std::normal_distribution<float> normal(0.0f, std::sqrt(0.5f));
            std::uniform_int_distribution<int> step(-1, 1);
            RfMeasure m;
            for (int f = 0; f < RfMeasure::TII_HISTORY; ++f) {
                const cf32 gains[] = {{normal(rng), normal(rng)}, {normal(rng), normal(rng)}};
                const double window = step(rng);
                const double lags[] = {window, window + echo_us / US_PER_SAMPLE};
                std::vector<cf32> response(K);
                for (std::size_t j = 0; j < K; ++j)
                    for (int p = 0; p < 2; ++p)
                        response[j] +=
                            gains[p] * (test::delay_turn(CARRIERS[j], lags[p]) +
                                        float(second) * test::delay_turn(CARRIERS[j], lags[p] + second_lag));
                // The null symbol's noise sets the C/N; the carriers' own noise plays no part here.
                FrameResult fr =
                    test::synthetic_frame(test::UNIT_CARRIER, noise, seed * 100 + static_cast<unsigned>(f));
                for (std::size_t i = 0; i < fr.carriers.size(); ++i) fr.carriers[i] *= response[i % K];
                for (int p = 0; p < 2; ++p) {
                    test::add_tii(fr, test::TX_A.main_id, test::TX_A.sub_id, test::UNIT_CARRIER * gains[p],
                                  lags[p]);
                    test::add_tii(fr, test::TX_B.main_id, test::TX_B.sub_id,
                                  test::UNIT_CARRIER * float(second) * gains[p], lags[p] + second_lag);
                }
                m.update(fr);
            }
            std::optional<double> one, two;
            for (const TiiEntry& e : m.tii_list()) {
                if (e.main == test::TX_A.main_id && e.sub == test::TX_A.sub_id) one = e.delay_us;
                if (e.main == test::TX_B.main_id && e.sub == test::TX_B.sub_id) two = e.delay_us;
            }
            ++lists;
            right += one && two && std::abs(*two - *one - 18.21) < 0.5;
        }
        EXPECT_GE(right, 0.9 * lists);
    }
}

// ---- two transmitters through the demodulator ------------------------------------------------------

struct FadeCase {
    const char* name;
    std::vector<test::FadingPath> (*paths)(double max_doppler_hz);
    double ppm;
    double min_right;  // the share of the snapshots with the relative delay within 0.5 us
};

std::vector<test::FadingPath> two_paths_20us(double max_doppler_hz) {
    return {{0.0, 0.0, max_doppler_hz}, {20.0, 0.0, max_doppler_hz}};
}

class TiiThroughFading : public ::testing::TestWithParam<FadeCase> {};

// At 75 km/h, over three seeds: nine in ten snapshots or more with two paths 20 us apart, which the
// comb confuses; nineteen in twenty in typical urban, whose paths lie within 5 us.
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
    EXPECT_GE(all.within, c.min_right * all.snapshots);
}

const FadeCase FADE_CASES[] = {
    {"TwoPaths20us", two_paths_20us, 0.0, 0.9},
    {"TwoPaths20usClockFast", two_paths_20us, 50.0, 0.9},
    {"TypicalUrban", test::cost207_typical_urban, 0.0, 0.95},
    {"TypicalUrbanClockFast", test::cost207_typical_urban, 50.0, 0.95},
};

INSTANTIATE_TEST_SUITE_P(Sfn, TiiThroughFading, ::testing::ValuesIn(FADE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrix::dsp
