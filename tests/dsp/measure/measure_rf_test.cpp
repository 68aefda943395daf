#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "dsp/measure_signal.h"
#include "ombrix/base/decibel.h"
#include "ombrix/base/numeric.h"
#include "ombrix/dsp/measure/measure.h"
#include "ombrix/dsp/measure/measure_rf_internal.h"
#include "ombrix/dsp/tables.h"
#include "support/impairment.h"

namespace ombrix::dsp {
namespace {

using test::flat_frame;
using test::synthetic_frame;

using test::UNIT_CARRIER;

// The frame with complex Gaussian noise of `power` on every carrier value.
FrameResult noisy(FrameResult fr, double power, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal(0.0f, static_cast<float>(std::sqrt(power / 2.0)));
    for (cf32& v : fr.carriers) v += cf32(normal(rng), normal(rng));
    return fr;
}

bool all_finite(const SharedArray<float>& a) {
    return a && std::all_of(a->begin(), a->end(), [](float v) { return std::isfinite(v); });
}

// Whatever path the processor takes, a row's differential products and their powers are the plain
// ones to the last bit: each carrier of the later row times the conjugate of the earlier one's, then
// times the turn, every part two products and a sum rounded in float. Noisy carriers with zeros and
// large and small ones, at widths around the vectors of eight and those evaluated.
TEST(RfMeasureKernels, TurnedProductsAreThePlainOnesBitForBit) {
    std::mt19937 gen(31);
    std::normal_distribution<float> value(0.0f, 1.0f);
    constexpr std::array<float, 5> SIZES = {1.0f, 0.0f, 1e8f, 1e-8f, 3.0f};
    std::vector<cf32> later(K), earlier(K);
    for (std::size_t j = 0; j < K; ++j) {
        later[j] = cf32(value(gen), value(gen)) * SIZES[j % SIZES.size()];
        earlier[j] = cf32(value(gen), value(gen)) * SIZES[j * 3 % SIZES.size()];
    }
    for (const float angle : {0.0f, 0.3f, -2.1f, std::numbers::pi_v<float> / 2.0f}) {
        const cf32 turn = std::polar(1.0f, angle);
        for (const std::size_t width : {0, 1, 7, 8, 9, 16, 23, 192, 1536}) {
            SCOPED_TRACE(testing::Message() << "turn by " << angle << ", " << width << " carriers");
            std::vector<cf32> z(width);
            std::vector<float> power(width);
            rf::turned_products(later.data(), earlier.data(), turn, width, z.data(), power.data());
            for (std::size_t j = 0; j < width; ++j) {
                const cf32 l = later[j], e = earlier[j];
                const float re = l.real() * e.real() + l.imag() * e.imag();
                const float im = l.imag() * e.real() - l.real() * e.imag();
                const float turned_re = re * turn.real() - im * turn.imag();
                const float turned_im = re * turn.imag() + im * turn.real();
                ASSERT_EQ(z[j].real(), turned_re) << j;
                ASSERT_EQ(z[j].imag(), turned_im) << j;
                ASSERT_EQ(power[j], turned_re * turned_re + turned_im * turned_im) << j;
            }
        }
    }
}

TEST(RfMeasureState, NewAndResetObjectsAreEmpty) {
    RfMeasure m;
    for (int pass = 0; pass < 2; ++pass) {
        const RfMeasurement s = m.snapshot();
        EXPECT_FALSE(s.cnr || s.mer || s.snr);
        EXPECT_FALSE(s.mer_carrier || s.phase_err_carrier);
        ASSERT_TRUE(s.constellation);
        EXPECT_TRUE(s.constellation->empty());
        EXPECT_FALSE(m.tii_energy());
        EXPECT_EQ(m.tii_history(), 0u);
        EXPECT_EQ(m.tii_frames(), 0);
        EXPECT_EQ(m.frames(), 0);
        EXPECT_TRUE(m.cir_avg().empty());
        m.update(synthetic_frame(UNIT_CARRIER, 10.0, 1));
        m.reset();
    }
}

TEST(RfMeasureState, EvaluatesEveryFrameAndRenewsTheCarrierFiguresOnceEachCarrierWasAgain) {
    RfMeasure m;
    const RfMeasurement first = m.update(noisy(synthetic_frame(UNIT_CARRIER, 10.0, 1), 100.0, 1));
    ASSERT_TRUE(first.cnr && first.mer && first.snr && first.mer_carrier && first.phase_err_carrier);
    EXPECT_EQ(first.constellation->size(), 3388u);
    RfMeasurement before = first;
    // The first frame is evaluated whole, each later one on one group of carriers.
    for (unsigned frame = 2; frame <= RfMeasure::EVAL_GROUPS + 1; ++frame) {
        const RfMeasurement s =
            m.update(noisy(synthetic_frame(UNIT_CARRIER, 10.0 * frame, frame), 100.0, frame));
        EXPECT_NE(*s.cnr, *before.cnr) << frame;
        EXPECT_NE(*s.mer, *before.mer) << frame;
        EXPECT_NE(*s.snr, *before.snr) << frame;
        const bool renewed = frame == RfMeasure::EVAL_GROUPS + 1;
        EXPECT_EQ(s.mer_carrier == first.mer_carrier, !renewed) << frame;
        EXPECT_EQ(s.phase_err_carrier == first.phase_err_carrier, !renewed) << frame;
        EXPECT_EQ(s.constellation == first.constellation, !renewed) << frame;
        before = s;
    }
}

TEST(RfMeasureState, FramesNotMeasurableLeaveTheConstellationFiguresToLaterFrames) {
    // Windows placed before the clock was known, which still show the paths where they are; a
    // carrier or timing still being acquired, which shows paths that are not there and feeds no
    // impulse response.
    struct Unmeasurable {
        const char* name;
        bool FrameResult::*flag;
        bool feeds_impulse_response;
    };
    const Unmeasurable unmeasurable[] = {
        {"clock unknown", &FrameResult::clock_known, true},
        {"not settled", &FrameResult::settled, false},
    };
    for (const auto& [name, flag, feeds_impulse_response] : unmeasurable) {
        RfMeasure m;
        FrameResult early = noisy(synthetic_frame(UNIT_CARRIER, 10.0, 1), 100.0, 1);
        early.*flag = false;
        EXPECT_FALSE(early.measurable()) << name;
        const RfMeasurement s = m.update(early);
        ASSERT_TRUE(s.cnr) << name;
        EXPECT_FALSE(s.mer || s.snr || s.mer_carrier || s.phase_err_carrier) << name;
        EXPECT_TRUE(s.constellation->empty()) << name;
        EXPECT_EQ(m.cir_avg().empty(), !feeds_impulse_response) << name;
        // The next measurable frame is evaluated at once.
        const RfMeasurement next = m.update(noisy(synthetic_frame(UNIT_CARRIER, 10.0, 2), 100.0, 2));
        EXPECT_TRUE(next.mer && next.snr && next.mer_carrier) << name;
    }
}

TEST(RfMeasureState, NoiseFreeSinglePath) {
    RfMeasure m;
    const RfMeasurement s = m.update(synthetic_frame(3.0f, 1.0, 4));
    // The error falls below its floor: G^2 / 1e-12 with G = 1.
    EXPECT_NEAR(*s.snr, 120.0, 0.01);
    EXPECT_GT(*s.mer, 100.0);
    for (const float pe : *s.phase_err_carrier) ASSERT_NEAR(pe, 0.0f, 1e-3f);
    for (const cf32 p : *s.constellation) {
        ASSERT_NEAR(std::abs(p.real()), 1.0f, 1e-4f);
        ASSERT_NEAR(std::abs(p.imag()), 1.0f, 1e-4f);
    }
    EXPECT_EQ(argmax_first(m.cir_avg()), 0u);
}

// A null symbol of digital silence leaves nothing to measure the noise by: a window of such frames
// reads the ceiling, a lower bound, however empty the null symbol, and a resolvable CNR stays
// below it.
TEST(RfMeasureState, SilentNullSymbolGivesTheCeiling) {
    for (const double noise : {0.0, 1e-9}) {
        RfMeasure m;
        for (int f = 1; f < RfMeasure::CEILING_FRAMES; ++f) m.update(synthetic_frame(2.0f, noise, 5));
        const RfMeasurement s = m.update(synthetic_frame(2.0f, noise, 5));
        EXPECT_EQ(*s.cnr, CNR_CEILING_DB) << noise;
        EXPECT_TRUE(cnr_is_lower_bound(*s.cnr));
    }
    RfMeasure m;
    const RfMeasurement s = m.update(synthetic_frame(UNIT_CARRIER, 10.0, 5));
    EXPECT_NEAR(*s.cnr, 24.4, 0.5);
}

TEST(RfMeasureState, DeadCarriersDoNotPoisonTheAverages) {
    // Carriers whose values are exactly zero give zero differential products, which have no
    // decision and no ideal symbol; they are left out of the MER.
    FrameResult fr = synthetic_frame(UNIT_CARRIER, 100.0, 6);
    for (int l = 0; l < L_SYMBOLS; ++l) {
        fr.carriers[static_cast<std::size_t>(l) * K + 100] = {};
        if (l >= 30) fr.carriers[static_cast<std::size_t>(l) * K + 900] = {};
    }
    RfMeasure m;
    for (int i = 0; i < 9; ++i) {
        const RfMeasurement s = m.update(fr);
        ASSERT_TRUE(s.mer && std::isfinite(*s.mer) && *s.mer > 100.0);
        ASSERT_TRUE(std::isfinite(*s.snr) && std::isfinite(*s.cnr));
        ASSERT_TRUE(all_finite(s.mer_carrier) && all_finite(s.phase_err_carrier));
        EXPECT_GT((*s.mer_carrier)[101], 100.0f);
    }
}

// The CNR of one frame, to the bit: the carrier power of every fifth symbol from the first after
// the phase reference, summed carrier after carrier, against ln 2 times the median power of the
// null symbol's bins at the carriers. Each symbol's carriers have a power of their own, so that a
// symbol summed twice, left out or in part gives another reading. Measurable or not, the frame
// reads the same.
TEST(RfMeasureState, CnrOfOneFrameIsTheSampledSymbolsPowerOverTheNullBinsMedian) {
    for (const bool measurable : {true, false}) {
        FrameResult fr = flat_frame(9.0, 8);
        for (int l = 0; l < L_SYMBOLS; ++l)
            for (std::size_t j = 0; j < K; ++j)
                fr.carriers[static_cast<std::size_t>(l) * K + j] *=
                    1.0f + 0.01f * static_cast<float>(l) + 0.001f * static_cast<float>(j % 7);
        fr.clock_known = measurable;
        double signal = 0.0;
        for (int l = 1; l < L_SYMBOLS; l += 5)
            for (std::size_t j = 0; j < K; ++j)
                signal += abs2(fr.carriers[static_cast<std::size_t>(l) * K + j]);
        signal /= 15.0 * K;
        std::vector<double> bins(K);
        for (std::size_t j = 0; j < K; ++j) bins[j] = abs2(fr.null_bins[CARRIER_BINS[j]]);
        std::sort(bins.begin(), bins.end());
        const double noise = (bins[K / 2 - 1] + bins[K / 2]) / 2.0 / std::numbers::ln2;
        RfMeasure m;
        const RfMeasurement s = m.update(fr);
        ASSERT_TRUE(s.cnr);
        EXPECT_EQ(*s.cnr, power_db((signal - noise) / noise)) << measurable;
        EXPECT_EQ(s.mer.has_value(), measurable);
    }
}

TEST(RfMeasureState, RefusesAFrameRecordOfTheWrongShape) {
    RfMeasure m;
    FrameResult fr = synthetic_frame(1.0f, 1.0, 7);
    fr.null_bins.pop_back();
    EXPECT_THROW(m.update(fr), std::invalid_argument);
}

TEST(RfMeasureTii, TiiFramesAreDetectedAndTheHistoryKeepsTwentyFour) {
    RfMeasure m;
    m.update(synthetic_frame(UNIT_CARRIER, 1.0, 8));
    EXPECT_EQ(m.tii_frames(), 0) << "noise alone is no TII";
    for (int i = 0; i < 25; ++i) {
        FrameResult fr = synthetic_frame(UNIT_CARRIER, 1.0, 9 + i);
        test::add_tii(fr, 5, 3, 10.0f);
        m.update(fr);
    }
    EXPECT_EQ(m.tii_frames(), 25);
    EXPECT_EQ(m.tii_history(), 24u);
    const auto e = *m.tii_energy();
    const std::size_t strongest = argmax_first(std::span<const double>(e));
    EXPECT_EQ(strongest / RfMeasure::TII_GROUPS, 3u);
}

// The energies are those of the TII frames kept: each group's carrier-pair products summed over
// them, whichever slot of the ring each frame went to, and after a stretch without TII over the
// frames since only. The codes change from frame to frame, so a frame counted in the wrong place,
// twice or not at all moves every group that sends.
TEST(RfMeasureTii, TheEnergiesAreThoseOfTheKeptFrames) {
    double now = 0.0;
    RfMeasure m([&] { return now; });
    std::vector<std::vector<cf32>> kept;  // the null symbols since the history began
    const auto expected = [&] {
        const std::size_t first = kept.size() > 24 ? kept.size() - 24 : 0;
        const double frames = static_cast<double>(kept.size() - first);
        std::vector<double> energy(RfMeasure::TII_ENERGIES);
        for (int c = 0; c < RfMeasure::TII_SUBS; ++c)
            for (int b = 0; b < RfMeasure::TII_GROUPS; ++b) {
                std::complex<double> sum;
                for (std::size_t f = first; f < kept.size(); ++f)
                    for (const int base : {-768, -384, 1, 385}) {
                        const int k = base + 2 * c + 48 * b;
                        sum += mul_conj(
                            std::complex<double>(kept[f][static_cast<std::size_t>(carrier_bin(k))]),
                            std::complex<double>(kept[f][static_cast<std::size_t>(carrier_bin(k + 1))]));
                    }
                energy[static_cast<std::size_t>(c * RfMeasure::TII_GROUPS + b)] =
                    std::norm(2.0 * sum / frames);
            }
        return energy;
    };
    struct Stretch {
        int frames;
        double seconds_before;  // a gap past the hold starts the history anew
    };
    constexpr std::array<Stretch, 3> STRETCHES = {{{30, 0.0}, {20, 0.0}, {3, 11.0}}};
    unsigned seed = 100;
    for (const Stretch& stretch : STRETCHES) {
        now += stretch.seconds_before;
        if (stretch.seconds_before > RfMeasure::TII_HOLD_S) kept.clear();
        for (int i = 0; i < stretch.frames; ++i, ++seed) {
            now += 0.096;
            m.update(synthetic_frame(UNIT_CARRIER, 1.0, seed));  // no TII: not kept
            FrameResult fr = synthetic_frame(UNIT_CARRIER, 1.0, seed + 1000);
            test::add_tii(fr, static_cast<int>(seed % 70), static_cast<int>(seed % 24), 10.0f);
            test::add_tii(fr, 3, 7, cf32(0.0f, 4.0f + static_cast<float>(i % 5)));
            m.update(fr);
            kept.push_back(fr.null_bins);
            const auto energy = m.tii_energy();
            ASSERT_TRUE(energy);
            const std::vector<double> want = expected();
            const double top = *std::max_element(want.begin(), want.end());
            for (std::size_t g = 0; g < want.size(); ++g)
                ASSERT_NEAR((*energy)[g], want[g], 1e-6 * top) << "frame " << kept.size() << ", group " << g;
        }
    }
}

TEST(Decibel, ZeroAndNegativeRatiosReadMinus300) {
    EXPECT_EQ(power_db(0.0), -300.0);
    EXPECT_EQ(power_db(-5.0), -300.0);
    EXPECT_DOUBLE_EQ(power_db(100.0), 20.0);
}

class FrequencyOffset : public ::testing::TestWithParam<double> {};

TEST_P(FrequencyOffset, MeasuredOnceConverged) {
    const double offset = GetParam();
    test::Impairment channel({.cn_db = 30.0, .freq_offset_hz = offset, .seed = 3});
    const auto frames = test::demodulate(channel.process(test::two_transmitters().a));
    ASSERT_GE(frames.size(), 9u);
    // The demodulator corrects at most 20 Hz a frame; the last three frames have converged.
    for (std::size_t i = frames.size() - 3; i < frames.size(); ++i) {
        std::printf("offset %8.1f Hz: frame %zu measures %9.3f Hz\n", offset, i, frames[i].freq_offset);
        EXPECT_NEAR(frames[i].freq_offset, offset, 2.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Offsets, FrequencyOffset, ::testing::Values(-1500.0, -10.0, 0.0, 333.0),
                         [](const auto& info) {
                             const int hz = static_cast<int>(info.param);
                             return (hz < 0 ? "Minus" : "Plus") + std::to_string(std::abs(hz)) + "Hz";
                         });

}  // namespace
}  // namespace ombrix::dsp
