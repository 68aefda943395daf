/*
 * Checks the averaged power spectrum of SpectrumMeter and the figures drawn from it: in-band
 * level, shoulders, 99 % bandwidth and frequency grid. Synthetic tones, noise, an impulse and
 * silence go in through update, and the tests read average for the raw densities and result or
 * shared_result for the figures. The meter keeps state between calls: its first call computes a
 * spectrum, later ones do so on every eighth call, and a new rate or a cleared average starts
 * afresh. The order and number of update calls therefore decide what a test sees.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

#include "ombrix/dsp/measure/measure.h"

namespace ombrix::dsp {
namespace {

constexpr double RATE = 2'048'000.0;
constexpr std::size_t FULL_BLOCK = 8 * SpectrumMeter::NFFT;

// Complex noise of mean power `power`: half the variance goes to the real and half to the
// imaginary part. The seed fixes the sequence, so one seed gives the same block again.
std::vector<cf32> noise(std::size_t n, double power, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal(0.0f, static_cast<float>(std::sqrt(power / 2.0)));
    std::vector<cf32> x(n);
    for (cf32& v : x) v = {normal(rng), normal(rng)};
    return x;
}

// The phase is worked out in double and narrowed only at the end, which keeps it accurate over
// long blocks. A negative hz turns the other way and lands below zero on the grid.
std::vector<cf32> tone(std::size_t n, double amplitude, double hz, double fs) {
    std::vector<cf32> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = std::polar(static_cast<float>(amplitude),
                          static_cast<float>(2.0 * std::numbers::pi * hz * i / fs));
    return x;
}

// The average holds power per hertz, so the sum over the bins times the bin width fs / size gives
// the power of the signal. It does not depend on how the window spreads a tone over neighbouring
// bins.
double total_power(const SpectrumMeter& m, double fs) {
    double sum = 0.0;
    for (const double p : m.average()) sum += p;
    return sum * fs / static_cast<double>(m.average().size());
}

TEST(SpectrumAccuracy, TonePowerAndNoiseDensity) {
    for (const double fs : {RATE, 3'000'000.0}) {
        SpectrumMeter tone_meter;
        // Off a bin centre, where the window's scalloping would fool a peak reading.
        tone_meter.update(tone(FULL_BLOCK, 0.3, 123'456.7, fs), fs);
        const double tone_db = 10.0 * std::log10(total_power(tone_meter, fs));
        SpectrumMeter noise_meter;
        noise_meter.update(noise(FULL_BLOCK, 0.01, 5), fs);
        const double density_db = 10.0 * std::log10(total_power(noise_meter, fs) / fs);
        std::printf("fs %.0f: tone %.4f dB (want %.4f), noise density %.4f dB/Hz (want %.4f)\n", fs, tone_db,
                    10.0 * std::log10(0.09), density_db, 10.0 * std::log10(0.01 / fs));
        EXPECT_NEAR(tone_db, 10.0 * std::log10(0.09), 0.1);
        EXPECT_NEAR(density_db, 10.0 * std::log10(0.01 / fs), 0.1);
        // The in-band level is a mean density over +-700 kHz, and the tone lies inside it: its
        // power 0.3^2 = 0.09 spread over 1.4 MHz gives about -71.9 dB.
        EXPECT_NEAR(tone_meter.result()->inband_db, 10.0 * std::log10(0.09 / (1.4e6)), 1.0);
    }
}

struct BinCase {
    double fs;
    double edge, lo;
    int shoulder_bins, inband_bins;
};

const BinCase BIN_CASES[] = {
    {2'048'000.0, 962'560.0, 800'000.0, 325, 2799},
    {3'000'000.0, 970'000.0, 800'000.0, 232, 1911},
    {6'000'000.0, 970'000.0, 800'000.0, 116, 955},
    {10'000'000.0, 970'000.0, 800'000.0, 70, 573},
};

class SpectrumBins : public ::testing::TestWithParam<BinCase> {};

TEST_P(SpectrumBins, EdgesAndBinCounts) {
    const BinCase& c = GetParam();
    SpectrumMeter m;
    m.update(noise(SpectrumMeter::NFFT, 1.0, 1), c.fs);
    const SpectrumResult r = *m.result();
    EXPECT_DOUBLE_EQ(r.edge, c.edge);
    EXPECT_DOUBLE_EQ(r.lo, c.lo);
    int lower = 0, upper = 0, inband = 0;
    for (const double f : *r.f) {
        // Each comparison adds 0 or 1. The limits are strict, which matters at 2.048 MHz, where
        // 700 and 800 kHz fall exactly on bins 1400 and 1600 and are left out.
        lower += -r.edge < f && f < -r.lo;
        upper += r.lo < f && f < r.edge;
        inband += std::abs(f) < 700'000.0;
    }
    EXPECT_EQ(lower, c.shoulder_bins);
    EXPECT_EQ(upper, c.shoulder_bins);
    EXPECT_EQ(inband, c.inband_bins);
    EXPECT_DOUBLE_EQ(r.f->front(), -c.fs / 2);
    // The grid starts at -fs/2 and stops one bin short of +fs/2, which is the same frequency once
    // sampled.
    EXPECT_DOUBLE_EQ(r.f->back(), c.fs / 2 - c.fs / SpectrumMeter::NFFT);
}

INSTANTIATE_TEST_SUITE_P(Rates, SpectrumBins, ::testing::ValuesIn(BIN_CASES),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param.fs)); });

TEST(SpectrumFigures, FlatSpectrum) {
    // A unit impulse has a flat spectrum through any window: every bin equal.
    std::vector<cf32> x(SpectrumMeter::NFFT);
    x[0] = 1.0f;
    SpectrumMeter m;
    m.update(x, RATE);
    const SpectrumResult r = *m.result();
    // With every bin equal, the in-band mean matches whichever bin is picked.
    EXPECT_NEAR(r.inband_db, (*r.db)[100], 1e-4);
    EXPECT_NEAR(*r.shoulder_l, 0.0, 1e-9);
    EXPECT_NEAR(*r.shoulder_r, 0.0, 1e-9);
    // 4055 steps of 500 Hz, next to 99 % of the 4096 bins (4055.04).
    EXPECT_EQ(r.bw99, 2'027'500.0);
}

TEST(SpectrumFigures, ShouldersTwentyDecibelsDown) {
    // Noise shaped in the frequency domain: 20 dB lower outside +-700 kHz.
    const std::size_t n = SpectrumMeter::NFFT;
    std::vector<cf32> x = noise(FULL_BLOCK, 1.0, 3);
    Fft fft(static_cast<int>(FULL_BLOCK));
    fft.forward(x, x);
    for (std::size_t k = 0; k < FULL_BLOCK; ++k) {
        // The upper half of the transform holds the negative frequencies, so k = FULL_BLOCK / 2
        // stands for -1.024 MHz.
        const double f =
            (k < FULL_BLOCK / 2 ? double(k) : double(k) - double(FULL_BLOCK)) * RATE / double(FULL_BLOCK);
        // A factor of 0.1 on the amplitude is 0.01 in power, or 20 dB. A shoulder is positive when
        // it lies below the band.
        if (std::abs(f) > 700'000.0) x[k] *= 0.1f;
    }
    fft.inverse(x, x);
    SpectrumMeter m;
    m.update(x, RATE, static_cast<int>(n));
    const SpectrumResult r = *m.result();
    EXPECT_NEAR(*r.shoulder_l, 20.0, 0.3);
    EXPECT_NEAR(*r.shoulder_r, 20.0, 0.3);
}

TEST(SpectrumFigures, SilenceHasNoBandwidth) {
    SpectrumMeter m;
    m.update(std::vector<cf32>(FULL_BLOCK), RATE);
    const SpectrumResult r = *m.result();
    // With no power at all the bandwidth is zero, the density stops at a floor of -300 dB, and
    // both shoulders read 0 as the difference of two equal floors.
    EXPECT_EQ(r.bw99, 0.0);
    EXPECT_EQ(r.inband_db, -300.0);
    EXPECT_EQ(*r.shoulder_l, 0.0);
    EXPECT_EQ(*r.shoulder_r, 0.0);
}

TEST(SpectrumCadence, FirstCallEveryEighthAndAfterAClear) {
    SpectrumMeter m;
    EXPECT_FALSE(m.result());
    const auto a = noise(FULL_BLOCK, 1.0, 1);
    const auto b = noise(FULL_BLOCK, 4.0, 2);
    std::vector<int> computed;
    for (int call = 1; call <= 24; ++call) {
        // A copy is needed because update changes the average; a call counts as computed when the
        // values differ. Alternating blocks of unequal power make sure that a new spectrum does
        // change them.
        const auto before = std::vector<double>(m.average().begin(), m.average().end());
        // A short block on call 16 delays the next spectrum to call 24.
        m.update(call == 16 ? std::span<const cf32>(a).first(100) : std::span<const cf32>(call % 2 ? a : b),
                 RATE);
        if (before != std::vector<double>(m.average().begin(), m.average().end())) computed.push_back(call);
    }
    EXPECT_EQ(computed, (std::vector<int>{1, 8, 24}));
    m.clear_average();
    EXPECT_FALSE(m.result());
    // Call 25 is not a multiple of eight, yet it computes, since the cleared average is empty.
    // Clearing does not reset the call count.
    m.update(std::span<const cf32>(a).first(5000), RATE);  // one segment, computed at once
    EXPECT_TRUE(m.result());
    EXPECT_EQ(m.calls(), 25);
}

TEST(SpectrumCadence, RateChangeStartsANewAverageAtOnce) {
    SpectrumMeter m;
    const auto x = noise(FULL_BLOCK, 1.0, 1);
    for (int call = 1; call <= 4; ++call) m.update(x, RATE);
    // The fifth call would not be due at the old rate. The exact match with a fresh meter below
    // shows that nothing of the old average is mixed in.
    m.update(x, 3'000'000.0);
    EXPECT_EQ(*m.fs(), 3'000'000.0);
    EXPECT_EQ(m.result()->edge, 970'000.0);
    SpectrumMeter fresh;
    fresh.update(x, 3'000'000.0);
    EXPECT_EQ(std::vector<double>(m.average().begin(), m.average().end()),
              std::vector<double>(fresh.average().begin(), fresh.average().end()));
}

TEST(SpectrumCadence, SmoothingWeighsTheNewSpectrumByPointThree) {
    const auto a = noise(FULL_BLOCK, 1.0, 1), b = noise(FULL_BLOCK, 9.0, 2);
    SpectrumMeter pa, pb, both;
    pa.update(a, RATE);
    pb.update(b, RATE);
    both.update(a, RATE);
    // Calls 2 to 7 leave the average alone; call 8 blends in the second spectrum. With powers 1
    // and 9 the blend lies near 0.7 * 1 + 0.3 * 9 = 3.4 in total power.
    for (int call = 2; call <= 8; ++call) both.update(b, RATE);
    for (std::size_t i = 0; i < both.average().size(); i += 97)
        EXPECT_NEAR(both.average()[i], 0.7 * pa.average()[i] + 0.3 * pb.average()[i],
                    1e-12 * pb.average()[i]);
}

// A tone on a bin's frequency peaks in that bin of the ascending grid, for even and odd lengths and
// on either side of zero, in the first spectrum and in the smoothed one after it.
TEST(SpectrumResult, ATonePeaksInItsOwnBin) {
    struct ToneCase {
        int nfft;
        int bin;  // signed: the tone's frequency is bin * fs / nfft
    };
    // With 15 points the grid runs from bin -8 to 6, so a tone at bin 7 would be the same samples
    // as one at -8 and read as -8. With 16 points it also starts at -8.
    for (const ToneCase c : {ToneCase{4096, 700}, ToneCase{4096, -1500}, ToneCase{4096, 0}, ToneCase{15, 3},
                             ToneCase{15, -8}, ToneCase{15, 6}, ToneCase{16, -8}, ToneCase{16, 5}}) {
        const double hz = c.bin * RATE / c.nfft;
        const auto n = static_cast<std::size_t>(c.nfft);
        SpectrumMeter m;
        // Sixteen calls cover the first spectrum and the smoothed ones of calls 8 and 16; the
        // calls between must go on returning a valid result.
        for (int call = 0; call < 2 * SpectrumMeter::EVERY; ++call) {
            m.update(tone(8 * n, 1.0, hz, RATE), RATE, c.nfft);
            const auto r = m.result();
            ASSERT_TRUE(r);
            const auto peak = std::max_element(r->db->begin(), r->db->end()) - r->db->begin();
            EXPECT_DOUBLE_EQ((*r->f)[static_cast<std::size_t>(peak)], hz) << c.nfft << " bin " << c.bin;
        }
    }
}

// The smallest transform: the frequency grid in ascending order, silence at the density floor.
TEST(SpectrumResult, GridOfTheSmallestTransform) {
    SpectrumMeter m;
    // Four points at 2.048 MHz are 512 kHz apart. Three of them lie within +-700 kHz and none
    // between 800 kHz and the shoulder's edge.
    m.update(std::vector<cf32>(16), RATE, 4);
    const auto r = m.result();
    ASSERT_TRUE(r && r->f && r->db);
    EXPECT_EQ(*r->f, (std::vector<double>{-1024000.0, -512000.0, 0.0, 512000.0}));
    EXPECT_EQ(*r->db, std::vector<float>(4, -300.0f));
    EXPECT_EQ(r->inband_db, -300.0);
}

// The shared result is result() of the average as it stands: the same object for every ask until
// a block makes a new spectrum, a new one then, and none once the average is forgotten.
TEST(SpectrumResult, SharedUntilTheNextSpectrum) {
    SpectrumMeter m;
    EXPECT_FALSE(m.shared_result());
    // Compares with the average at the time of the call, so it must run before the next update. A
    // failed ASSERT leaves only this lambda, not the test.
    const auto same_as_result = [&](const std::shared_ptr<const SpectrumResult>& shared) {
        const std::optional<SpectrumResult> r = m.result();
        ASSERT_TRUE(shared && r);
        EXPECT_EQ(*shared->db, *r->db);
        EXPECT_EQ(*shared->f, *r->f);
        EXPECT_EQ(shared->inband_db, r->inband_db);
        EXPECT_EQ(shared->bw99, r->bw99);
    };
    m.update(noise(FULL_BLOCK, 1.0, 1), RATE);
    const auto first = m.shared_result();
    same_as_result(first);
    // Comparing shared pointers compares addresses, so this asks for the same object and not
    // merely equal contents.
    EXPECT_EQ(m.shared_result(), first);
    // The blocks between two spectra leave the average as it is.
    for (int call = 2; call < SpectrumMeter::EVERY; ++call) {
        m.update(noise(FULL_BLOCK, 4.0, static_cast<unsigned>(call + 1)), RATE);
        EXPECT_EQ(m.shared_result(), first) << call;
    }
    m.update(noise(FULL_BLOCK, 4.0, 99), RATE);
    const auto second = m.shared_result();
    // Holding `first` keeps the old object alive, so the new one cannot reuse its address and the
    // inequality is a real check.
    EXPECT_NE(second, first);
    same_as_result(second);
    EXPECT_NE(*second->db, *first->db);
    // Another rate starts a new average at once.
    m.update(noise(FULL_BLOCK, 4.0, 100), RATE / 2);
    const auto third = m.shared_result();
    EXPECT_NE(third, second);
    same_as_result(third);
    m.clear_average();
    EXPECT_FALSE(m.shared_result());
}

}  // namespace
}  // namespace ombrix::dsp
