/*
 * Checks how RfMeasure turns a channel impulse response into a list of peaks and a curve of level
 * over delay. Hand-built power responses go straight into the static peaks_of and curve_of, so the
 * expected figures follow by arithmetic. The EchoAccuracy cases instead send a transmitter signal
 * with one echo through the demodulator, feed every frame to update, and only then read cir_peaks
 * and cir_db. Delays and levels count from the strongest peak, and lags are signed because the
 * response wraps at T_U samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "dsp/measure_signal.h"
#include "ombrix/dsp/measure/measure.h"
#include "support/impairment.h"

namespace ombrix::dsp {
namespace {

// Values are powers, not amplitudes: 0.1 beside a peak of 1.0 reads -10 dB. An index must lie in
// 0..T_U-1, as the write is unchecked, and samples not named stay zero.
std::vector<double> response(std::initializer_list<std::pair<int, double>> samples) {
    std::vector<double> c(T_U, 0.0);
    for (const auto& [index, value] : samples) c[static_cast<std::size_t>(index)] = value;
    return c;
}

TEST(CirPeaks, NothingBeforeTheFirstFrame) {
    const RfMeasure m;
    EXPECT_TRUE(m.cir_peaks().empty());
    EXPECT_FALSE(m.cir_ref_lag());
    const CirCurve curve = m.cir_db();
    EXPECT_FALSE(curve.delay_us || curve.level_db);
}

TEST(CirPeaks, SinglePathRefinedBetweenSamples) {
    const auto c = response({{99, 0.5}, {100, 1.0}, {101, 0.25}});
    const auto peaks = RfMeasure::peaks_of(c);
    ASSERT_EQ(peaks.size(), 1u);
    // The vertex of the parabola through the three samples: 0.5 * (0.5 - 0.25) / (0.5 - 2 * 1.0 +
    // 0.25) = -0.1, so the peak at 100 moves to 99.9.
    EXPECT_NEAR(peaks[0].lag, 99.9, 1e-12);
    EXPECT_EQ(peaks[0].level_db, 0.0);
    EXPECT_EQ(peaks[0].power, 1.0);
    EXPECT_EQ(peaks[0].delay_us, 0.0);
    EXPECT_EQ(peaks[0].km, 0.0);
    const CirCurve curve = RfMeasure::curve_of(c);
    // Index 100 sits at position 100 + 511 of the ascending-lag curve.
    EXPECT_NEAR((*curve.delay_us)[611], 0.1 * US_PER_SAMPLE, 1e-5);
    EXPECT_NEAR((*curve.level_db)[611], 0.0, 1e-6);
}

TEST(CirPeaks, DelaysAndDistancesAgainstTheStrongest) {
    const auto c = response({{100, 1.0}, {120, 0.1}});
    const auto peaks = RfMeasure::peaks_of(c);
    ASSERT_EQ(peaks.size(), 2u);
    // 20 samples of 0.48828125 us each; at the speed of light, 0.299792 km per us, that is 2.9277
    // km.
    EXPECT_DOUBLE_EQ(peaks[1].delay_us, 9.765625);
    EXPECT_NEAR(peaks[1].km, 2.9277, 1e-4);
    EXPECT_NEAR(peaks[1].level_db, -10.0, 1e-12);
}

TEST(CirPeaks, EarlyPathHasANegativeDelayAndComesFirst) {
    // Index 2038 lies past the switch to negative lags and reads 2038 - 2048 = -10. The list runs
    // by delay and not by strength, so the weaker path stands first.
    const auto peaks = RfMeasure::peaks_of(response({{0, 1.0}, {2038, 0.5}}));
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_EQ(peaks[0].lag, -10.0);
    EXPECT_NEAR(peaks[0].delay_us, -4.8828125, 1e-12);
}

TEST(CirPeaks, CloseEqualPeaksKeepTheLowerIndex) {
    // Peaks 3 samples apart merge into one, and the tie in power goes to the lower index; 5
    // samples apart both remain.
    auto peaks = RfMeasure::peaks_of(response({{10, 1.0}, {13, 1.0}}));
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_EQ(peaks[0].lag, 10.0);
    EXPECT_EQ(RfMeasure::peaks_of(response({{10, 1.0}, {15, 1.0}})).size(), 2u);
}

// The response is a circle: the first and the last sample are neighbours, for the peak test, the
// plateau rule and the refinement between samples.
TEST(CirPeaks, TheEndsOfTheResponseAreNeighbours) {
    struct WrapCase {
        std::initializer_list<std::pair<int, double>> samples;
        double lag;
    };
    // The same parabola with neighbours taken across the end. In the first case it gives 0.5 *
    // (0.5 - 0) / (0.5 - 2) = -1/6 around lag 0; in the second +1/6 around lag -1, which is -5/6.
    const WrapCase cases[] = {
        {{{0, 1.0}, {T_U - 1, 0.5}}, -1.0 / 6.0},  // refined towards the last sample
        {{{T_U - 1, 1.0}, {0, 0.5}}, -5.0 / 6.0},  // the first sample pulls the last one late
        {{{T_U - 1, 1.0}, {0, 1.0}}, -0.5},        // a plateau over the end peaks at its last sample
    };
    for (const WrapCase& c : cases) {
        const auto peaks = RfMeasure::peaks_of(response(c.samples));
        ASSERT_EQ(peaks.size(), 1u) << c.lag;
        EXPECT_NEAR(peaks[0].lag, c.lag, 1e-12);
    }
}

TEST(CirPeaks, PlateauYieldsItsLastSampleHalfASampleEarlier) {
    const auto peaks = RfMeasure::peaks_of(response({{50, 1.0}, {51, 1.0}}));
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_EQ(peaks[0].lag, 50.5);
}

TEST(CirPeaks, FloorIsExclusive) {
    // A power of 0.001 is exactly 30 dB below the peak and is dropped; 0.0010001 lies just above
    // that floor and is kept.
    EXPECT_EQ(RfMeasure::peaks_of(response({{100, 1.0}, {300, 0.001}})).size(), 1u);
    const auto peaks = RfMeasure::peaks_of(response({{100, 1.0}, {300, 0.0010001}}));
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_GT(peaks[1].level_db, -30.0);
}

TEST(CirPeaks, MorePeaksExtendFewerWithTheSameValues) {
    const auto c =
        response({{5, 1.0}, {40, 0.5}, {90, 0.4}, {200, 0.3}, {400, 0.2}, {600, 0.1}, {1900, 0.05}});
    // The response has seven peaks, so a limit of 8 returns seven. Raising the limit may add
    // entries but must not shift the reference that the delays and levels of the others count
    // from.
    const auto five = RfMeasure::peaks_of(c, 5), eight = RfMeasure::peaks_of(c, 8);
    ASSERT_EQ(five.size(), 5u);
    ASSERT_EQ(eight.size(), 7u);
    for (const CirPeak& p : five) {
        const auto same =
            std::find_if(eight.begin(), eight.end(), [&](const CirPeak& q) { return q.lag == p.lag; });
        ASSERT_NE(same, eight.end());
        EXPECT_EQ(same->delay_us, p.delay_us);
        EXPECT_EQ(same->level_db, p.level_db);
    }
}

TEST(CirCurve, AscendingSignedLagAndSilence) {
    const CirCurve zero = RfMeasure::curve_of(std::vector<double>(T_U, 0.0));
    EXPECT_TRUE(RfMeasure::peaks_of(std::vector<double>(T_U, 0.0)).empty());
    // Index 1537 (lag -511) first, index 1536 (lag +1536) last; no reference: plain lags.
    EXPECT_NEAR(zero.delay_us->front(), -511 * US_PER_SAMPLE, 1e-4);
    EXPECT_NEAR(zero.delay_us->back(), 1536 * US_PER_SAMPLE, 1e-3);
    // Zero power has no logarithm; the curve holds it at a floor of -120 dB instead.
    for (const float v : *zero.level_db) ASSERT_NEAR(v, -120.0f, 1e-4f);
}

// ---- echoes through the transmitter model and the demodulator ---------------------------------

struct EchoCase {
    const char* name;
    double delay_samples;
    bool whole;  // through the impairment helper, else a fractional delay
};

class EchoAccuracy : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoAccuracy, PeakDelayAndLevel) {
    const EchoCase& ec = GetParam();
    constexpr double GAIN_DB = -7.0;
    const auto& clean = test::two_transmitters().a;
    std::vector<cf32> x;
    if (ec.whole) {
        test::Impairment channel(
            {.cn_db = 30.0,
             .echoes = {{.delay_us = ec.delay_samples * US_PER_SAMPLE, .gain_db = GAIN_DB, .phase_rad = 0.7}},
             .seed = 11});
        x = channel.process(clean);
    } else {
        x = clean;
        // The echo is taken from the clean signal and added to the copy; noise follows afterwards,
        // so it covers the sum of both paths.
        test::add_path(x, clean, ec.delay_samples, GAIN_DB, 0.7);
        test::Impairment noise({.cn_db = 30.0, .seed = 12});
        x = noise.process(x);
    }
    RfMeasure m;
    const auto frames = test::demodulate(x);
    ASSERT_GE(frames.size(), 9u);
    for (const FrameResult& f : frames) m.update(f);
    const auto peaks = m.cir_peaks();
    ASSERT_GE(peaks.size(), 2u);
    // The main path sits at 0 us, so the first peak later than 1 us, about two samples, is taken
    // as the echo. The cases expect 38.09 us for 78 samples and 18.21 us for 37.3.
    const auto echo =
        std::find_if(peaks.begin(), peaks.end(), [](const CirPeak& p) { return p.delay_us > 1.0; });
    ASSERT_NE(echo, peaks.end());
    const double want_us = ec.delay_samples * US_PER_SAMPLE;
    std::printf("echo %s: delay %.4f us (want %.4f), level %.3f dB (want %.1f)\n", ec.name, echo->delay_us,
                want_us, echo->level_db, GAIN_DB);
    EXPECT_NEAR(echo->delay_us, want_us, 0.25);
    EXPECT_NEAR(echo->level_db, GAIN_DB, 1.0);
    // The curve puts the strongest path at 0 us.
    const CirCurve curve = m.cir_db();
    const std::size_t top = static_cast<std::size_t>(
        std::max_element(curve.level_db->begin(), curve.level_db->end()) - curve.level_db->begin());
    // The zero of the curve is the refined lag, which may lie up to half a sample away from the
    // strongest grid point.
    EXPECT_NEAR((*curve.delay_us)[top], 0.0, 0.5 * US_PER_SAMPLE);
}

const EchoCase ECHO_CASES[] = {
    {"Whole78Samples", 78.0, true},
    {"Fractional37Point3Samples", 37.3, false},
};

// GoogleTest takes only letters, digits and underscores in these names, hence the spelled-out
// "Point" in the fractional case.
INSTANTIATE_TEST_SUITE_P(Echoes, EchoAccuracy, ::testing::ValuesIn(ECHO_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrix::dsp
