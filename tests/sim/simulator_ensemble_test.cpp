// The ensemble simulator: default ensemble, frame length and power, and the channel model (second
// transmitter with its TII, fading, frequency offset, noise and level) on synthetic frames.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "ombrix/base/fft.h"
#include "ombrix/dsp/params.h"
#include "ombrix/dsp/tables.h"
#include "ombrix/sim/simulator.h"

namespace ombrix::sim {
namespace {

using dsp::cf32;
constexpr std::size_t FRAME = dsp::FRAME;
constexpr std::size_t T_NULL = dsp::T_NULL;

// One small service keeps the simulators of the channel tests cheap to build.
const std::vector<ServiceRecord> ONE_SERVICE = {{0x8F01, "One", "One", 1, 32, {}}};

// A frame of unit-power noise standing in for the main transmitter, its null symbol either
// silent or filled.
std::vector<cf32> synthetic_frame(std::uint64_t seed, bool null_filled) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<float> normal(0.0f, std::sqrt(0.5f));
    std::vector<cf32> x(FRAME);
    for (std::size_t n = 0; n < FRAME; ++n) x[n] = {normal(rng), normal(rng)};
    if (!null_filled) std::fill(x.begin(), x.begin() + T_NULL, cf32{});
    return x;
}

// A simulator whose channel passes the main transmitter alone, without noise worth mentioning.
void clean_channel(DabSimulator& sim) {
    sim.echo_on = false;
    sim.cn_db = 300.0;
    sim.level_dbfs = 0.0;
}

double power(std::span<const cf32> x) {
    double p = 0.0;
    for (cf32 z : x) p += std::norm(z);
    return p / double(x.size());
}

void expect_close(std::span<const cf32> got, std::span<const cf32> want, float tolerance) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t n = 0; n < got.size(); ++n)
        ASSERT_LT(std::abs(got[n] - want[n]), tolerance) << "sample " << n;
}

// ---- Ensemble -----------------------------------------------------------------------------------

TEST(DabSimulator, DefaultEnsemble) {
    DabSimulator sim;
    EXPECT_EQ(sim.ens.eid, 0x8FFF);
    EXPECT_EQ(sim.ens.label, "HX Test DAB+");
    EXPECT_EQ(sim.ens.short_label, "HX Test");
    EXPECT_EQ(sim.ens.ecc, 0xE3);
    EXPECT_EQ(sim.ens.lto, 2);
    EXPECT_EQ(sim.freq, 225'648'000.0);
    ASSERT_EQ(sim.ens.services.size(), 4u);
    ASSERT_EQ(sim.audio.size(), 4u);
    const std::vector<std::string> labels = {"HX Radio One", "HX Jazz", "HX News 24", "HX Classic"};
    const std::vector<int> starts = {0, 72, 120, 156}, sizes = {72, 48, 36, 128}, pty = {10, 24, 1, 14};
    for (std::size_t i = 0; i < 4; ++i) {
        const SimService& s = sim.ens.services[i];
        EXPECT_EQ(s.label, labels[i]);
        EXPECT_EQ(s.start, starts[i]);
        EXPECT_EQ(s.size, sizes[i]);
        EXPECT_EQ(s.pty, pty[i]);
        EXPECT_EQ(s.language, 29);
        EXPECT_EQ(&sim.audio[i].svc, &s);
        // The audio services' programmes are seeded 1 to 4 in service order.
        MusicGen reference(s.tone, 48000, i + 1);
        MusicGen copy = sim.audio[i].gen;
        EXPECT_EQ(copy.block(64), reference.block(64)) << labels[i];
    }
    EXPECT_EQ(sim.ens.services.back().start + sim.ens.services.back().size, 284);
    EXPECT_EQ(sim.ens.services[1].prot.label, "EEP 3-A");
    EXPECT_EQ(sim.ens.services[3].prot.label, "EEP 2-A");
}

TEST(DabSimulator, TooLargeEnsembleFails) {
    std::vector<ServiceRecord> records;
    for (int i = 1; i <= 7; ++i) records.push_back({0x8F00 + i, "S", "S", i, 128, {.protection = {0, 1}}});
    EXPECT_THROW(DabSimulator sim(records), std::length_error);
}

TEST(DabSimulator, FramesOfUnitPowerPlusEchoAtTheLevel) {
    DabSimulator sim(ONE_SERVICE);
    sim.cn_db = 300.0;
    const double level = std::pow(10.0, -12.0 / 20.0);
    const double echo = std::pow(10.0, -7.0 / 20.0);
    for (int f = 0; f < 3; ++f) {
        const std::vector<cf32> y = sim.next_frame();
        ASSERT_EQ(y.size(), FRAME);
        // Past the null symbol and the echo's reach the two transmitters add in power. They add
        // exactly only on average: the cross term of the direct and the echoed path follows the
        // frame's content, which carries the wall-clock date and time, and reaches about 2 %.
        const double p = power(std::span(y).subspan(T_NULL + 100)) / (level * level);
        EXPECT_NEAR(p, 1.0 + echo * echo, 0.03) << "frame " << f;
    }
}

// ---- Channel model ------------------------------------------------------------------------------

TEST(DabSimulatorChannel, CleanChannelIsTheFrameAtTheLevel) {
    DabSimulator sim(ONE_SERVICE);
    clean_channel(sim);
    sim.level_dbfs = -12.0;
    const std::vector<cf32> x = synthetic_frame(1, true);
    std::vector<cf32> y(FRAME);
    sim.apply_channel(x, y);
    std::vector<cf32> want(x);
    for (cf32& z : want) z *= 0.25118864f;
    expect_close(y, want, 1e-5f);
}

TEST(DabSimulatorChannel, SecondTransmitterDelayedWithItsOwnTii) {
    DabSimulator sim(ONE_SERVICE);
    clean_channel(sim);
    sim.echo_on = true;
    const cf32 c = std::polar(float(std::pow(10.0, -7.0 / 20.0)), 0.7f);
    constexpr std::size_t d = 78;  // 38 us at 2.048 MS/s is 77.824 samples

    std::vector<cf32> prev_echo;
    for (std::uint64_t f = 0; f < 3; ++f) {
        const std::vector<cf32> x = synthetic_frame(f + 10, f % 2 == 0);
        const std::vector<cf32> e = sim.null_with_tii_for_test(x, TiiCode{11, 5});
        std::vector<cf32> want(x);
        for (std::size_t n = 0; n < FRAME; ++n) {
            if (n >= d)
                want[n] += c * e[n - d];
            else if (!prev_echo.empty())
                want[n] += c * prev_echo[FRAME - d + n];
        }
        std::vector<cf32> y(FRAME);
        sim.apply_channel(x, y);
        expect_close(y, want, 1e-5f);
        prev_echo = e;
    }
}

TEST(DabSimulatorChannel, DelayRoundingToZeroAddsWithoutDelay) {
    DabSimulator sim(ONE_SERVICE);
    clean_channel(sim);
    sim.echo_on = true;
    sim.echo_delay_us = 0.2;  // 0.41 samples
    sim.echo_tii.reset();
    const std::vector<cf32> x = synthetic_frame(3, true);
    std::vector<cf32> y(FRAME);
    sim.apply_channel(x, y);
    const cf32 factor = 1.0f + std::polar(float(std::pow(10.0, -7.0 / 20.0)), 0.7f);
    std::vector<cf32> want(x);
    for (cf32& z : want) z *= factor;
    expect_close(y, want, 1e-5f);
}

TEST(DabSimulatorChannel, DelayOfAFrameIsRefused) {
    DabSimulator sim(ONE_SERVICE);
    sim.echo_delay_us = 96'000.0;
    const std::vector<cf32> x = synthetic_frame(4, true);
    std::vector<cf32> y(FRAME);
    EXPECT_THROW(sim.apply_channel(x, y), std::invalid_argument);
}

TEST(DabSimulatorChannel, NullSymbolOfTheSecondTransmitter) {
    DabSimulator sim(ONE_SERVICE);
    const std::vector<cf32> with_tii = synthetic_frame(5, true);
    const std::vector<cf32> silent = synthetic_frame(5, false);

    // No code: the main transmitter's own null symbol; a silent null stays silent.
    EXPECT_EQ(sim.null_with_tii_for_test(with_tii, std::nullopt), with_tii);
    const std::vector<cf32> quiet = sim.null_with_tii_for_test(silent, TiiCode{11, 5});
    EXPECT_EQ(quiet, silent);

    const std::vector<cf32> e = sim.null_with_tii_for_test(with_tii, TiiCode{11, 5});
    EXPECT_TRUE(std::equal(e.begin() + T_NULL, e.end(), with_tii.begin() + T_NULL));
    // A cyclic prefix of 608 samples before one useful symbol.
    const std::size_t prefix = T_NULL - dsp::T_U;
    for (std::size_t n = 0; n < prefix; ++n) ASSERT_EQ(e[n], e[n + dsp::T_U]);
    // Its spectrum: the 16 carrier pairs of (11, 5) at the phase reference's phase of each pair's
    // first carrier and the power per carrier of a unit-power symbol; nothing elsewhere.
    std::vector<cf32> spectrum(e.begin() + prefix, e.begin() + T_NULL);
    dsp::Fft(dsp::T_U).forward(spectrum, spectrum);
    std::vector<cf32> want(dsp::T_U);
    const float amplitude = float(dsp::T_U / std::sqrt(double(dsp::K)));
    for (int k : dsp::tii_carriers(11, 5))
        for (int carrier : {k, k + 1})
            want[std::size_t((carrier + dsp::T_U) % dsp::T_U)] =
                std::polar(amplitude, float(dsp::PRS_PHASE[std::size_t(dsp::carrier_position(k))]));
    expect_close(spectrum, want, 1e-3f * amplitude);
}

TEST(DabSimulatorChannel, UnknownTiiFailsEveryFrame) {
    DabSimulator sim(ONE_SERVICE);
    sim.echo_tii = TiiCode{70, 0};
    const std::vector<cf32> x = synthetic_frame(6, true);
    std::vector<cf32> y(FRAME);
    EXPECT_THROW(sim.apply_channel(x, y), std::out_of_range);
    EXPECT_THROW(sim.apply_channel(x, y), std::out_of_range);
}

TEST(DabSimulatorChannel, FadingScalesWholeFrames) {
    DabSimulator sim(ONE_SERVICE);
    clean_channel(sim);
    sim.fading = true;
    const std::vector<cf32> x = synthetic_frame(7, true);
    for (int f = 1; f <= 3; ++f) {
        std::vector<cf32> y(FRAME);
        sim.apply_channel(x, y);
        const float factor = float(0.6 + 0.4 * std::cos(2.0 * std::numbers::pi * 0.3 * 0.096 * f));
        std::vector<cf32> want(x);
        for (cf32& z : want) z *= factor;
        expect_close(y, want, 1e-5f);
    }
    EXPECT_NEAR(sim.t, 3 * 0.096, 1e-12);
}

TEST(DabSimulatorChannel, FrequencyOffsetRunsOnAcrossFrames) {
    DabSimulator sim(ONE_SERVICE);
    clean_channel(sim);
    constexpr double offset = 1234.5;
    sim.freq_offset = offset;
    const std::vector<cf32> ones(FRAME, cf32{1.0f, 0.0f});
    const double step = 2.0 * std::numbers::pi * offset / dsp::FS;
    double expected_phase = 0.0;
    std::vector<cf32> previous;
    for (int f = 0; f < 3; ++f) {
        std::vector<cf32> y(FRAME);
        sim.apply_channel(ones, y);
        for (std::size_t n :
             {std::size_t{0}, std::size_t{1}, std::size_t{1023}, std::size_t{1024}, FRAME / 2, FRAME - 1})
            ASSERT_LT(
                std::abs(std::complex<double>(y[n]) - std::polar(1.0, expected_phase + step * double(n))),
                1e-5)
                << "frame " << f << " sample " << n;
        if (!previous.empty()) {
            EXPECT_LT(std::abs(previous.back() * std::polar(1.0f, float(step)) - y[0]), 1e-5f);
        }
        expected_phase = std::fmod(expected_phase + step * double(FRAME), 2.0 * std::numbers::pi);
        EXPECT_NEAR(sim.phase, expected_phase, 1e-9);
        previous = y;
    }
    // With the offset off, the phase stays where it was.
    sim.freq_offset = 0.0;
    std::vector<cf32> y(FRAME);
    sim.apply_channel(ones, y);
    EXPECT_NEAR(sim.phase, expected_phase, 1e-12);
}

struct NoiseCase {
    double cn_db;
    double level_dbfs;
};

class DabSimulatorNoise : public testing::TestWithParam<NoiseCase> {};

// The noise is counted inside the 1536 carriers against the main transmitter's unit power, so
// over the whole band it is 2048/1536 times 10^(-C/N / 10), and the level scales it with the signal.
TEST_P(DabSimulatorNoise, PowerFollowsCnAndLevel) {
    DabSimulator sim(ONE_SERVICE);
    sim.echo_on = false;
    sim.cn_db = GetParam().cn_db;
    sim.level_dbfs = GetParam().level_dbfs;
    const std::vector<cf32> silence(FRAME);
    std::vector<cf32> y(FRAME);
    sim.apply_channel(silence, y);
    const double want = std::pow(10.0, -GetParam().cn_db / 10.0) * 2048.0 / 1536.0 *
                        std::pow(10.0, GetParam().level_dbfs / 10.0);
    EXPECT_NEAR(power(y) / want, 1.0, 0.02);
}

INSTANTIATE_TEST_SUITE_P(Settings, DabSimulatorNoise,
                         testing::Values(NoiseCase{28.0, -12.0}, NoiseCase{10.0, 0.0},
                                         NoiseCase{40.0, -30.0}));

TEST(DabSimulator, NoisePoolHasUnitPower) {
    DabSimulator sim(ONE_SERVICE);
    ASSERT_EQ(sim.noise_pool.size(), std::size_t{DabSimulator::NOISE_POOL});
    EXPECT_NEAR(power(sim.noise_pool), 1.0, 0.005);
    double re = 0.0;
    for (cf32 z : sim.noise_pool) re += double(z.real()) * z.real();
    EXPECT_NEAR(re / double(sim.noise_pool.size()), 0.5, 0.005);
}

TEST(DabSimulator, SameSeedSameNoise) {
    DabSimulator a(ONE_SERVICE), b(ONE_SERVICE);
    EXPECT_EQ(a.noise_pool, b.noise_pool);
    a.echo_on = b.echo_on = false;
    const std::vector<cf32> silence(FRAME);
    std::vector<cf32> ya(FRAME), yb(FRAME);
    for (int f = 0; f < 2; ++f) {
        a.apply_channel(silence, ya);
        b.apply_channel(silence, yb);
        EXPECT_EQ(ya, yb);
    }
}

}  // namespace
}  // namespace ombrix::sim
