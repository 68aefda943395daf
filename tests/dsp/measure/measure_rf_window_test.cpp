// The CNR, MER and SNR follow what the signal does now: after a step of the C/N, up or down, they
// reach their new reading within the window; a reading no frame fed is marked held; and the SNR of
// a moving receiver counts what changes from one symbol to the next, not over the whole frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <random>

#include "dsp/measure_signal.h"
#include "ombrix/dsp/measure/measure.h"
#include "support/impairment.h"

namespace ombrix::dsp {
namespace {

using test::flat_frame;

// A reading follows a step within this many frames: 3 s.
constexpr int FOLLOW_FRAMES = 31;

struct Figures {
    double cnr, mer, snr;
};

Figures figures(const RfMeasurement& m) { return {*m.cnr, *m.mer, *m.snr}; }

struct StepCase {
    const char* name;
    std::optional<double> before_db, after_db;
};

class RfAfterAStep : public ::testing::TestWithParam<StepCase> {};

// An average of ratios fails each of these: a large ratio outweighs the frames after a step down
// for many seconds, and even a step up takes the average's time constant.
TEST_P(RfAfterAStep, EveryFigureIsWithinOneDecibelOfItsNewReadingWithinThreeSeconds) {
    const StepCase& c = GetParam();
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        RfMeasure steady;
        for (int f = 0; f < 2 * RfMeasure::WINDOW_FRAMES; ++f)
            steady.update(flat_frame(c.after_db, 500 * seed + f));
        const Figures truth = figures(steady.snapshot());

        RfMeasure m;
        for (int f = 0; f < 2 * RfMeasure::WINDOW_FRAMES; ++f)
            m.update(flat_frame(c.before_db, 900 * seed + f));
        int last_off = 0;
        for (int f = 1; f <= FOLLOW_FRAMES + 10; ++f) {
            const Figures now = figures(m.update(flat_frame(c.after_db, 1300 * seed + f)));
            if (std::abs(now.cnr - truth.cnr) > 1.0 || std::abs(now.mer - truth.mer) > 1.0 ||
                std::abs(now.snr - truth.snr) > 1.0)
                last_off = f;
        }
        EXPECT_LT(last_off, FOLLOW_FRAMES)
            << "off by more than 1 dB " << last_off << " frames after the step";
        std::printf("%s, seed %u: CNR %.2f MER %.2f SNR %.2f dB, within 1 dB after %d frames\n", c.name, seed,
                    truth.cnr, truth.mer, truth.snr, last_off + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, RfAfterAStep,
                         ::testing::Values(StepCase{"Down30To9", 30.0, 9.0}, StepCase{"Up9To30", 9.0, 30.0},
                                           StepCase{"DigitalSilenceTo9", std::nullopt, 9.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A null symbol of digital silence measures no noise, so its frame adds nothing to the CNR: a
// recording whose null symbols are exactly zero but where they carry TII read its CNR 0.4 dB apart
// by turns, as the window held 10 or 11 frames with noise of 21. Nor is the first such frame of a
// lock a reading of the ceiling: only a window of them is.
TEST(RfWindow, NullSymbolsOfDigitalSilenceMeasureNoNoise) {
    RfMeasure m;
    for (unsigned f = 0; f < RfMeasure::CEILING_FRAMES; ++f) {
        const RfMeasurement s = m.update(flat_frame(std::nullopt, f));
        EXPECT_EQ(s.cnr, f + 1 < RfMeasure::CEILING_FRAMES ? std::nullopt : std::optional(CNR_CEILING_DB))
            << f;
    }
    for (unsigned f = 0; f < 10; ++f) m.update(flat_frame(20.0, 100 + f));
    EXPECT_NEAR(*m.snapshot().cnr, 20.0, 0.3);

    RfMeasure alternating;
    EXPECT_FALSE(alternating.update(flat_frame(std::nullopt, 200)).cnr) << "the first frame of a lock";
    for (unsigned f = 1; f < 3 * RfMeasure::WINDOW_FRAMES; ++f) {
        const RfMeasurement s =
            alternating.update(flat_frame(f % 2 ? std::optional(38.0) : std::nullopt, 200 + f));
        ASSERT_TRUE(s.cnr) << f;
        EXPECT_NEAR(*s.cnr, 38.0, 0.3) << f;
    }
}

// The window is 2 s of frames: 21. A frame at C/N 10 dB among frames at 40 dB weighs on every
// figure until 21 frames have followed it, and not after.
TEST(RfWindow, HoldsTheLastTwentyOneFrames) {
    constexpr int WINDOW = 21;
    RfMeasure m;
    m.update(flat_frame(10.0, 1));
    for (int f = 1; f < WINDOW; ++f) m.update(flat_frame(40.0, 1 + f));
    const RfMeasurement inside = m.snapshot();
    EXPECT_LT(*inside.cnr, 30.0);
    EXPECT_LT(*inside.mer, 30.0);
    EXPECT_LT(*inside.snr, 30.0);
    const RfMeasurement after = m.update(flat_frame(40.0, 1 + WINDOW));
    EXPECT_GT(*after.cnr, 39.0);
    EXPECT_GT(*after.mer, 39.0);
    EXPECT_GT(*after.snr, 36.0);
}

// While no frame is measurable (a carrier being acquired) the MER and SNR keep their last reading,
// marked held; the CNR, measured on every frame, is not.
TEST(RfWindow, FiguresNoFrameFedAreHeld) {
    double now = 0.0;
    RfMeasure m([&] { return now; });
    EXPECT_TRUE(m.held_after(1.0).cnr && m.held_after(1.0).mer && m.held_after(1.0).snr);
    for (unsigned f = 0; f < 10; ++f, now += 0.096) m.update(flat_frame(20.0, f));
    EXPECT_FALSE(m.held_after(1.0).cnr || m.held_after(1.0).mer || m.held_after(1.0).snr);
    const RfMeasurement last = m.snapshot();
    for (unsigned f = 0; f < 30; ++f, now += 0.096) {
        FrameResult acquiring = flat_frame(10.0, 100 + f);
        acquiring.settled = false;
        const RfMeasurement s = m.update(acquiring);
        const RfHeld held = m.held_after(1.0);
        EXPECT_FALSE(held.cnr) << f;
        EXPECT_EQ(held.mer, now > 1.0 - 0.096 + 0.96) << f;
        EXPECT_EQ(held.snr, held.mer) << f;
        EXPECT_EQ(s.mer, last.mer);
        EXPECT_EQ(s.snr, last.snr);
    }
}

struct MovingCase {
    const char* name;
    double km_per_h;
    double snr_min_db;
};

class SnrOnTheMove : public ::testing::TestWithParam<MovingCase> {};

// COST 207 typical urban at C/N 40 dB: between two symbols, 1.246 ms apart, the Doppler alone
// leaves some 24 dB at 50 km/h and 17 dB at 120 km/h; normalised over the whole frame, the change
// of each carrier's amplitude counted as error and gave 9, 3 and 2 dB.
TEST_P(SnrOnTheMove, CountsTheChangeFromSymbolToSymbol) {
    const MovingCase& c = GetParam();
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        test::Impairment channel({.cn_db = 40.0,
                                  .fading = test::cost207_typical_urban(test::doppler_hz(c.km_per_h, 225e6)),
                                  .seed = seed});
        RfMeasure m;
        for (const FrameResult& fr : test::demodulate(channel.process(test::two_transmitters().a)))
            m.update(fr);
        const RfMeasurement s = m.snapshot();
        ASSERT_TRUE(s.snr);
        EXPECT_GT(*s.snr, c.snr_min_db);
        std::printf("%s, seed %llu: SNR %.1f dB, MER %.1f dB\n", c.name,
                    static_cast<unsigned long long>(seed), *s.snr, *s.mer);
    }
}

INSTANTIATE_TEST_SUITE_P(TypicalUrban, SnrOnTheMove,
                         ::testing::Values(MovingCase{"At10kmh", 10.0, 18.0},
                                           MovingCase{"At50kmh", 50.0, 10.0},
                                           MovingCase{"At120kmh", 120.0, 5.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrix::dsp
