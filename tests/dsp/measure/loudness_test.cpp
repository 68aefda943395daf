/*
 * Checks a two-channel loudness meter that takes audio in 100 ms blocks and reports momentary,
 * short-term and integrated loudness. The filter tests compare coefficients and frequency response
 * with fixed numbers, and the rest run signals through the meter and compare its readings with
 * worked values, with another meter instance or with libebur128. Interleaved float signals go
 * through feed, which splits them into blocks per channel and runs a callback after each, so a
 * test can watch readings as they evolve. Momentary needs four blocks and short-term thirty, hence
 * the guards on the block number before those optionals are dereferenced. Filter state and history
 * carry over between blocks, so blocks must arrive in signal order.
 */
#include "ombrix/dsp/measure/loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "dsp/measure/audio_reference.h"

namespace ombrix::dsp {
namespace {

using test::AUDIO_RATE;
using test::stereo_tone;

// Frames per channel in a tenth of a second. The meters here are built with a literal 48000, so
// AUDIO_RATE has to agree with it for a block to last 100 ms of the meter's time.
constexpr std::size_t BLOCK = AUDIO_RATE / 10;
constexpr double NEG_INF = -std::numeric_limits<double>::infinity();

// Splits interleaved stereo into 100 ms blocks of double channels and feeds them one by one,
// calling `after_block` (with the block's number from 1) after each.
void feed(LoudnessMeter& meter, std::span<const float> pcm,
          const std::function<void(std::size_t)>& after_block = {}) {
    std::vector<double> l(BLOCK), r(BLOCK);
    // The factor 2 counts both interleaved channels. A tail shorter than a full block is dropped,
    // so the meter sees whole blocks only.
    for (std::size_t b = 0; (b + 1) * BLOCK * 2 <= pcm.size(); ++b) {
        for (std::size_t n = 0; n < BLOCK; ++n) {
            l[n] = pcm[2 * (b * BLOCK + n)];
            r[n] = pcm[2 * (b * BLOCK + n) + 1];
        }
        meter.add(l, r);
        // An empty std::function converts to false, which is what the default argument relies on.
        if (after_block) after_block(b + 1);
    }
}

// Amplitude is linear, not in dB, and the phase starts at zero. Callers cut blocks out of one long
// result so the sine stays continuous across block borders.
std::vector<double> mono_sine(double freq_hz, double amplitude, std::size_t n) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = amplitude * std::sin(2.0 * std::numbers::pi * freq_hz * i / AUDIO_RATE);
    return x;
}

TEST(LoudnessFilter, CoefficientsAt48kHzComeFromTheFormulas) {
    const Biquad shelf = biquad_high_shelf(48000);
    const Biquad hp = biquad_high_pass(48000);
    struct Case {
        const char* name;
        double got, want;
    };
    // The tolerance is half a unit in the ninth decimal, enough for the rounding of the literals,
    // and it grows with values above 1: for shelf b1 it is about 1.35e-9.
    for (const Case c : {Case{"shelf b0", shelf.b[0], 1.535182886},
                         {"shelf b1", shelf.b[1], -2.69180403},
                         {"shelf b2", shelf.b[2], 1.198426263},
                         {"shelf a0", shelf.a[0], 1.0},
                         {"shelf a1", shelf.a[1], -1.690699587},
                         {"shelf a2", shelf.a[2], 0.7325047061},
                         {"hp b0", hp.b[0], 0.995044297},
                         {"hp b1", hp.b[1], -1.990088594},
                         {"hp b2", hp.b[2], 0.995044297},
                         {"hp a0", hp.a[0], 1.0},
                         {"hp a1", hp.a[1], -1.990076284},
                         {"hp a2", hp.a[2], 0.9901009041}})
        EXPECT_NEAR(c.got, c.want, 5e-10 * std::max(1.0, std::abs(c.want))) << c.name;

    const LoudnessMeter meter(48000);
    // Each row of sos() is b0, b1, b2, a0, a1, a2 with a0 equal to 1. The shelf comes first and
    // the high-pass second, and the values must match the free functions exactly, not just
    // closely.
    EXPECT_EQ(meter.sos()[0],
              (std::array<double, 6>{shelf.b[0], shelf.b[1], shelf.b[2], 1.0, shelf.a[1], shelf.a[2]}));
    EXPECT_EQ(meter.sos()[1], (std::array<double, 6>{hp.b[0], hp.b[1], hp.b[2], 1.0, hp.a[1], hp.a[2]}));
}

TEST(LoudnessFilter, CascadeResponseIsTheKWeightingCurve) {
    const LoudnessMeter meter(48000);
    const auto gain_db = [&](double f) {
        // This is z to the power -1 on the unit circle at frequency f. Putting it into each
        // section's transfer function gives that section's response, and the product over the
        // sections is the cascade's.
        const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / 48000.0);
        std::complex<double> h = 1.0;
        for (const auto& s : meter.sos())
            h *= (s[0] + s[1] * z1 + s[2] * z1 * z1) / (s[3] + s[4] * z1 + s[5] * z1 * z1);
        return 20.0 * std::log10(std::abs(h));
    };
    struct Case {
        double hz, db, tol;
    };
    // The points cover both parts of the curve: 10 kHz sits on the shelf's plateau of about +4 dB,
    // while at 38 Hz the high-pass has already halved the amplitude, 20 * log10(0.5) = -6.02 dB.
    for (const Case c : {Case{1000, 0.656, 0.0015},
                         {1500, 1.99, 0.006},
                         {10000, 4.00, 0.006},
                         {38, -6.02, 0.006},
                         {20, -13.27, 0.006}})
        EXPECT_NEAR(gain_db(c.hz), c.db, c.tol) << c.hz << " Hz";
}

// Each block is filtered as a continuation of the previous one: the block powers equal those of
// one direct-form-I pass over the whole signal.
TEST(LoudnessMeter, FilterStateCarriesAcrossBlocks) {
    test::Noise noise(7);
    std::vector<double> l(BLOCK * 6), r(BLOCK * 6);
    // Both channels draw in turn from one generator, so they carry different noise and a swapped
    // or doubled channel would change the sums.
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = 0.5 * noise.uniform(), r[i] = 0.3 * noise.uniform();

    LoudnessMeter meter(48000);
    const auto whole_signal_powers = [&](const std::vector<double>& x) {
        std::vector<double> y = x;
        // Each section filters the entire signal before the next one starts, and its history is
        // zeroed only here, never at a block border. Division by s[3] is left out because a0 is 1.
        for (const auto& s : meter.sos()) {
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
            for (double& v : y) {
                const double out = s[0] * v + s[1] * x1 + s[2] * x2 - s[4] * y1 - s[5] * y2;
                // The order matters: x1 must take the input before v is overwritten with the
                // output, and the older history values must shift before the newer ones are
                // replaced.
                x2 = x1, x1 = v, y2 = y1, y1 = out, v = out;
            }
        }
        std::vector<double> p(6, 0.0);
        // Adds up the mean square per block; the integer division picks the block, so with 4800
        // frames per block sample 4800 is the first to land in p[1].
        for (std::size_t i = 0; i < y.size(); ++i) p[i / BLOCK] += y[i] * y[i] / BLOCK;
        return p;
    };
    const auto pl = whole_signal_powers(l), pr = whole_signal_powers(r);
    for (std::size_t b = 0; b < 6; ++b)
        meter.add(std::span(l).subspan(b * BLOCK, BLOCK), std::span(r).subspan(b * BLOCK, BLOCK));
    const auto blocks = meter.blocks();
    ASSERT_EQ(blocks.size(), 6u);
    // A block's power is the plain sum of the two channel powers. The tolerance is relative and
    // leaves room for rounding only, so a filter restarted at a block border would fail.
    for (std::size_t b = 0; b < 6; ++b)
        EXPECT_NEAR(blocks[b], pl[b] + pr[b], 1e-12 * blocks[b]) << "block " << b;
}

TEST(LoudnessMeter, FiguresAppearAfterFourAndThirtyBlocks) {
    LoudnessMeter meter(48000);
    // At 3.1 s the signal has 31 blocks, one more than the short-term window, so the last step
    // also shows what happens once the history is full.
    const auto pcm = stereo_tone(1000, {{3.1, -20}});
    feed(meter, pcm, [&](std::size_t n) {
        EXPECT_EQ(meter.momentary().has_value(), n >= 4) << n;
        EXPECT_EQ(meter.integrated().has_value(), n >= 4) << n;
        EXPECT_EQ(meter.short_term().has_value(), n >= 30) << n;
    });
    // The block history stops at 30 entries although 31 were fed. Gating blocks span four blocks
    // and advance by one, so 31 blocks give 31 - 3 = 28, and that count is not capped.
    EXPECT_EQ(meter.blocks().size(), 30u);
    EXPECT_EQ(meter.gating_blocks(), 28u);
}

TEST(LoudnessMeter, SineReadings) {
    struct Case {
        const char* name;
        double hz, dbfs;
        bool right_silent;
        double lufs;
    };
    // A full-scale sine has mean square 0.5, or -3.01 dB. The filter adds about 0.656 dB at 1 kHz
    // and the loudness formula subtracts 0.691, giving -3.045. With the tone in both channels the
    // powers add to 0 dB relative to the peak level, so -23 dBFS reads -23 + 0.65 - 0.69 = -23.04.
    for (const Case c : {Case{"full-scale 1 kHz left only", 1000, 0.0, true, -3.045},
                         {"997 Hz at -23 dBFS both", 997, -23.0, false, -23.04}}) {
        LoudnessMeter meter(48000);
        const auto x = mono_sine(c.hz, std::pow(10.0, c.dbfs / 20.0), BLOCK * 8);
        const std::vector<double> silence(BLOCK, 0.0);
        for (std::size_t b = 0; b < 8; ++b) {
            const auto block = std::span(x).subspan(b * BLOCK, BLOCK);
            // The explicit span gives both arms of the conditional the same type; a vector and a
            // span would not match otherwise.
            meter.add(block, c.right_silent ? std::span<const double>(silence) : block);
            if (b >= 3) {
                EXPECT_NEAR(*meter.momentary(), c.lufs, 0.005) << c.name << " block " << b + 1;
            }
        }
    }
}

TEST(LoudnessMeter, DigitalSilenceIsMinusInfinityAndNeverIntegrated) {
    LoudnessMeter meter(48000);
    // Thirty blocks fill both windows, so momentary and short-term must hold a value, and that
    // value is minus infinity. Integrated stays empty because no gating block passes the absolute
    // gate.
    feed(meter, std::vector<float>(2 * BLOCK * 30, 0.0f));
    EXPECT_EQ(meter.momentary(), NEG_INF);
    EXPECT_EQ(meter.short_term(), NEG_INF);
    EXPECT_FALSE(meter.integrated().has_value());
    // Zero, negative and NaN powers all map to minus infinity, so lufs never returns NaN for them.
    EXPECT_EQ(lufs(0.0), NEG_INF);
    EXPECT_EQ(lufs(-1.0), NEG_INF);
    EXPECT_EQ(lufs(std::nan("")), NEG_INF);
}

// A steady tone scaled so its gating-block power sits just above or just below -70 LUFS.
TEST(LoudnessMeter, AbsoluteGateIsStrict) {
    LoudnessMeter probe(48000);
    const auto unit = mono_sine(1000, 1.0, BLOCK * 8);
    for (std::size_t b = 0; b < 8; ++b) {
        const auto block = std::span(unit).subspan(b * BLOCK, BLOCK);
        probe.add(block, block);
    }
    // The last block is used because the filter has settled by then. Power grows with the square
    // of the amplitude, so the square root of target over unit power gives the scale factor below.
    const double unit_power = probe.blocks().back();
    EXPECT_NEAR(lufs(ABSOLUTE_GATE), -70.0, 1e-12);
    // One percent in power is about 0.04 dB, so the two tones lie just either side of the gate.
    for (const double ratio : {1.01, 0.99}) {
        LoudnessMeter meter(48000);
        const double a = std::sqrt(ratio * ABSOLUTE_GATE / unit_power);
        auto x = unit;
        for (double& v : x) v *= a;
        // Start in silence so no gating block carries the filter's start-up transient.
        const std::vector<double> silence(BLOCK, 0.0);
        for (int b = 0; b < 4; ++b) meter.add(silence, silence);
        // Four tone blocks after four silent ones give exactly one gating block filled with tone,
        // the last. Earlier ones mix in silence and hold at most about three quarters of the
        // power, so they stay under the gate for both ratios.
        for (std::size_t b = 4; b < 8; ++b) {
            const auto block = std::span(x).subspan(b * BLOCK, BLOCK);
            meter.add(block, block);
        }
        EXPECT_EQ(meter.integrated().has_value(), ratio > 1.0) << ratio;
    }
}

TEST(LoudnessMeter, SilenceAfterProgrammeLeavesIntegratedAlone) {
    LoudnessMeter meter(48000);
    feed(meter, stereo_tone(1000, {{5.0, -23}}));
    // The gating blocks that straddle the end of the programme still count; once they are all
    // in, further silence changes nothing.
    feed(meter, std::vector<float>(2 * BLOCK * 4, 0.0f));
    // Four silent blocks are one more than the three windows that can still overlap the tone, so
    // later windows hold silence and fall to the gate. That is why the comparison after 50 more
    // blocks can be exact.
    const double before = *meter.integrated();
    feed(meter, std::vector<float>(2 * BLOCK * 50, 0.0f));
    EXPECT_EQ(*meter.integrated(), before);
    // 50 + 4 + 50 = 104 blocks were fed, and 104 - 3 = 101 four-block windows fit in them.
    EXPECT_EQ(meter.gating_blocks(), 101u);  // every gating block is kept, silent ones too
}

TEST(LoudnessMeter, ResetRestartsFromZeroState) {
    const auto pcm = stereo_tone(440, {{1.0, -10}});
    LoudnessMeter fresh(48000), reused(48000);
    // A loud low tone leaves the filter with large state, so anything surviving reset() would show
    // in the first block powers compared below.
    feed(reused, stereo_tone(50, {{2.0, 0}}));
    reused.reset();
    EXPECT_FALSE(reused.momentary() || reused.short_term() || reused.integrated());
    EXPECT_TRUE(reused.blocks().empty());
    feed(fresh, pcm);
    feed(reused, pcm);
    EXPECT_EQ(fresh.blocks(), reused.blocks());
}

TEST(LoudnessMeter, CopyMidStreamContinuesIdentically) {
    const auto pcm = stereo_tone(60, {{1.0, -6}});
    LoudnessMeter a(48000);
    feed(a, std::span(pcm).first(2 * BLOCK * 5));
    LoudnessMeter b = a;
    // The original runs to the end before the copy resumes. If the two shared filter state or
    // history, the copy would continue from the wrong point and the block powers would differ.
    feed(a, std::span(pcm).subspan(2 * BLOCK * 5));
    feed(b, std::span(pcm).subspan(2 * BLOCK * 5));
    EXPECT_EQ(a.blocks(), b.blocks());
    EXPECT_EQ(a.integrated(), b.integrated());
}

TEST(LoudnessMeter, RejectsMismatchedOrEmptyBlocks) {
    LoudnessMeter meter(48000);
    const std::vector<double> two(2, 0.1), three(3, 0.1);
    EXPECT_THROW(meter.add(two, three), std::invalid_argument);
    EXPECT_THROW(meter.add({}, {}), std::invalid_argument);
    EXPECT_THROW(LoudnessMeter(0.0), std::invalid_argument);
}

// EBU Tech 3341 cases that are plain tones: a stereo 1 kHz sine in level steps.
struct Tech3341Case {
    std::string name;
    // Duration in seconds and level in dB of each step, played in order.
    std::vector<test::ToneSegment> segments;
    double integrated;
    std::optional<double> steady;  // momentary and short-term throughout, for a single level
};

class Tech3341 : public ::testing::TestWithParam<Tech3341Case> {};

TEST_P(Tech3341, IntegratedLoudness) {
    const Tech3341Case& c = GetParam();
    std::vector<float> pcm;
    // Segments are appended back to back. Their lengths are multiples of 0.1 s, which is a whole
    // number of 1 kHz cycles.
    for (const auto& seg : c.segments) {
        const auto part = stereo_tone(1000, {seg});
        pcm.insert(pcm.end(), part.begin(), part.end());
    }
    LoudnessMeter meter(48000);
    feed(meter, pcm, [&](std::size_t n) {
        if (!c.steady) return;
        if (n >= 4) {
            EXPECT_NEAR(*meter.momentary(), *c.steady, 0.1) << n;
        }
        if (n >= 30) {
            EXPECT_NEAR(*meter.short_term(), *c.steady, 0.1) << n;
        }
    });
    EXPECT_NEAR(*meter.integrated(), c.integrated, 0.1);
}

// The stepped cases exercise the gates. With 20 s at -36 and 60 s at -23, the ungated mean is
// about -24.2, so the relative gate 10 LU lower sits near -34.2 and drops the -36 parts, leaving
// -23. The -72 parts already fall to the absolute gate at -70. In the last case all three parts
// pass, and the mean of the powers for -26, -20 and -26 is -23.0. Names may hold only letters,
// digits and underscores, as they become test names.
INSTANTIATE_TEST_SUITE_P(
    ToneCases, Tech3341,
    ::testing::Values(Tech3341Case{"Minus23", {{20, -23}}, -23.0, -23.0},
                      Tech3341Case{"Minus33", {{20, -33}}, -33.0, -33.0},
                      Tech3341Case{"Minus36_23_36", {{10, -36}, {60, -23}, {10, -36}}, -23.0, std::nullopt},
                      Tech3341Case{"Minus72_36_23_36_72",
                                   {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}},
                                   -23.0,
                                   std::nullopt},
                      Tech3341Case{
                          "Minus26_20_26", {{20.1, -26}, {20.1, -20}, {20.1, -26}}, -23.0, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Independent reference: libebur128 fed the same blocks must agree after every block.
struct ReferenceCase {
    std::string name;
    // A function instead of samples, so a signal is generated when its test runs and not while the
    // suite is being registered.
    std::function<std::vector<float>()> signal;
};

class AgainstLibebur128 : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(AgainstLibebur128, MomentaryShortTermAndIntegrated) {
    const auto pcm = GetParam().signal();
    LoudnessMeter meter(48000);
    test::Ebur128 ref(EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I);
    std::size_t fed = 0;
    // The callback runs once the meter has taken block n; handing the same interleaved samples to
    // the reference here brings both to the same point before they are compared. The offset counts
    // samples, not frames.
    feed(meter, pcm, [&](std::size_t n) {
        ref.add(std::span(pcm).subspan(fed, 2 * BLOCK));
        fed += 2 * BLOCK;
        if (n >= 4) {
            EXPECT_NEAR(*meter.momentary(), ref.momentary(), 0.1) << "block " << n;
        }
        if (n >= 30) {
            EXPECT_NEAR(*meter.short_term(), ref.short_term(), 0.1) << "block " << n;
        }
    });
    EXPECT_NEAR(*meter.integrated(), ref.integrated(), 0.1);
}

std::vector<float> modulated_noise(std::uint64_t seed, double seconds) {
    // Noise through a one-pole low-pass, its level swinging over seconds, different per channel.
    test::Noise noise(seed);
    const auto frames = static_cast<std::size_t>(seconds * AUDIO_RATE);
    std::vector<float> pcm(2 * frames);
    double lp_l = 0, lp_r = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / AUDIO_RATE;
        // The level swings between -30 and -6 dB with a period of about 4.3 s, so 12 s hold nearly
        // three swings and the readings keep moving.
        const double env =
            std::pow(10.0, (-18.0 + 12.0 * std::sin(2.0 * std::numbers::pi * 0.23 * t)) / 20.0);
        // The smaller coefficient gives the right channel a lower cut-off, so the two channels
        // differ in spectrum as well as in noise.
        lp_l += 0.2 * (noise.uniform() - lp_l);
        lp_r += 0.05 * (noise.uniform() - lp_r);
        pcm[2 * i] = static_cast<float>(2.0 * env * lp_l);
        pcm[2 * i + 1] = static_cast<float>(3.0 * env * lp_r);
    }
    return pcm;
}

std::vector<float> two_tones(double hz_l, double db_l, double hz_r, double db_r, double seconds) {
    const auto l = stereo_tone(hz_l, {{seconds, db_l}}), r = stereo_tone(hz_r, {{seconds, db_r}}, 0.3);
    std::vector<float> pcm(l.size());
    // Takes the even samples from one tone and the odd ones from the other, so each channel keeps
    // its own frequency and level. Both sources last equally long, which keeps the index in range.
    for (std::size_t i = 0; i < l.size(); i += 2) pcm[i] = l[i], pcm[i + 1] = r[i + 1];
    return pcm;
}

// Signals last at least 4 s, or 40 blocks, so short-term is compared as well, from block 30 on.
// The 15 kHz case steps up by 30 dB, which puts its quiet half below the relative gate.
INSTANTIATE_TEST_SUITE_P(
    Signals, AgainstLibebur128,
    ::testing::Values(ReferenceCase{"Tone1kHz",
                                    [] {
                                        return stereo_tone(1000, {{4, -23}});
                                    }},
                      ReferenceCase{"Tone20Hz",
                                    [] {
                                        return stereo_tone(20, {{4, -6}});
                                    }},
                      ReferenceCase{"Tone100Hz",
                                    [] {
                                        return stereo_tone(100, {{4, -12}});
                                    }},
                      ReferenceCase{"Tone10kHz",
                                    [] {
                                        return stereo_tone(10000, {{4, -30}});
                                    }},
                      ReferenceCase{"Tone15kHzSteps",
                                    [] {
                                        return stereo_tone(15000, {{2, -40}, {2, -10}});
                                    }},
                      ReferenceCase{"DifferentChannels", [] { return two_tones(300, -15, 5000, -25, 4); }},
                      ReferenceCase{"ModulatedNoise", [] { return modulated_noise(3, 12); }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ombrix::dsp
