// What the CNR, MER and SNR read against the signal they were given: the C/N of a flat channel
// from the threshold up, the same reading snapshot after snapshot on a static channel with an
// echo, no frame that was partly digital silence among the frames a reading is made of, and the
// same reading at any signal level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dsp/measure_signal.h"
#include "ombrix/dsp/measure/measure.h"
#include "support/impairment.h"

namespace ombrix::dsp {
namespace {

using test::flat_frame;

struct Measured {
    double cnr, mer, snr;
};

Measured measure_at(double cn_db, std::uint64_t seed) {
    test::Impairment channel({.cn_db = cn_db, .seed = seed});
    const auto frames = test::demodulate(channel.process(test::two_transmitters().a));
    EXPECT_GE(frames.size(), 9u);
    RfMeasure m;
    for (const FrameResult& f : frames) m.update(f);
    const RfMeasurement s = m.snapshot();
    return {*s.cnr, *s.mer, *s.snr};
}

class RfAccuracy : public ::testing::TestWithParam<double> {};

// Through the demodulator, two noise seeds. Near the threshold a decision in the chain of ideal
// symbols is turned now and then; the common phase of a symbol, taken from a few carriers only,
// turned enough of them there to read the MER 1 dB low at C/N 3 dB.
TEST_P(RfAccuracy, CnrMerAndSnrOnAFlatChannel) {
    const double cn = GetParam();
    for (std::uint64_t seed = 1; seed <= 2; ++seed) {
        SCOPED_TRACE(seed);
        const Measured got = measure_at(cn, seed);
        std::printf("C/N %5.1f dB, seed %llu: CNR %6.2f  MER %6.2f  SNR %6.2f\n", cn,
                    static_cast<unsigned long long>(seed), got.cnr, got.mer, got.snr);
        EXPECT_NEAR(got.mer, cn, 0.5);
        if (cn >= 9.0) {
            EXPECT_NEAR(got.cnr, cn, 0.5);
            EXPECT_NEAR(got.snr, cn - 3.01, 0.5);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CarrierToNoise, RfAccuracy, ::testing::Values(3.0, 5.0, 7.0, 9.0, 12.0, 20.0, 30.0),
                         [](const auto& info) {
                             return "CN" + std::to_string(static_cast<int>(info.param));
                         });

struct EchoCase {
    const char* name;
    double gain_db;
    double delay_us;
};

class RfOnAStaticEcho : public ::testing::TestWithParam<EchoCase> {};

// An echo makes the carriers' levels ripple over the band, and each group of carriers that a
// frame is evaluated on sits elsewhere on the ripple: a window that held some groups more often
// than others read the MER and SNR by turns higher and lower, by up to 1.5 dB at 7.8 us.
TEST_P(RfOnAStaticEcho, ReadsTheSameSnapshotAfterSnapshot) {
    const EchoCase& c = GetParam();
    std::vector<cf32> response(K);
    const double echo = std::pow(10.0, c.gain_db / 20.0);
    for (std::size_t j = 0; j < K; ++j)
        response[j] =
            cf32(1.0f) + static_cast<float>(echo) * test::delay_turn(CARRIERS[j], c.delay_us / US_PER_SAMPLE);
    // A snapshot every 10 frames (a second), from the first full window on.
    constexpr int SNAPSHOTS = 6, EVERY = 10;
    RfMeasure m;
    std::vector<double> mer, snr;
    for (int f = 0; f < RfMeasure::WINDOW_FRAMES + SNAPSHOTS * EVERY; ++f) {
        const RfMeasurement s = m.update(flat_frame(20.0, 3000 + f, response));
        if (f >= RfMeasure::WINDOW_FRAMES && f % EVERY == 0) {
            mer.push_back(*s.mer);
            snr.push_back(*s.snr);
        }
    }
    const auto spread = [](const std::vector<double>& v) {
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        return *hi - *lo;
    };
    std::printf("%s: MER %.2f..%.2f, SNR %.2f..%.2f dB\n", c.name, *std::min_element(mer.begin(), mer.end()),
                *std::max_element(mer.begin(), mer.end()), *std::min_element(snr.begin(), snr.end()),
                *std::max_element(snr.begin(), snr.end()));
    EXPECT_LE(spread(mer), 0.1);
    EXPECT_LE(spread(snr), 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    Echoes, RfOnAStaticEcho,
    ::testing::Values(EchoCase{"Equal3us9", 0.0, 3.90625}, EchoCase{"Equal7us8", 0.0, 7.8125},
                      EchoCase{"Equal15us6", 0.0, 15.625}, EchoCase{"Minus3dB3us9", -3.0, 3.90625},
                      EchoCase{"Minus3dB7us8", -3.0, 7.8125}, EchoCase{"Minus3dB15us6", -3.0, 15.625}),
    [](const auto& info) { return std::string(info.param.name); });

struct SilenceCase {
    const char* name;
    int first_symbol, end_symbol;  // the symbols of zero samples; a silent phase reference too
    bool silent_null;
};

class RfThroughSilence : public ::testing::TestWithParam<SilenceCase> {};

// 50 to 300 ms of zero samples inside a lock leave frames of which some symbols are zero: one
// such frame read the SNR of 21 frames down to -5 dB. It is no measurement: every figure reads
// as from the other frames alone.
TEST_P(RfThroughSilence, APartlySilentFrameAddsNothing) {
    const SilenceCase& c = GetParam();
    constexpr int FRAMES = 15, SILENT_AT = 8;
    RfMeasure with, without;
    for (int f = 0; f < FRAMES; ++f) {
        FrameResult fr = flat_frame(20.0, 4000 + f);
        if (f != SILENT_AT) {
            without.update(fr);
            with.update(fr);
            continue;
        }
        std::fill(fr.carriers.begin() + c.first_symbol * K, fr.carriers.begin() + c.end_symbol * K, cf32{});
        if (c.silent_null) std::fill(fr.null_bins.begin(), fr.null_bins.end(), cf32{});
        with.update(fr);
    }
    const RfMeasurement a = with.snapshot(), b = without.snapshot();
    EXPECT_NEAR(*a.cnr, *b.cnr, 0.01);
    EXPECT_NEAR(*a.mer, *b.mer, 0.01);
    EXPECT_NEAR(*a.snr, *b.snr, 0.01);
    std::printf("%s: CNR %.2f MER %.2f SNR %.2f dB, without it %.2f %.2f %.2f\n", c.name, *a.cnr, *a.mer,
                *a.snr, *b.cnr, *b.mer, *b.snr);
}

INSTANTIATE_TEST_SUITE_P(Silences, RfThroughSilence,
                         ::testing::Values(SilenceCase{"EndsTheFrame", 36, L_SYMBOLS, false},
                                           SilenceCase{"BeginsTheFrame", 0, 40, true},
                                           SilenceCase{"InsideTheFrame", 20, 60, false},
                                           SilenceCase{"OneSymbol", 50, 51, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every symbol turned by a common phase of its own, as a residual carrier offset and phase noise
// turn them, at the level of a receiver's normalised samples, of 16-bit samples taken as they are,
// and far below: the common phase's fourth powers of the products span 2^(8 * 13) between the
// levels, and the figures read alike at all of them. The SNR, of the products with the common phase
// taken out, reads as on a flat channel; the MER counts the turn of the carriers from one symbol to
// the next that its channel estimate cannot follow.
TEST(RfAtAnyLevel, CommonPhaseTakenOutAtEveryLevel) {
    constexpr int FRAMES = 10;
    constexpr double TURN_PER_SYMBOL = 0.2;  // rad
    std::optional<RfMeasurement> unit;
    for (const float level : {1.0f, 1e4f, 1e-6f}) {
        SCOPED_TRACE(level);
        RfMeasure m;
        for (int f = 0; f < FRAMES; ++f) {
            FrameResult fr = flat_frame(20.0, 5000 + f);
            for (int l = 0; l < L_SYMBOLS; ++l) {
                const cf32 turn = std::polar(level, static_cast<float>(TURN_PER_SYMBOL * l * (1 + f % 3)));
                for (cf32& v : std::span(fr.carriers).subspan(static_cast<std::size_t>(l) * K, K)) v *= turn;
            }
            for (cf32& v : fr.null_bins) v *= level;
            m.update(fr);
        }
        const RfMeasurement s = m.snapshot();
        ASSERT_TRUE(s.mer && s.snr);
        EXPECT_NEAR(*s.snr, 17.0, 0.3);
        std::printf("level %g: MER %.2f SNR %.2f dB\n", level, *s.mer, *s.snr);
        if (!unit) {
            unit = s;
            continue;
        }
        EXPECT_NEAR(*s.mer, *unit->mer, 0.01);
        EXPECT_NEAR(*s.snr, *unit->snr, 0.01);
    }
}

}  // namespace
}  // namespace ombrix::dsp
