// The receiver's own sample clock must not show in what it measures: our transmitter's signal,
// resampled as a receiver with a fast or slow clock would take it, reads as it does at the right
// clock once the demodulator has learnt the clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include "dsp/measure_signal.h"
#include "ombrix/base/decibel.h"
#include "ombrix/dsp/channel.h"
#include "ombrix/dsp/measure/measure.h"
#include "ombrix/dsp/ofdm/ofdm.h"
#include "ombrix/dsp/tables.h"
#include "support/impairment.h"

namespace ombrix::dsp {
namespace {

// Frames of our transmitter for the clock cases: about two seconds.
constexpr int CLOCK_FRAMES = 20;
// Frames after the lock that are left to the clock estimate before the figures are compared.
constexpr std::int64_t SETTLE_FRAMES = 3;
// The error the clock correction may add to an exact signal.
constexpr double CLEAN_MER_DB = 48.0;
// 225 MHz: the tuner's error follows the sample clock's.
constexpr double TUNED_HZ = 225e6;

const std::vector<cf32>& transmitted() {
    static const std::vector<cf32> signal = [] {
        const sim::SimEnsemble ens = test::full_ensemble();
        sim::DabModulator mod(ens, test::TX_A);
        const sim::UtcTime t0 = std::chrono::sys_days{std::chrono::year{2024} / 6 / 1};
        std::mt19937 rng(11);
        std::vector<cf32> x(static_cast<std::size_t>(CLOCK_FRAMES) * FRAME);
        for (int f = 0; f < CLOCK_FRAMES; ++f) {
            std::vector<sim::CifFrames> cifs(CIFS_PER_FRAME);
            for (sim::CifFrames& cif : cifs)
                for (const sim::SimService& svc : ens.services) {
                    sim::Bytes bytes(static_cast<std::size_t>(svc.bitrate) * 3);
                    for (auto& v : bytes) v = static_cast<std::uint8_t>(rng());
                    cif[svc.subch_id] = std::move(bytes);
                }
            mod.frame(cifs, t0, std::span(x).subspan(static_cast<std::size_t>(f) * FRAME, FRAME));
        }
        return x;
    }();
    return signal;
}

// The lag of the strongest path, the direct one in every case here.
int first_path(std::span<const float> cir) {
    const auto i = static_cast<int>(std::max_element(cir.begin(), cir.end()) - cir.begin());
    return i <= T_U / 2 ? i : i - T_U;
}

struct Reading {
    double mer_db = 0.0, snr_db = 0.0, cnr_db = 0.0;
    int first_min = 0, first_max = 0;  // range of the first path over the settled frames
    double clock = 0.0;                // the demodulator's estimate at the end
    int frames = 0;
};

// What the settled frames of one received signal read, each frame measured on its own.
Reading read(const test::ImpairmentConfig& channel) {
    test::Impairment impairment(channel);
    const std::vector<cf32> x = impairment.process(transmitted());
    OfdmDemod demod;
    Reading r;
    double mer = 0.0, snr = 0.0;
    // The CNR over the window of the settled frames: a clean signal's null symbols are digital
    // silence, of which one frame alone is no reading.
    RfMeasure window;
    r.first_min = T_G;
    r.first_max = -T_G;
    for (std::size_t at = 0; at < x.size(); at += FRAME)
        for (const FrameResult& fr :
             demod.feed(std::span(x).subspan(at, std::min<std::size_t>(FRAME, x.size() - at)))) {
            // Only the first frames may miss the clock, and must when it is far off.
            if (fr.index >= OfdmDemod::CLOCK_LEARN_FRAMES) {
                EXPECT_TRUE(fr.clock_known) << fr.index;
            }
            if (fr.index == 0 && std::abs(channel.sample_rate_offset_ppm) >= 1.0) {
                EXPECT_FALSE(fr.clock_known);
            }
            if (fr.index < SETTLE_FRAMES) continue;
            window.update(fr);
            RfMeasure m;
            const RfMeasurement s = m.update(fr);
            mer += *s.mer;
            snr += *s.snr;
            const int first = first_path(fr.cir);
            r.first_min = std::min(r.first_min, first);
            r.first_max = std::max(r.first_max, first);
            ++r.frames;
        }
    r.mer_db = mer / r.frames;
    r.snr_db = snr / r.frames;
    r.cnr_db = window.snapshot().cnr.value_or(0.0);
    r.clock = demod.clock_offset();
    return r;
}

struct ClockCase {
    const char* name;
    double ppm;
    bool tuner_follows;  // the carrier is off by -ppm at 225 MHz as well
    std::optional<double> cn_db;
    std::vector<test::Echo> echoes;
};

const ClockCase CLOCK_CASES[] = {
    {"Fast150ppmWithTunerClean", 150.0, true, std::nullopt, {}},
    {"Slow150ppmWithTunerCn20", -150.0, true, 20.0, {}},
    {"Slow150ppmCn12", -150.0, false, 12.0, {}},
    {"Fast50ppmCn20", 50.0, false, 20.0, {}},
    {"Slow50ppmWithTunerClean", -50.0, true, std::nullopt, {}},
    {"Fast10ppmWithTunerCn12", 10.0, true, 12.0, {}},
    {"Slow100ppmEchoCn20", -100.0, true, 20.0, {{.delay_us = 150.0, .gain_db = -6.0, .phase_rad = 1.0}}},
    // A moving receiver: the echo's carrier moves against the direct path's, so consecutive frames
    // see another channel.
    {"Fast50ppmDopplerEchoCn20", 50.0, true, 20.0, {{.delay_us = 5.0, .gain_db = -3.0, .doppler_hz = 20.0}}},
};

class OfdmClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(OfdmClock, ReadsAsAtTheRightClock) {
    const ClockCase& c = GetParam();
    const auto channel = [&](double ppm) {
        return test::ImpairmentConfig{.cn_db = c.cn_db,
                                      .freq_offset_hz = c.tuner_follows ? -ppm * 1e-6 * TUNED_HZ : 0.0,
                                      .sample_rate_offset_ppm = ppm,
                                      .echoes = c.echoes,
                                      .seed = 5};
    };
    const Reading right = read(channel(0.0));
    const Reading off = read(channel(c.ppm));
    ASSERT_GE(right.frames, CLOCK_FRAMES - 6);
    ASSERT_GE(off.frames, CLOCK_FRAMES - 6);
    EXPECT_NEAR(off.clock, c.ppm * 1e-6, 0.5e-6);
    EXPECT_NEAR(right.clock, 0.0, 0.2e-6);
    if (c.cn_db) {
        EXPECT_NEAR(off.mer_db, right.mer_db, 0.5);
        EXPECT_NEAR(off.snr_db, right.snr_db, 0.5);
        EXPECT_NEAR(off.cnr_db, right.cnr_db, 0.3);
    } else {
        // Our transmitter's signal is exact: what the correction leaves lies far below the 37 dB
        // of a good recording.
        EXPECT_GT(off.mer_db, CLEAN_MER_DB);
        EXPECT_GT(off.snr_db, CLEAN_MER_DB);
        EXPECT_TRUE(cnr_is_lower_bound(off.cnr_db)) << "above what the null symbol resolves";
    }
    EXPECT_GE(off.first_min, right.first_min - 2);
    EXPECT_LE(off.first_max, right.first_max + 2);
    std::printf(
        "%s: MER %.2f / %.2f dB, SNR %.2f / %.2f dB, CNR %.2f / %.2f dB, first path %d..%d / %d..%d, "
        "clock %.3f ppm\n",
        c.name, off.mer_db, right.mer_db, off.snr_db, right.snr_db, off.cnr_db, right.cnr_db, off.first_min,
        off.first_max, right.first_min, right.first_max, off.clock * 1e6);
}

INSTANTIATE_TEST_SUITE_P(Clocks, OfdmClock, ::testing::ValuesIn(CLOCK_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A moving receiver's channels at the right clock and 50 ppm fast, the tuner off with the clock: an
// echo 20 µs late at -2 dB whose carrier turns against the direct path's (at 5.2 Hz half a turn
// from one frame to the next, where the frames' phase reference symbols share no slope at all),
// and Rayleigh channels (COST 207 typical urban and rural area, two equal paths) at the speeds of
// town and motorway in band III. The clock must be learnt right or not believed: no frame carries
// an estimate half a turn of the finest carrier distance off (20.35 ppm), the frames are measured
// at 50 ppm as at the right clock and read as they do there, and the FIC decodes as well.
struct MovingReceiverCase {
    const char* name;
    std::vector<test::Echo> echoes;
    std::vector<test::FadingPath> fading;
    double tolerance_db;  // of the mean MER, SNR and CNR over the seeds
};

double band_iii_doppler(double km_per_h) { return test::doppler_hz(km_per_h, TUNED_HZ); }

const MovingReceiverCase MOVING_RECEIVER_CASES[] = {
    {"EchoHalfATurnAFrame", {{.delay_us = 20.0, .gain_db = -2.0, .doppler_hz = 5.2}}, {}, 0.3},
    {"EchoAt4_5Hz", {{.delay_us = 20.0, .gain_db = -2.0, .doppler_hz = 4.5}}, {}, 0.3},
    {"EchoAt15_5Hz", {{.delay_us = 20.0, .gain_db = -2.0, .doppler_hz = 15.5}}, {}, 0.3},
    {"TypicalUrban24kmh", {}, test::cost207_typical_urban(band_iii_doppler(24.0)), 0.5},
    {"TypicalUrban80kmh", {}, test::cost207_typical_urban(band_iii_doppler(80.0)), 0.5},
    {"RuralArea200kmh", {}, test::cost207_rural_area(band_iii_doppler(200.0)), 0.5},
    {"TwoEqualPaths75kmh",
     {},
     {{.max_doppler_hz = band_iii_doppler(75.0)},
      {.delay_us = 20.0, .max_doppler_hz = band_iii_doppler(75.0)}},
     0.5},
};
constexpr std::uint64_t MOVING_SEEDS[] = {1, 2, 3};
// An estimate this far from the truth is a wrong turn in the making; a real one lies within a few
// ppm through the worst fading.
constexpr double WRONG_TURN_PPM = 10.0;

struct MovingReading {
    double mer_db = 0.0, snr_db = 0.0, cnr_db = 0.0;  // means over the measured frames
    int frames = 0, measured = 0;                     // settled frames, and those measured
    long fib_errors = 0, fibs = 0;
    double worst_clock_error_ppm = 0.0;  // over the settled frames
    double clock_ppm = 0.0;              // the estimate at the end
};

MovingReading read_moving(const MovingReceiverCase& c, double ppm, std::uint64_t seed) {
    test::Impairment impairment({.cn_db = 20.0,
                                 .freq_offset_hz = -ppm * 1e-6 * TUNED_HZ,
                                 .sample_rate_offset_ppm = ppm,
                                 .echoes = c.echoes,
                                 .fading = c.fading,
                                 .seed = seed});
    const std::vector<cf32> x = impairment.process(transmitted());
    OfdmDemod demod;
    FicDecoder fic;
    MovingReading r;
    for (std::size_t at = 0; at < x.size(); at += FRAME)
        for (const FrameResult& fr :
             demod.feed(std::span(x).subspan(at, std::min<std::size_t>(FRAME, x.size() - at)))) {
            if (fr.index < SETTLE_FRAMES) continue;
            r.worst_clock_error_ppm =
                std::max(r.worst_clock_error_ppm, std::abs(fr.clock_offset * 1e6 - ppm));
            ++r.frames;
            for (const Fib& fib : fic.decode(fr.soft)) {
                r.fib_errors += fib.crc_ok ? 0 : 1;
                ++r.fibs;
            }
            // A frame the measurement leaves out (its windows off the clock) reads no MER.
            RfMeasure m;
            const RfMeasurement s = m.update(fr);
            if (!s.mer || !s.snr || !s.cnr) continue;
            EXPECT_TRUE(fr.clock_known);
            r.mer_db += *s.mer;
            r.snr_db += *s.snr;
            r.cnr_db += *s.cnr;
            ++r.measured;
        }
    if (r.measured > 0) {
        r.mer_db /= r.measured;
        r.snr_db /= r.measured;
        r.cnr_db /= r.measured;
    }
    r.clock_ppm = demod.clock_offset() * 1e6;
    return r;
}

class OfdmClockMovingReceiver : public ::testing::TestWithParam<MovingReceiverCase> {};

TEST_P(OfdmClockMovingReceiver, LearnsTheClockOrDoesNotBelieveIt) {
    const MovingReceiverCase& c = GetParam();
    constexpr double PPM = 50.0;
    double mer = 0.0, snr = 0.0, cnr = 0.0;
    long errors_right = 0, errors_off = 0, fibs = 0;
    int measured = 0, frames = 0;
    for (const std::uint64_t seed : MOVING_SEEDS) {
        const MovingReading right = read_moving(c, 0.0, seed);
        const MovingReading off = read_moving(c, PPM, seed);
        for (const MovingReading* r : {&right, &off}) {
            ASSERT_GE(r->frames, CLOCK_FRAMES - 6) << "seed " << seed;
            EXPECT_LT(r->worst_clock_error_ppm, WRONG_TURN_PPM) << "seed " << seed;
        }
        EXPECT_NEAR(right.clock_ppm, 0.0, 3.0) << "seed " << seed;
        EXPECT_NEAR(off.clock_ppm, PPM, 3.0) << "seed " << seed;
        // The clock learnt, the settled frames are measured as at the right clock: all but those
        // whose estimate, in a deep fade, put the windows off (up to two thirds of them over the
        // seeds at 200 km/h).
        EXPECT_GE(off.measured, right.measured - 2) << "seed " << seed;
        measured += off.measured;
        frames += off.frames;
        mer += (off.mer_db - right.mer_db) / std::size(MOVING_SEEDS);
        snr += (off.snr_db - right.snr_db) / std::size(MOVING_SEEDS);
        cnr += (off.cnr_db - right.cnr_db) / std::size(MOVING_SEEDS);
        errors_right += right.fib_errors;
        errors_off += off.fib_errors;
        fibs += right.fibs;
        std::printf(
            "%s seed %llu: MER %.2f / %.2f dB, SNR %.2f / %.2f dB, CNR %.2f / %.2f dB, measured %d / %d of "
            "%d, FIB errors %ld / %ld, clock %.2f / %.2f ppm, worst %.2f / %.2f ppm\n",
            c.name, static_cast<unsigned long long>(seed), off.mer_db, right.mer_db, off.snr_db, right.snr_db,
            off.cnr_db, right.cnr_db, off.measured, right.measured, off.frames, off.fib_errors,
            right.fib_errors, off.clock_ppm, right.clock_ppm, off.worst_clock_error_ppm,
            right.worst_clock_error_ppm);
    }
    EXPECT_GE(3 * measured, frames);
    EXPECT_NEAR(mer, 0.0, c.tolerance_db);
    EXPECT_NEAR(snr, 0.0, c.tolerance_db);
    EXPECT_NEAR(cnr, 0.0, c.tolerance_db);
    // No worse than at the right clock, but for a FIB in a thousand.
    EXPECT_LE(errors_off, errors_right + fibs / 1000) << "of " << fibs;
}

INSTANTIATE_TEST_SUITE_P(Clocks, OfdmClockMovingReceiver, ::testing::ValuesIn(MOVING_RECEIVER_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The phase reference carriers of a frame through a channel of random gains and phases, and those
// of a later frame whose signal came `drift` samples later in its window.
struct FramePair {
    std::vector<cf32> earlier, later;
};

FramePair drifting_frames(double drift, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> gain(0.3f, 1.5f), phase(0.0f, 2.0f * std::numbers::pi_v<float>);
    FramePair pair;
    for (std::size_t j = 0; j < K; ++j) {
        const cf32 carrier = PRS_CARRIERS[j] * std::polar(gain(rng), phase(rng));
        pair.earlier.push_back(carrier);
        pair.later.push_back(carrier * test::delay_turn(CARRIERS[j], drift));
    }
    return pair;
}

TEST(OfdmClockRules, FrameDriftIsHowFarTheSignalMovedInTheWindow) {
    // From a clock 650 ppm slow to one 650 ppm fast, a frame apart.
    for (const double drift : {-120.0, -29.5, -1.5, -0.383, 0.0, 0.0197, 0.383, 3.0, 19.7, 127.0}) {
        const FramePair pair = drifting_frames(drift, 3);
        const std::optional<double> measured = OfdmDemod::frame_drift(pair.earlier, pair.later);
        ASSERT_TRUE(measured) << drift;
        EXPECT_NEAR(*measured, drift, 1e-4) << drift;
    }
}

TEST(OfdmClockRules, FrameDriftThroughAChannelThatTurnedIsNoWrongTurn) {
    // A direct path and an echo 41 samples late at -2 dB whose carrier turned by `turn` between
    // the frames: the products' slope is biased by the echo's delay, differently at each carrier
    // distance. Where the drift is read, it is the drift, never a whole turn of a far distance off;
    // at about half a turn (a car at 25 km/h) it is not read at all.
    const float echo = std::pow(10.0f, -2.0f / 20.0f);
    int read_at_half_turn = 0;
    for (const double turn : {0.3, 0.45, 0.5, 0.55, 0.7})
        for (const double start : {0.0, 1.0, 2.5, 4.0})
            for (const double drift : {-9.8, 0.0, 0.7, 9.8}) {
                std::vector<cf32> earlier, later;
                for (std::size_t j = 0; j < K; ++j) {
                    const cf32 delayed = test::delay_turn(CARRIERS[j], 41.0);
                    const auto path = [&](double phase) {
                        return PRS_CARRIERS[j] *
                               (1.0f + echo * std::polar(1.0f, static_cast<float>(phase)) * delayed);
                    };
                    earlier.push_back(path(start));
                    later.push_back(path(start + 2.0 * std::numbers::pi * turn) *
                                    test::delay_turn(CARRIERS[j], drift));
                }
                const std::optional<double> measured = OfdmDemod::frame_drift(earlier, later);
                if (measured) {
                    EXPECT_NEAR(*measured, drift, 0.5) << turn << " " << start << " " << drift;
                }
                if (measured && std::abs(turn - 0.5) < 0.1) ++read_at_half_turn;
            }
    EXPECT_EQ(read_at_half_turn, 0);
}

TEST(OfdmClockRules, FrameDriftOfNoiseIsNoEstimate) {
    std::mt19937 rng(4);
    std::normal_distribution<float> normal;
    std::vector<cf32> earlier(K), later(K);
    for (cf32& v : earlier) v = {normal(rng), normal(rng)};
    for (cf32& v : later) v = {normal(rng), normal(rng)};
    EXPECT_FALSE(OfdmDemod::frame_drift(earlier, later));
    EXPECT_FALSE(OfdmDemod::frame_drift(earlier, std::vector<cf32>(K)));
    EXPECT_FALSE(OfdmDemod::frame_drift(earlier, std::span(later).first(K - 1)));
}

// A frame of carriers whose windows slide by `drift` samples a symbol against the signal.
std::vector<cf32> sliding_carriers(double drift, unsigned seed) {
    FrameResult fr = test::synthetic_frame(10.0f, 0.0, seed);
    for (int l = 0; l < L_SYMBOLS; ++l)
        for (std::size_t j = 0; j < K; ++j)
            fr.carriers[static_cast<std::size_t>(l) * K + j] *= test::delay_turn(CARRIERS[j], -drift * l);
    return fr.carriers;
}

TEST(OfdmClockRules, SlidePerSymbolIsTheSlideOfTheWindows) {
    for (const double drift : {-1.5, -0.383, 0.0, 0.07, 0.383, 3.0}) {
        const std::optional<double> measured = OfdmDemod::slide_per_symbol(sliding_carriers(drift, 3));
        ASSERT_TRUE(measured) << drift;
        EXPECT_NEAR(*measured, drift, 1e-4) << drift;
    }
}

TEST(OfdmClockRules, SlidePerSymbolOfNoiseIsNoEstimate) {
    std::mt19937 rng(4);
    std::normal_distribution<float> normal;
    std::vector<cf32> carriers(static_cast<std::size_t>(L_SYMBOLS) * K);
    for (cf32& v : carriers) v = {normal(rng), normal(rng)};
    EXPECT_FALSE(OfdmDemod::slide_per_symbol(carriers));
    EXPECT_FALSE(OfdmDemod::slide_per_symbol(std::vector<cf32>(carriers.size())));
}

TEST(OfdmClockRules, InterpolatorReadsABandLimitedSignalBetweenItsSamples) {
    // Tones across the occupied band, read at instants that step by 1 + 150 ppm from a fraction.
    constexpr double FREQS[] = {-0.375, -0.31, -0.2, -0.05, 0.0, 0.11, 0.26, 0.37};
    const auto value = [&](double t) {
        std::complex<double> v;
        for (std::size_t i = 0; i < std::size(FREQS); ++i)
            v += std::polar(1.0, 2.0 * std::numbers::pi * FREQS[i] * t + static_cast<double>(i));
        return v;
    };
    std::vector<cf32> x(T_U + 64);
    for (std::size_t n = 0; n < x.size(); ++n) x[n] = cf32(value(static_cast<double>(n)));
    const OfdmDemod demod;
    for (const double start : {12.0, 12.25, 13.999, 20.5}) {
        const double step = 1.0 + 150e-6;
        std::vector<cf32> out(T_U);
        demod.interpolate(x, start, step, out);
        double error = 0.0, power = 0.0;
        for (std::size_t n = 0; n < out.size(); ++n) {
            const std::complex<double> want = value(start + step * static_cast<double>(n));
            error += std::norm(std::complex<double>(out[n]) - want);
            power += std::norm(want);
        }
        EXPECT_LT(power_db(error / power), -55.0) << start;
    }
}

TEST(OfdmClockRules, InterpolatorReadsAWindowAsItReadsEachInstantAlone) {
    // A window's outputs come in runs whose phase holds and outputs where it moves: every one
    // must equal, to the bit, the instant read on its own. Starts and steps in whole 2^-32 of a
    // sample put each instant at the same fixed-point place both ways; a phase that rounds up to
    // the next sample, slow and fast clocks up to the largest, a step of 1 with a fraction.
    constexpr double UNIT = 1.0 / 4294967296.0;
    struct Case {
        double start, ppm;
    };
    constexpr Case CASES[] = {{12.25, 0.0},
                              {13.0 + 4294967000 * UNIT, 0.0},
                              {12.5, 10.0},
                              {12.0 + 77 * UNIT, -10.0},
                              {12.75, 50.0},
                              {20.3125, -50.0},
                              {12.5, 150.0},
                              {40.0, -150.0},
                              {12.0, OfdmDemod::MAX_CLOCK_OFFSET * 1e6}};
    std::mt19937 rng(5);
    std::normal_distribution<float> normal;
    std::vector<cf32> x(T_U + 64);
    for (cf32& v : x) v = {normal(rng), normal(rng)};
    const OfdmDemod demod;
    for (const Case& c : CASES) {
        const double step = 1.0 + std::round(c.ppm * 1e-6 / UNIT) * UNIT;
        std::vector<cf32> window(T_U);
        demod.interpolate(x, c.start, step, window);
        std::size_t differ = 0;
        for (std::size_t n = 0; n < window.size(); ++n) {
            cf32 alone;
            demod.interpolate(x, c.start + step * static_cast<double>(n), step, std::span(&alone, 1));
            differ += std::memcmp(&alone, &window[n], sizeof alone) != 0;
        }
        EXPECT_EQ(differ, 0u) << c.start << " " << c.ppm;
    }
}

TEST(OfdmClockRules, ResetAndCarrierSlipForgetTheClock) {
    test::Impairment impairment({.sample_rate_offset_ppm = 80.0});
    std::vector<cf32> x = impairment.process(transmitted());
    const std::span<const cf32> head = std::span(x).first(6 * FRAME);
    OfdmDemod demod;
    demod.feed(head);
    EXPECT_NEAR(demod.clock_offset(), 80e-6, 0.3e-6);
    demod.reset();
    EXPECT_EQ(demod.clock_offset(), 0.0);
    // A new lock on the same signal learns the clock anew from its first two frames on.
    const auto frames = demod.feed(head);
    ASSERT_GE(frames.size(), 3u);
    EXPECT_FALSE(frames[0].clock_known);
    EXPECT_EQ(frames[0].clock_offset, 0.0);
    EXPECT_NEAR(frames[1].clock_offset, 80e-6, 0.3e-6);
    EXPECT_NEAR(frames.back().clock_offset, 80e-6, 0.3e-6);

    // The tuner jumps by a carrier spacing: the frame that finds the slip starts the clock over.
    for (std::size_t n = 6 * FRAME; n < x.size(); ++n)
        // 1 kHz is one turn in T_U samples.
        x[n] *=
            std::polar(1.0f, static_cast<float>(2.0 * std::numbers::pi * static_cast<double>(n % T_U) / T_U));
    int unknown = 0;
    for (std::size_t at = 6 * FRAME; at + FRAME <= x.size(); at += FRAME)
        for (const FrameResult& fr : demod.feed(std::span(x).subspan(at, FRAME)))
            unknown += fr.clock_known ? 0 : 1;
    EXPECT_EQ(demod.int_slips(), 1);
    EXPECT_GE(unknown, 1);
    EXPECT_LE(unknown, OfdmDemod::CLOCK_LEARN_FRAMES);
    EXPECT_NEAR(demod.clock_offset(), 80e-6, 0.3e-6);
}

// A frame whose signal jumps a few samples (a lost block of samples shorter than the guard
// interval) shows the clock far off; the next frame shows it right again. Such frames, however
// alike, are not a clock that moved unless they come in a row: the frame between them ends the
// run of refused ones.
TEST(OfdmClockRules, IsolatedJumpsDoNotMoveTheClock) {
    constexpr std::size_t JUMP = 6;  // samples: 30 ppm of a frame, beyond MAX_CLOCK_STEP
    const std::vector<cf32>& sent = transmitted();
    std::vector<cf32> x;
    for (int f = 0; f < CLOCK_FRAMES; ++f) {
        if (f == 5 || f == 9 || f == 13) x.insert(x.end(), JUMP, cf32{});
        const auto frame = sent.begin() + static_cast<std::ptrdiff_t>(f) * FRAME;
        x.insert(x.end(), frame, frame + FRAME);
    }
    OfdmDemod demod;
    double furthest = 0.0;
    int frames = 0;
    for (std::size_t at = 0; at < x.size(); at += FRAME)
        for (const FrameResult& fr :
             demod.feed(std::span(x).subspan(at, std::min<std::size_t>(FRAME, x.size() - at)))) {
            furthest = std::max(furthest, std::abs(fr.clock_offset));
            ++frames;
        }
    EXPECT_GE(frames, CLOCK_FRAMES - 2);
    EXPECT_EQ(demod.sync_events(), 1);
    EXPECT_LT(furthest, 1e-6);
}

// Our transmitter's frames over and over: a longer signal for the cost of modulating two seconds.
std::vector<cf32> repeated(int frames) {
    const std::vector<cf32>& once = transmitted();
    std::vector<cf32> x;
    x.reserve(static_cast<std::size_t>(frames) * FRAME);
    while (x.size() < x.capacity())
        x.insert(x.end(), once.begin(),
                 once.begin() + static_cast<std::ptrdiff_t>(std::min(once.size(), x.capacity() - x.size())));
    return x;
}

// The impaired signal handed to the demodulator a frame's length at a time, as a source would;
// `frame` sees every good frame with the time of the block that completed it, in frames.
template <typename Frame>
void receive(const std::vector<cf32>& sent, const test::ImpairmentConfig& channel, OfdmDemod& demod,
             Frame&& frame) {
    test::Impairment impairment(channel);
    for (std::size_t at = 0; at < sent.size(); at += FRAME) {
        const std::vector<cf32> x = impairment.process(std::span(sent).subspan(at, FRAME));
        for (const FrameResult& fr : demod.feed(x)) frame(fr, static_cast<int>(at / FRAME));
    }
}

// At the threshold of reception (C/N 5 dB) the lock holds and the FIC decodes as well at any clock
// as at the right one, for every noise seed: the clock estimate must neither be thrown by the noise
// nor switch the correction on and off.
constexpr double THRESHOLD_CN_DB = 5.0;
constexpr int THRESHOLD_FRAMES = 40;
// Frames after the start whose FIBs are left out: the lock and the first clock estimates.
constexpr int THRESHOLD_SETTLE_FRAMES = 5;
constexpr std::uint64_t THRESHOLD_SEEDS[] = {1, 2, 3, 4};

struct ThresholdCase {
    const char* name;
    double ppm;
};

// The right clock, where the correction stays off, and the ends of a cheap dongle's range.
const ThresholdCase THRESHOLD_CASES[] = {{"RightClock", 0.0}, {"Fast150ppm", 150.0}, {"Slow150ppm", -150.0}};

class OfdmClockThreshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(OfdmClockThreshold, KeepsTheLockAndTheFicForEveryNoiseSeed) {
    const ThresholdCase& c = GetParam();
    const std::vector<cf32> sent = repeated(THRESHOLD_FRAMES);
    long all_errors = 0, all_fibs = 0;
    for (const std::uint64_t seed : THRESHOLD_SEEDS) {
        OfdmDemod demod;
        FicDecoder fic;
        long errors = 0, fibs = 0;
        int settled_frames = 0;
        receive(sent,
                {.cn_db = THRESHOLD_CN_DB,
                 .freq_offset_hz = -c.ppm * 1e-6 * TUNED_HZ,
                 .sample_rate_offset_ppm = c.ppm,
                 .seed = seed},
                demod, [&](const FrameResult& fr, int time) {
                    if (time < THRESHOLD_SETTLE_FRAMES) return;
                    ++settled_frames;
                    for (const Fib& fib : fic.decode(fr.soft)) {
                        errors += fib.crc_ok ? 0 : 1;
                        ++fibs;
                    }
                });
        // The first lock and at most one more; a lost frame counts as errored.
        EXPECT_LE(demod.sync_events(), 2) << "seed " << seed;
        const int missing = THRESHOLD_FRAMES - THRESHOLD_SETTLE_FRAMES - 1 - settled_frames;
        errors += std::max(missing, 0) * FicDecoder::FIBS_PER_FRAME;
        fibs += std::max(missing, 0) * FicDecoder::FIBS_PER_FRAME;
        ASSERT_GT(fibs, 0) << "seed " << seed;
        EXPECT_LE(100.0 * static_cast<double>(errors) / static_cast<double>(fibs), 1.0) << "seed " << seed;
        std::printf("%s seed %llu: %lld sync events, %ld of %ld FIBs errored\n", c.name,
                    static_cast<unsigned long long>(seed), static_cast<long long>(demod.sync_events()),
                    errors, fibs);
        all_errors += errors;
        all_fibs += fibs;
    }
    EXPECT_LE(100.0 * static_cast<double>(all_errors) / static_cast<double>(all_fibs), 0.3);
}

INSTANTIATE_TEST_SUITE_P(Clocks, OfdmClockThreshold, ::testing::ValuesIn(THRESHOLD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A clock that moves while the lock holds: a step from a clock too close to right to be corrected
// to one that must be, a ramp from the right clock, and a jump further than any frame's estimate
// is believed, which only the agreeing estimates after it can teach. The frames from shortly after
// the move on read our exact signal as well as at a steady clock.
// The move comes once the estimate has averaged many frames.
constexpr int MOVING_FRAMES = 45;
constexpr int MOVE_FRAME = 20;
// Frames after the move that the estimate is given to follow it.
constexpr int FOLLOW_FRAMES = 12;

struct MovingCase {
    const char* name;
    double ppm;  // from the start
    double step_ppm = 0.0;
    double ramp_ppm_per_s = 0.0;
};

const MovingCase MOVING_CASES[] = {
    {"StepFromBelowTheCorrection", 0.1, 4.9},
    {"RampFromTheRightClock", 0.0, 0.0, 1.0},
    {"JumpFurtherThanAFrameIsBelieved", 10.0, 50.0},
};

class OfdmClockMoving : public ::testing::TestWithParam<MovingCase> {};

TEST_P(OfdmClockMoving, ReadsAsASteadyClockSoonAfterTheMove) {
    const MovingCase& c = GetParam();
    const test::ImpairmentConfig channel{.sample_rate_offset_ppm = c.ppm,
                                         .clock_ramp_ppm_per_s = c.ramp_ppm_per_s,
                                         .clock_step_ppm = c.step_ppm,
                                         .clock_step_s = MOVE_FRAME * static_cast<double>(FRAME) / FS};
    const auto truth_ppm = [&](double t) {
        return c.ppm + c.ramp_ppm_per_s * t + (t >= channel.clock_step_s ? c.step_ppm : 0.0);
    };
    OfdmDemod demod;
    double mer = 0.0, worst_clock_error = 0.0;
    int frames = 0, unknown_after_move = 0;
    receive(repeated(MOVING_FRAMES), channel, demod, [&](const FrameResult& fr, int time) {
        // A clock that jumps leaves the frames read before the estimate follows it out of the
        // constellation figures; one that ramps is followed closely enough throughout.
        if (time > MOVE_FRAME && !fr.clock_known) ++unknown_after_move;
        if (time < MOVE_FRAME + FOLLOW_FRAMES) return;
        EXPECT_TRUE(fr.clock_known) << time;
        RfMeasure m;
        mer += std::pow(10.0, *m.update(fr).mer / 10.0);
        ++frames;
        // The frame came in the block before the one that completed it.
        const double t = (time - 0.5) * FRAME / FS;
        worst_clock_error = std::max(worst_clock_error, std::abs(fr.clock_offset * 1e6 - truth_ppm(t)));
    });
    EXPECT_EQ(demod.sync_events(), 1);
    if (c.step_ppm != 0.0) {
        EXPECT_GE(unknown_after_move, 1);
    } else {
        EXPECT_EQ(unknown_after_move, 0);
    }
    ASSERT_GE(frames, MOVING_FRAMES - MOVE_FRAME - FOLLOW_FRAMES - 2);
    mer = power_db(mer / frames);
    EXPECT_GT(mer, CLEAN_MER_DB);
    // A ramp of 1 ppm a second is followed a few tenths of a ppm behind.
    EXPECT_LT(worst_clock_error, 0.6);
    std::printf("%s: MER %.2f dB, clock within %.2f ppm, %d frames after the move not counted\n", c.name, mer,
                worst_clock_error, unknown_after_move);
}

INSTANTIATE_TEST_SUITE_P(Clocks, OfdmClockMoving, ::testing::ValuesIn(MOVING_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrix::dsp
