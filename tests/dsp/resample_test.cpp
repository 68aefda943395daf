#include "ombrix/dsp/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "ombrix/base/firdesign.h"

namespace ombrix::dsp {
namespace {

std::vector<cf32> noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> d;
    std::vector<cf32> x(n);
    for (auto& v : x) v = {d(gen), d(gen)};
    return x;
}

std::vector<cf32> tone(std::size_t n, double freq_hz, double fs) {
    std::vector<cf32> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double ph = 2.0 * std::numbers::pi * freq_hz * static_cast<double>(i) / fs;
        x[i] = {static_cast<float>(std::cos(ph)), static_cast<float>(std::sin(ph))};
    }
    return x;
}

// Feeds `x` in blocks whose sizes cycle through `sizes` and collects the whole output.
std::vector<cf32> run_blocks(StreamResampler& r, const std::vector<cf32>& x,
                             const std::vector<std::size_t>& sizes) {
    std::vector<cf32> y;
    std::size_t at = 0;
    for (std::size_t b = 0; at < x.size(); ++b) {
        const std::size_t len = std::min(sizes[b % sizes.size()], x.size() - at);
        const auto out = r.process(std::span(x).subspan(at, len));
        y.insert(y.end(), out.begin(), out.end());
        at += len;
    }
    return y;
}

struct RateCase {
    double fs_in;
    int up, down, ntaps, hist_len;
};

// hist_len at 3 and 6 MS/s is one more than (ntaps - 1) div up + 1: with that length the first
// filter of a call would reach one sample before the kept history and depend on the block split.
const RateCase RATE_CASES[] = {
    {2500000.0, 512, 625, 6795, 14},
    {3000000.0, 256, 375, 4077, 17},
    {6000000.0, 128, 375, 4077, 33},
    {10000000.0, 128, 625, 6795, 54},
};

class ResamplerRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(ResamplerRates, DesignParameters) {
    const RateCase& c = GetParam();
    const StreamResampler r(c.fs_in);
    EXPECT_EQ(r.up(), c.up);
    EXPECT_EQ(r.down(), c.down);
    EXPECT_FALSE(r.identity());
    ASSERT_EQ(static_cast<int>(r.taps().size()), c.ntaps);
    EXPECT_EQ(r.hist_len(), c.hist_len);
    double sum = 0.0;
    for (float t : r.taps()) sum += t;
    EXPECT_NEAR(sum, c.up, 1e-3 * c.up);
    for (int k = 0; k < c.ntaps; ++k) ASSERT_EQ(r.taps()[k], r.taps()[c.ntaps - 1 - k]) << k;
}

TEST_P(ResamplerRates, OutputDoesNotDependOnBlockSplit) {
    const RateCase& c = GetParam();
    const auto x = noise(20 * c.down + 77, 7);
    StreamResampler whole(c.fs_in), pieces(c.fs_in);
    const auto y_whole = run_blocks(whole, x, {x.size()});
    const auto down = static_cast<std::size_t>(c.down);
    const auto y_pieces = run_blocks(pieces, x, {1, 0, down - 1, 3 * down + 5, 17, 2});
    ASSERT_EQ(y_whole.size(), x.size() / c.down * c.up);
    ASSERT_EQ(y_pieces.size(), y_whole.size());
    for (std::size_t j = 0; j < y_whole.size(); ++j) ASSERT_EQ(y_whole[j], y_pieces[j]) << j;
}

// Direct evaluation of the defining sum over the zero-stuffed stream (preceded by the zero history):
// y[j] = sum_k h[k] u[(s + j) down - k] with u[i up] = x[i - hist_len].
TEST_P(ResamplerRates, MatchesDirectConvolution) {
    const RateCase& c = GetParam();
    const auto x = noise(6 * c.down + 11, 3);
    StreamResampler r(c.fs_in);
    const auto y = run_blocks(r, x, {2 * static_cast<std::size_t>(c.down) + 1});
    const auto& h = r.taps();
    const long long s = static_cast<long long>(c.hist_len) * c.up / c.down;
    for (std::size_t j = 0; j < y.size(); j += 7) {
        const long long position = (s + static_cast<long long>(j)) * c.down;
        std::complex<double> acc;
        for (long long i = 0; i < static_cast<long long>(x.size()); ++i) {
            const long long k = position - (i + c.hist_len) * c.up;
            if (k >= 0 && k < static_cast<long long>(h.size()))
                acc += static_cast<double>(h[k]) * std::complex<double>(x[i]);
        }
        ASSERT_NEAR(y[j].real(), acc.real(), 1e-4) << j;
        ASSERT_NEAR(y[j].imag(), acc.imag(), 1e-4) << j;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerRates, ::testing::ValuesIn(RATE_CASES),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param.fs_in)); });

TEST(Resampler, NativeRateIsPassedThroughUncopied) {
    StreamResampler r(2048000.0);
    EXPECT_TRUE(r.identity());
    EXPECT_TRUE(r.taps().empty());
    const auto x = noise(100, 1);
    const auto y = r.process(x);
    EXPECT_EQ(y.data(), x.data());
    EXPECT_EQ(y.size(), x.size());
}

TEST(Resampler, FractionalHertzAreDropped) {
    const StreamResampler r(2500000.9);
    EXPECT_EQ(r.up(), 512);
    EXPECT_EQ(r.down(), 625);
}

TEST(Resampler, RejectsRatesBelowOneHertz) {
    EXPECT_THROW(StreamResampler(0.0), std::invalid_argument);
    EXPECT_THROW(StreamResampler(-2.0e6), std::invalid_argument);
}

TEST(Resampler, CompleteGroupsOnlyAreFiltered) {
    StreamResampler r(2500000.0);
    const auto x = noise(1250, 5);
    EXPECT_TRUE(r.process({}).empty());
    EXPECT_EQ(r.process(std::span(x).first(1000)).size(), 512u);
    EXPECT_EQ(r.pending(), 375u);
    EXPECT_EQ(r.process(std::span(x).subspan(1000, 250)).size(), 512u);
    EXPECT_EQ(r.pending(), 0u);
    EXPECT_TRUE(r.process(std::span(x).first(624)).empty());
    EXPECT_EQ(r.pending(), 624u);
}

struct ToneCase {
    const char* name;
    double fs_in;
    double freq_hz;
    double min_gain_db, max_gain_db;
};

const ToneCase TONE_CASES[] = {
    {"PassBand2500k", 2500000.0, 300000.0, -0.01, 0.01},
    {"PassBand10M", 10000000.0, -400000.0, -0.01, 0.01},
    {"StopBand10M", 10000000.0, 3000000.0, -200.0, -60.0},
    {"StopBand3M", 3000000.0, -1400000.0, -200.0, -60.0},
};

class ResamplerTones : public ::testing::TestWithParam<ToneCase> {};

// A unit tone's output power after the filter has settled (a stop-band tone would alias into the
// output band, so its power is what leaks through).
TEST_P(ResamplerTones, Gain) {
    const ToneCase& c = GetParam();
    StreamResampler r(c.fs_in);
    const auto x = tone(static_cast<std::size_t>(c.fs_in / 100), c.freq_hz, c.fs_in);
    const auto y = run_blocks(r, x, {4096});
    double power = 0.0;
    const std::size_t settle = y.size() / 2;
    for (std::size_t j = settle; j < y.size(); ++j) power += std::norm(std::complex<double>(y[j]));
    const double gain_db = 10.0 * std::log10(power / static_cast<double>(y.size() - settle) + 1e-30);
    EXPECT_GE(gain_db, c.min_gain_db);
    EXPECT_LE(gain_db, c.max_gain_db);
}

INSTANTIATE_TEST_SUITE_P(Tones, ResamplerTones, ::testing::ValuesIn(TONE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrix::dsp

namespace ombrix::dsp {
namespace {

// Decoded audio (stereo as real and imaginary parts) goes from 32 or 24 kHz to 48 kHz through
// the same streaming engine with the audio low-pass: a sine comes out continuous whatever the
// block split, so block edges leave no clicks.
TEST(AudioResampler, StreamsAcrossBlocksWithoutSeams) {
    struct Case {
        int fs, up, down;
    };
    for (const Case c : {Case{32000, 3, 2}, Case{24000, 2, 1}}) {
        SCOPED_TRACE(c.fs);
        const int widest = std::max(c.up, c.down);
        const auto design = kaiser_lowpass(20 * widest + 1, 1.0 / widest, 5.0);
        StreamResampler whole(c.up, c.down, design), pieces(c.up, c.down, design);
        std::vector<cf32> x(4800);
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double t = static_cast<double>(i) / c.fs;
            x[i] = {static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * t)),
                    static_cast<float>(0.5 * std::cos(2 * std::numbers::pi * 1500 * t))};
        }
        const auto y_whole = run_blocks(whole, x, {x.size()});
        const auto y_pieces = run_blocks(pieces, x, {960, 1, 959, 333, 1024});
        ASSERT_EQ(y_pieces.size(), y_whole.size());
        for (std::size_t j = 0; j < y_whole.size(); ++j) ASSERT_EQ(y_whole[j], y_pieces[j]) << j;
        // Past the filter's start-up: the 1 kHz tone at unit gain, with no jump anywhere.
        double power = 0.0, steepest = 0.0;
        const std::size_t from = 400, to = y_whole.size() - 400;
        for (std::size_t j = from; j < to; ++j) {
            power += y_whole[j].real() * y_whole[j].real();
            steepest =
                std::max(steepest, static_cast<double>(std::abs(y_whole[j + 1].real() - y_whole[j].real())));
        }
        EXPECT_NEAR(std::sqrt(power / static_cast<double>(to - from)), 0.5 / std::sqrt(2.0), 0.004);
        EXPECT_LT(steepest, 0.5 * 2 * std::numbers::pi * 1000 / 48000 * 1.02);
    }
}

}  // namespace
}  // namespace ombrix::dsp
