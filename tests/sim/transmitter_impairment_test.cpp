// The loop-back tests' channel model must itself be right before receivers are judged by it.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "support/impairment.h"

namespace ombrix::test {
namespace {

constexpr double FS = 2'048'000.0;

std::vector<cf32> tone(std::size_t n, double freq_hz) {
    std::vector<cf32> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 2.0 * std::numbers::pi * freq_hz * static_cast<double>(i) / FS;
        x[i] = cf32(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
    }
    return x;
}

// Mean phase step per sample, in cycles.
double mean_step_cycles(std::span<const cf32> x) {
    std::complex<double> acc{};
    for (std::size_t i = 1; i < x.size(); ++i)
        acc += std::complex<double>(x[i]) * std::conj(std::complex<double>(x[i - 1]));
    return std::arg(acc) / (2.0 * std::numbers::pi);
}

// The same signal in one call and in two uneven calls gives the same output.
std::vector<cf32> in_two_calls(ImpairmentConfig config, std::span<const cf32> x, std::size_t split) {
    Impairment imp(std::move(config));
    std::vector<cf32> out = imp.process(x.first(split));
    const std::vector<cf32> rest = imp.process(x.subspan(split));
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

void expect_near(std::span<const cf32> a, std::span<const cf32> b, float tol) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_LT(std::abs(a[i] - b[i]), tol) << i;
}

TEST(Impairment, NothingConfiguredPassesThrough) {
    const std::vector<cf32> x = tone(1000, 100e3);
    Impairment imp({});
    EXPECT_EQ(imp.process(x), x);
}

TEST(Impairment, NoisePowerFollowsCarrierToNoise) {
    // 10 dB in 1.536 MHz: 0.1 in band, 0.1 x 2048 / 1536 over the whole sampled band.
    Impairment imp({.cn_db = 10.0, .seed = 7});
    const std::vector<cf32> y = imp.process(std::vector<cf32>(1 << 18));
    double p = 0.0;
    for (cf32 v : y) p += std::norm(v);
    p /= static_cast<double>(y.size());
    EXPECT_NEAR(p, 0.1 * 2048.0 / 1536.0, 0.002);
}

TEST(Impairment, FrequencyOffsetRotatesContinuously) {
    const std::vector<cf32> x(50'000, cf32(1.0f, 0.0f));
    const ImpairmentConfig cfg{.freq_offset_hz = 1234.5};
    const std::vector<cf32> y = Impairment(cfg).process(x);
    EXPECT_NEAR(mean_step_cycles(y), 1234.5 / FS, 1e-9);
    expect_near(in_two_calls(cfg, x, 12'345), y, 1e-4f);
}

TEST(Impairment, EchoAddsDelayedScaledRotatedCopy) {
    // 38 us is 77.824 samples: 78.
    const ImpairmentConfig cfg{.echoes = {{.delay_us = 38.0, .gain_db = -6.0, .phase_rad = 0.7}}};
    std::vector<cf32> x(300);
    x[100] = cf32(1.0f, 0.0f);
    const std::vector<cf32> y = Impairment(cfg).process(x);
    const cf32 c = std::polar(static_cast<float>(std::pow(10.0, -6.0 / 20.0)), 0.7f);
    for (std::size_t i = 0; i < y.size(); ++i) {
        const cf32 want = i == 100 ? cf32(1.0f, 0.0f) : i == 178 ? c : cf32{};
        EXPECT_LT(std::abs(y[i] - want), 1e-6f) << i;
    }
    expect_near(in_two_calls(cfg, x, 150), y, 1e-6f);
}

// A path's gain, seen through a constant input: one fading path of no delay.
std::vector<cf32> path_gain(double max_doppler_hz, std::uint64_t seed, std::size_t n, double ppm = 0.0) {
    const std::vector<cf32> ones(n, cf32(1.0f, 0.0f));
    return Impairment(
               {.sample_rate_offset_ppm = ppm, .fading = {{.max_doppler_hz = max_doppler_hz}}, .seed = seed})
        .process(ones);
}

TEST(Impairment, FadingPathHasUnitPowerRayleighAmplitudeAndTheClassicalSpectrum) {
    // 50 Hz over 0.125 s: a few fades a realisation, over enough seeds for the statistics.
    constexpr double DOPPLER = 50.0;
    constexpr std::size_t N = 256'000;
    constexpr double LAGS_S[] = {0.0, 2e-3, 5e-3, 8e-3, 12e-3};
    std::vector<std::complex<double>> correlation(std::size(LAGS_S));
    double power = 0.0, below_tenth = 0.0;
    int realisations = 0;
    for (std::uint64_t seed = 1; seed <= 64; ++seed) {
        const std::vector<cf32> g = path_gain(DOPPLER, seed, N);
        ASSERT_EQ(g.size(), N);
        double p = 0.0;
        for (const cf32 v : g) {
            p += std::norm(v);
            below_tenth += std::norm(v) < 0.1f ? 1.0 : 0.0;
        }
        power += p;
        for (std::size_t i = 0; i < std::size(LAGS_S); ++i) {
            const auto lag = static_cast<std::size_t>(LAGS_S[i] * FS);
            for (std::size_t n = 0; n + lag < N; n += 64)
                correlation[i] += std::complex<double>(g[n + lag]) * std::conj(std::complex<double>(g[n]));
        }
        ++realisations;
    }
    EXPECT_NEAR(power / (N * realisations), 1.0, 0.1);
    // Rayleigh: the power falls below a tenth of its mean 1 - e^-0.1 of the time.
    EXPECT_NEAR(below_tenth / (N * realisations), 1.0 - std::exp(-0.1), 0.02);
    // The classical spectrum's autocorrelation is J0(2 pi fd t).
    for (std::size_t i = 0; i < std::size(LAGS_S); ++i) {
        const double want = std::cyl_bessel_j(0.0, 2.0 * std::numbers::pi * DOPPLER * LAGS_S[i]);
        EXPECT_NEAR(correlation[i].real() / correlation[0].real(), want, 0.08) << LAGS_S[i];
    }
}

TEST(Impairment, FadingIsTheSameChannelAtAnyClockOffsetAndNewWithEachSeed) {
    const std::vector<cf32> right = path_gain(40.0, 9, 40'000);
    const std::vector<cf32> fast = path_gain(40.0, 9, 40'000, 50.0);
    const std::vector<cf32> other = path_gain(40.0, 10, 40'000);
    // 50 ppm moves the instants by at most 2 samples here, in which the gain changes by less than
    // a thousandth.
    for (std::size_t n = 100; n < 39'000; n += 97) ASSERT_LT(std::abs(fast[n] - right[n]), 2e-3f) << n;
    double difference = 0.0;
    for (std::size_t n = 0; n < other.size(); ++n) difference += std::norm(other[n] - right[n]);
    EXPECT_GT(difference / static_cast<double>(other.size()), 0.1);
    // The stream in two calls is the same stream.
    const std::vector<cf32> ones(40'000, cf32(1.0f, 0.0f));
    expect_near(in_two_calls({.fading = {{.max_doppler_hz = 40.0}}, .seed = 9}, ones, 12'345), right, 1e-6f);
}

TEST(Impairment, Cost207ProfilesKeepTheSignalPowerAndDelayTheirPaths) {
    std::mt19937 rng(3);
    std::normal_distribution<float> normal(0.0f, std::sqrt(0.5f));
    std::vector<cf32> x(1'024'000);
    for (cf32& v : x) v = {normal(rng), normal(rng)};
    for (const auto& paths : {cost207_typical_urban(100.0), cost207_rural_area(100.0)}) {
        ASSERT_EQ(paths.size(), 6u);
        const std::vector<cf32> y = Impairment({.fading = paths, .seed = 4}).process(x);
        double power = 0.0;
        for (const cf32 v : y) power += std::norm(v);
        EXPECT_NEAR(power / static_cast<double>(y.size()), 1.0, 0.1);
    }
    // The typical urban profile's last path comes 5 us (10 samples) late: an impulse spreads that far.
    std::vector<cf32> impulse(64);
    impulse[0] = 1.0f;
    const std::vector<cf32> h =
        Impairment({.fading = cost207_typical_urban(1.0), .seed = 4}).process(impulse);
    EXPECT_GT(std::norm(h[10]), 0.0f);
    for (std::size_t n = 11; n < h.size(); ++n) EXPECT_EQ(h[n], cf32{}) << n;
    EXPECT_NEAR(doppler_hz(100.0, 225e6), 20.85, 0.01);
}

TEST(Impairment, SampleRateOffsetStretchesTheSignal) {
    // 1000 ppm: the receiver takes 1.001 samples per transmitted sample, so a 300 kHz tone (close
    // to the edge of the DAB block) appears at 300 kHz / 1.001 of the nominal rate, at full level.
    const double ppm = 1000.0;
    const std::vector<cf32> x = tone(100'000, 300e3);
    const ImpairmentConfig cfg{.sample_rate_offset_ppm = ppm};
    const std::vector<cf32> y = Impairment(cfg).process(x);
    // The interpolator holds back the 24 samples its taps reach beyond the last input.
    EXPECT_NEAR(static_cast<double>(y.size()), 100'000 * (1 + ppm * 1e-6), 30.0);
    const std::span<const cf32> steady = std::span(y).subspan(100, y.size() - 200);
    EXPECT_NEAR(mean_step_cycles(steady), 300e3 / FS / (1 + ppm * 1e-6), 1e-8);
    for (cf32 v : steady) ASSERT_NEAR(std::abs(v), 1.0f, 2e-3f);
    expect_near(in_two_calls(cfg, x, 33'333), y, 1e-5f);
}

TEST(Impairment, NegativeSampleRateOffsetShortensTheSignal) {
    const std::vector<cf32> x = tone(100'000, -250e3);
    const std::vector<cf32> y = Impairment({.sample_rate_offset_ppm = -500.0}).process(x);
    EXPECT_NEAR(static_cast<double>(y.size()), 100'000 * (1 - 500e-6), 30.0);
    EXPECT_NEAR(mean_step_cycles(std::span(y).subspan(100, y.size() - 200)), -250e3 / FS / (1 - 500e-6),
                1e-8);
}

}  // namespace
}  // namespace ombrix::test
