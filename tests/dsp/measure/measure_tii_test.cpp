#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>

#include "dsp/measure_signal.h"
#include "ombrix/dsp/measure/measure.h"
#include "support/impairment.h"

namespace ombrix::dsp {
namespace {

using test::add_tii;
using test::synthetic_frame;

const float UNIT_CARRIER = static_cast<float>(T_U / std::sqrt(double(K)));

// Energies with a median of 1 and the given groups of SubId `sub` raised.
RfMeasure::TiiEnergies energies(int sub, std::initializer_list<std::pair<int, double>> groups) {
    RfMeasure::TiiEnergies e;
    e.fill(1.0);
    for (const auto& [b, v] : groups) e[static_cast<std::size_t>(sub * RfMeasure::TII_GROUPS + b)] = v;
    return e;
}

// With a median of 1 the noise's mean energy is 1 / ln 2; a group's power is the root of its
// energy less that mean.
const double NOISE = 1.0 / std::numbers::ln2;

double energy_of_power(double power) { return power * power + NOISE; }

TEST(TiiDecode, AGroupStandsOutOfTheNoiseAndReachesTheRangeOfTheStrongest) {
    const struct {
        const char* name;
        double strongest;  // the power of groups 0-2
        double weakest;    // the energy of group 3
        bool code;
    } cases[] = {
        {"below twelve times the noise", 100.0, 0.99 * 12.0 * NOISE, false},
        {"above twelve times the noise", 100.0, 1.01 * 12.0 * NOISE, true},
        {"below -20 dB of the strongest", 1000.0, energy_of_power(9.9), false},
        {"above -20 dB of the strongest", 1000.0, energy_of_power(10.1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double strong = energy_of_power(c.strongest);
        const auto codes =
            RfMeasure::decode_tii(energies(2, {{0, strong}, {1, strong}, {2, strong}, {3, c.weakest}}));
        ASSERT_EQ(codes.size(), c.code ? 1u : 0u);
        if (c.code) {
            EXPECT_EQ(codes[0].main, 69);  // groups 0..3: 0xF0
        }
    }
}

TEST(TiiDecode, FourGroupsOneCodeMoreAmbiguous) {
    EXPECT_TRUE(RfMeasure::decode_tii(energies(0, {{4, 100}, {5, 100}, {6, 100}})).empty());
    auto codes = RfMeasure::decode_tii(energies(0, {{4, 100}, {5, 100}, {6, 100}, {7, 100}}));
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0].main, 0);
    EXPECT_FALSE(codes[0].ambiguous);
    // The noise is taken out of the power.
    EXPECT_DOUBLE_EQ(codes[0].power, std::sqrt(100.0 - NOISE));
    // Five groups: the four strongest, the lower index winning the tie at the cut.
    codes = RfMeasure::decode_tii(energies(7, {{0, 200}, {2, 200}, {3, 50}, {5, 200}, {6, 50}, {7, 200}}));
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0].main, 46);  // groups 0, 2, 5, 7: 0xA5
    EXPECT_TRUE(codes[0].ambiguous);
    codes = RfMeasure::decode_tii(energies(7, {{1, 200}, {3, 50}, {5, 200}, {6, 50}, {7, 200}}));
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0].bits, (std::array<int, 4>{1, 3, 5, 7}));
}

TEST(TiiDecode, MainIdsOfTheGroupPatterns) {
    const std::pair<std::array<int, 4>, int> cases[] = {
        {{4, 5, 6, 7}, 0}, {{3, 5, 6, 7}, 1}, {{0, 2, 5, 7}, 46}, {{0, 1, 2, 3}, 69}};
    for (const auto& [bits, main] : cases) {
        auto e = energies(3, {});
        for (const int b : bits) e[static_cast<std::size_t>(3 * RfMeasure::TII_GROUPS + b)] = 100.0;
        const auto codes = RfMeasure::decode_tii(e);
        ASSERT_EQ(codes.size(), 1u);
        EXPECT_EQ(codes[0].main, main);
        EXPECT_EQ(codes[0].bits, bits);
    }
}

TEST(TiiList, EmptyBeforeTheFirstTiiFrame) {
    RfMeasure m;
    const TxList list{{{11, 1}, {Transmitter{.name = "A"}}}};
    EXPECT_TRUE(m.tii_list(&list).empty());
    m.update(synthetic_frame(UNIT_CARRIER, 1.0, 1));
    EXPECT_TRUE(m.tii_list(&list).empty());
}

// Twelve codes per null symbol leave most carrier groups empty, as the frame test needs; 140
// frames cover all 70 x 24 codes, each frame decoded from a fresh state.
TEST(TiiList, EveryCodeDecodesAsItself) {
    RfMeasure m;
    const FrameResult base = synthetic_frame(UNIT_CARRIER, 1.0, 1);
    for (int main = 0; main < 70; ++main)
        for (int first_sub = 0; first_sub < 24; first_sub += 12) {
            FrameResult fr = base;
            for (int sub = first_sub; sub < first_sub + 12; ++sub) add_tii(fr, (main + sub) % 70, sub, 8.0f);
            m.reset();
            m.update(fr);
            const auto list = m.tii_list();
            ASSERT_EQ(list.size(), 12u) << "main " << main << " sub " << first_sub;
            for (const TiiEntry& e : list) {
                ASSERT_EQ(e.main, (main + e.sub) % 70) << "sub " << e.sub;
                ASSERT_FALSE(e.ambiguous);
                ASSERT_GE(e.sub, first_sub);
                ASSERT_LT(e.sub, first_sub + 12);
            }
        }
}

// A transmitter path at a fractional delay, seen in both the impulse response and the TII
// carriers. The TII delay spectrum repeats every 42.7 samples with lobes of nearly equal height;
// only the lobe at the path's delay is right.
TEST(TiiList, FractionalDelaysLandOnTheTrueLobe) {
    for (int eighth = 0; eighth < 16; ++eighth) {
        const double delay = 10.0 + eighth / 8.0 + (eighth >= 8 ? 17.0 : 0.0);
        RfMeasure m;
        for (int i = 0; i < 6; ++i) {
            FrameResult fr = synthetic_frame(UNIT_CARRIER, 1.0, static_cast<unsigned>(100 * eighth + i));
            test::delay_carriers(fr, delay);
            add_tii(fr, 23, 7, 6.0f, delay);
            m.update(fr);
        }
        const auto list = m.tii_list();
        ASSERT_EQ(list.size(), 1u);
        // Relative to the strongest path, which is this transmitter itself.
        ASSERT_TRUE(list[0].delay_us);
        EXPECT_NEAR(*list[0].delay_us, 0.0, 0.15 * US_PER_SAMPLE) << "delay " << delay;
        EXPECT_EQ(list[0].peak, 0);
    }
}

TEST(TiiList, LevelsRanksNamesAndPeaks) {
    RfMeasure m;
    for (int i = 0; i < 4; ++i) {
        FrameResult fr = synthetic_frame(UNIT_CARRIER, 0.01, static_cast<unsigned>(i));
        add_tii(fr, 3, 9, 4.0f);
        add_tii(fr, 40, 2, static_cast<float>(4.0 * std::sqrt(10.0)));
        m.update(fr);
    }
    const TxList list{{{40, 2}, {Transmitter{.name = "Hill", .channel = "5C", .lat = 52.0, .lon = 5.0}}}};
    const auto entries = m.tii_list(&list, -20.0, "5c");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].no, 1);
    EXPECT_EQ(entries[0].main, 40);
    EXPECT_EQ(entries[0].name, "Hill");
    EXPECT_EQ(entries[0].lat, 52.0);
    EXPECT_EQ(entries[0].level_db, 0.0);
    EXPECT_EQ(entries[1].no, 2);
    EXPECT_EQ(entries[1].name, "");
    EXPECT_FALSE(entries[1].lat);
    EXPECT_NEAR(entries[1].level_db, -10.0, 0.3);
    for (const TiiEntry& e : entries) {
        ASSERT_TRUE(e.delay_us && e.km && e.peak && e.peak_delay_us);
        EXPECT_NEAR(*e.delay_us, 0.0, 0.1);
        EXPECT_DOUBLE_EQ(*e.peak_delay_us, m.cir_peaks()[static_cast<std::size_t>(*e.peak)].delay_us);
    }
}

TEST(TiiList, PeakMatchedOnlyWithinThreeMicroseconds) {
    // The impulse response has its one path at lag 0; the TII path lies 2.9 or 3.1 us later.
    for (const auto& [delay_us, matched] : {std::pair{2.9, true}, {3.1, false}}) {
        RfMeasure m;
        FrameResult fr = synthetic_frame(UNIT_CARRIER, 0.01, 4);
        add_tii(fr, 12, 4, 6.0f, delay_us / US_PER_SAMPLE);
        m.update(fr);
        const TiiEntry e = m.tii_list()[0];
        EXPECT_NEAR(*e.delay_us, delay_us, 0.05);
        EXPECT_EQ(e.peak.has_value(), matched) << delay_us;
        EXPECT_EQ(e.peak_delay_us.has_value(), matched) << delay_us;
    }
}

TEST(TiiList, DelayIsCachedUntilANewTiiFrameAndASecond) {
    double now = 100.0;
    RfMeasure m([&] { return now; });
    const auto frame_at = [](double tii_delay, unsigned seed) {
        FrameResult fr = synthetic_frame(UNIT_CARRIER, 1.0, seed);
        add_tii(fr, 12, 4, 6.0f, tii_delay);
        return fr;
    };
    m.update(frame_at(0.0, 1));
    const double first = *m.tii_list()[0].delay_us;
    // The history now says 30 samples on average; the cache holds the old delay for a second.
    for (unsigned i = 0; i < 4; ++i) m.update(frame_at(30.0, 2 + i));
    now += 0.5;
    EXPECT_EQ(*m.tii_list()[0].delay_us, first);
    now += 0.7;
    EXPECT_NE(*m.tii_list()[0].delay_us, first);
    const double second = *m.tii_list()[0].delay_us;
    now += 5.0;  // no new TII frame since: still cached
    EXPECT_EQ(*m.tii_list()[0].delay_us, second);
}

// Frames whose null symbol holds no TII (a weak signal, a transmitter out of reach) leave the last
// energies alone; TII_HOLD_S without a TII frame, the transmitters leave the list, and a code
// found again afterwards is of its new frames alone.
TEST(TiiList, TransmittersLeaveTheListAfterTheHoldWithoutTii) {
    double now = 0.0;
    RfMeasure m([&] { return now; });
    const auto frame_with = [](float amplitude, unsigned seed) {
        FrameResult fr = synthetic_frame(UNIT_CARRIER, 1.0, seed);
        if (amplitude > 0.0f) add_tii(fr, 12, 4, amplitude);
        return fr;
    };
    m.update(frame_with(6.0f, 1));
    ASSERT_EQ(m.tii_list().size(), 1u);
    const double strong = m.tii_list()[0].power;
    struct Step {
        double after_s;
        bool listed;
    };
    // Ten seconds: a transmitter lost for longer is no longer where it was.
    const Step steps[] = {{5.0, true}, {9.9, true}, {10.1, false}};
    unsigned seed = 2;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.after_s);
        while (now < step.after_s) {
            now += 0.096;
            m.update(frame_with(0.0f, seed++));
        }
        now = step.after_s;
        EXPECT_EQ(m.tii_list().size(), step.listed ? 1u : 0u);
    }
    m.update(frame_with(4.0f, seed++));
    const auto again = m.tii_list();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].main, 12);
    EXPECT_EQ(again[0].sub, 4);
    EXPECT_LT(again[0].power, 0.6 * strong);  // not averaged with the stronger frames of before
    EXPECT_EQ(m.tii_history(), 1u);
}

TEST(TiiList, EarlyPathsDownToAGuardInterval) {
    // No impulse response path helps here: the carriers sit at lag 0.
    for (const auto& [lag, seen] : {std::pair{-500.0, true}, {-520.0, false}, {1100.0, false}}) {
        RfMeasure m;
        FrameResult fr = synthetic_frame(UNIT_CARRIER, 1.0, 3);
        add_tii(fr, 12, 4, 6.0f, lag);
        m.update(fr);
        const double delay = *m.tii_list()[0].delay_us / US_PER_SAMPLE;
        if (seen)
            EXPECT_NEAR(delay, lag, 0.5);
        else
            EXPECT_GT(std::abs(delay - lag), 5.0) << lag;
    }
}

// ---- two transmitters through the transmitter model and the demodulator -------------------------

struct SfnCase {
    const char* name;
    double delay_samples;
};

class TwoTransmitterTii : public ::testing::TestWithParam<SfnCase> {};

TEST_P(TwoTransmitterTii, CodesDelayLevelAndTiming) {
    constexpr double GAIN_DB = -7.0;
    const auto& sig = test::two_transmitters();
    std::vector<cf32> x = sig.a;
    test::add_path(x, sig.b, GetParam().delay_samples, GAIN_DB, 0.7);
    test::Impairment noise({.cn_db = 25.0, .seed = 21});
    const auto frames = test::demodulate(noise.process(x));
    ASSERT_GE(frames.size(), 9u);
    RfMeasure m;
    for (const FrameResult& f : frames) m.update(f);

    // Receiver at 52 N 5 E; transmitter 1 10 km north of it, transmitter 2 as much farther as
    // its signal is late, so that the network's timing error is 0.
    const double want_us = GetParam().delay_samples * US_PER_SAMPLE;
    const double km_per_degree = 12742.0 / 2.0 * std::numbers::pi / 180.0;
    const double lat1 = 52.0 + 10.0 / km_per_degree;
    const double lat2 = 52.0 + (10.0 + want_us * C_KM_PER_US) / km_per_degree;
    char csv[200];
    std::snprintf(csv, sizeof csv,
                  "MainId;SubId;name;channel;lat;lon\n11;1;One;;%.9f;5\n11;5;Two;;%.9f;5,0\n", lat1, lat2);
    const TxList list = parse_tii_csv(csv);
    auto entries = m.tii_list(&list);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].main, 11);
    EXPECT_EQ(entries[0].sub, 1);
    EXPECT_EQ(entries[0].name, "One");
    EXPECT_EQ(entries[1].main, 11);
    EXPECT_EQ(entries[1].sub, 5);
    ASSERT_TRUE(entries[0].delay_us && entries[1].delay_us);
    const double relative = *entries[1].delay_us - *entries[0].delay_us;
    sfn_timing(entries, Position{52.0, 5.0});
    std::printf(
        "TII %s: relative delay %.4f us (want %.4f), level %.3f dB (want %.1f), timing error %.4f us\n",
        GetParam().name, relative, want_us, entries[1].level_db, GAIN_DB, *entries[1].timing_err_us);
    EXPECT_NEAR(relative, want_us, 0.5);
    // Refined on the codes' own lobes, not left at the impulse response's peaks, whose window is
    // wider: a timing error of a few hundredths of a microsecond is a network's to read.
    EXPECT_NEAR(relative, want_us, 0.01);
    EXPECT_NEAR(entries[1].level_db, GAIN_DB, 1.5);
    EXPECT_NEAR(*entries[1].expected_us, want_us, 1e-6);
    EXPECT_NEAR(*entries[1].timing_err_us, 0.0, 0.5);
    EXPECT_EQ(*entries[0].timing_err_us, 0.0);
    // Each transmitter explains its own echo peak.
    ASSERT_TRUE(entries[0].peak && entries[1].peak);
    EXPECT_NE(*entries[0].peak, *entries[1].peak);
}

// A second transmitter 15 dB down, its paths 78 and 119 samples late (an echo 20 us after its first
// path, which its comb puts 1.7 samples before it): its paths are candidates of the fit however far
// below the first transmitter's they lie, so its first path is found.
TEST(TwoTransmitterTiiPaths, AWeakTransmittersFirstPathThoughItsEchoAliasesBesideIt) {
    const auto& sig = test::two_transmitters();
    int right = 0, listed = 0;
    for (const double echo_phase : {0.0, 1.0, 2.0, 3.0, 4.0, 5.0}) {
        std::vector<cf32> x = sig.a;
        test::add_path(x, sig.b, 78.0, -15.0, 0.7);
        test::add_path(x, sig.b, 119.0, -15.0, echo_phase);
        test::Impairment noise({.cn_db = 30.0, .seed = 22});
        RfMeasure m;
        for (const FrameResult& f : test::demodulate(noise.process(x))) m.update(f);
        const auto entries = m.tii_list();
        if (entries.size() != 2 || !entries[0].delay_us || !entries[1].delay_us) continue;
        ++listed;
        right += std::abs(*entries[1].delay_us - *entries[0].delay_us - 78.0 * US_PER_SAMPLE) < 0.5;
    }
    EXPECT_EQ(listed, 6);
    EXPECT_EQ(right, listed);
}

const SfnCase SFN_CASES[] = {
    {"Whole78Samples", 78.0},
    // Off the quarter-sample grid of the delay transform, where its lobes are ambiguous.
    {"Fractional37Point4Samples", 37.4},
};

INSTANTIATE_TEST_SUITE_P(Sfn, TwoTransmitterTii, ::testing::ValuesIn(SFN_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrix::dsp
