// The carrier's drift and wander on the carriers alone, as the demodulator measures them frame
// after frame: the rules that tell a drift from a step and from a moving receiver's scatter.
#include "ombrix/dsp/ofdm/ofdm_drift.h"

#include <gtest/gtest.h>

#include <vector>

#include "ombrix/base/numeric.h"
#include "ombrix/dsp/params.h"

namespace ombrix::dsp {
namespace {

// The drift's rules on the carriers alone, a frame apart, with the wander the demodulator would
// measure: a ramp that begins or ends is followed within three frames, a step or Doppler scatter
// is no drift, and a carrier that scatters like a moving receiver's teaches none. A course beyond a
// crystal's is no drift either: a carrier that keeps to it runs away, for the frame that measured
// it only, while a step does not.
TEST(OfdmCarrierDrift, FollowsACourseNotAStepNorTheScatter) {
    constexpr double FRAME_S = static_cast<double>(FRAME) / FS;
    struct Row {
        const char* what;
        double rate_from_10;   // Hz/s from frame 10 on
        double rate_until_10;  // Hz/s before frame 10
        double step_hz;        // once, at frame 10 (and half of it at frame 9 too)
        double scatter_hz;     // alternating about the course
        double expected;       // Hz/s, from frame 13 on
        double tolerance;
        bool runs_away;  // from frame 15 on
    };
    const Row rows[] = {
        {"steady", 0.0, 0.0, 0.0, 0.0, 0.0, 1e-9, false},
        {"a ramp that begins", 300.0, 0.0, 0.0, 0.0, 300.0, 1e-6, false},
        {"a fast ramp that begins", 600.0, 0.0, 0.0, 0.5, 600.0, 12.0, false},
        {"a ramp that ends", 0.0, 600.0, 0.0, 0.0, 0.0, 1e-6, false},
        {"a slow ramp that begins", 60.0, 0.0, 0.0, 0.0, 60.0, 1e-6, false},
        {"a step", 0.0, 0.0, 400.0, 0.0, 0.0, 1e-9, false},
        {"a step within a ramp", 200.0, 200.0, -1000.0, 0.0, 200.0, 1e-6, false},
        {"Doppler scatter", 0.0, 0.0, 0.0, 15.0, 0.0, 1e-9, false},
        {"a slow ramp within Doppler scatter, left to the tracking", 100.0, 100.0, 0.0, 15.0, 0.0, 1e-9,
         false},
        {"beyond a crystal", 1500.0, 0.0, 0.0, 0.0, 0.0, 1e-9, true},
        {"beyond a crystal the other way", -800.0, 0.0, 0.0, 0.0, 0.0, 1e-9, true},
        {"a step beyond a crystal's course", 0.0, 0.0, 3000.0, 0.0, 0.0, 1e-9, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        CarrierDrift drift;
        CarrierWander wander;
        double carrier = 100.0;
        for (int n = 0; n < 30; ++n) {
            carrier += (n < 10 ? r.rate_until_10 : r.rate_from_10) * FRAME_S;
            const double step = n >= 10 ? r.step_hz : (n == 9 ? r.step_hz / 2.0 : 0.0);
            const double measured = carrier + step + (n % 2 ? r.scatter_hz : -r.scatter_hz);
            drift.count_frame();
            wander.measured(measured);
            drift.learn(measured, wander.spread());
            if (n >= 13) {
                EXPECT_NEAR(drift.rate(), r.expected, r.tolerance) << n;
            }
            if (n >= 15) {
                EXPECT_EQ(drift.runs_away(), r.runs_away) << n;
            }
        }
        // A frame whose carrier was not measured says nothing of it.
        drift.count_frame();
        EXPECT_FALSE(drift.runs_away());
    }
}

// A step of a carrier that runs away moves it once: the frames whose latest moves hold the step's
// do not run away, though the median of their moves still lies beyond a crystal's course.
TEST(OfdmCarrierDrift, AStepWithinARunAwayCourseIsNoRunAway) {
    constexpr double FRAME_S = static_cast<double>(FRAME) / FS;
    constexpr int STEP_AT = 20;
    CarrierDrift drift;
    CarrierWander wander;
    for (int n = 0; n < 30; ++n) {
        const double measured = 1500.0 * FRAME_S * n + (n >= STEP_AT ? 1000.0 : 0.0);
        drift.count_frame();
        wander.measured(measured);
        drift.learn(measured, wander.spread());
        if (n >= static_cast<int>(CarrierDrift::MOVES)) {
            const bool step_among_moves = n >= STEP_AT && n < STEP_AT + static_cast<int>(CarrierDrift::MOVES);
            EXPECT_EQ(drift.runs_away(), !step_among_moves) << n;
        }
    }
}

// The carrier's wander is the channel's frame-to-frame scatter: a step or a steady drift, which
// the tracking takes up, leaves it where the scatter puts it, and a carrier that runs away is
// bounded.
TEST(OfdmCarrierWander, IsTheScatterNotTheCourse) {
    struct Row {
        const char* what;
        double step_hz;         // once, at frame 10
        double drift_hz;        // per frame
        double scatter_hz;      // alternating about the course
        double spread_at_most;  // after 20 frames
        double spread_at_least;
    };
    const Row rows[] = {
        {"still", 0.0, 0.0, 0.0, 0.0, 0.0},
        {"a step", 500.0, 0.0, 0.0, 0.0, 0.0},
        {"a steady drift", 0.0, 48.0, 0.0, 1e-9, 0.0},
        {"Doppler scatter", 0.0, 0.0, 5.0, 20.0, 20.0},
        {"scatter through a step", 500.0, 0.0, 2.0, 8.0, 8.0},
        {"a carrier that runs away", 0.0, 0.0, 400.0, CarrierWander::MAX_SPREAD_HZ,
         CarrierWander::MAX_SPREAD_HZ},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        CarrierWander wander;
        for (int n = 0; n < 20; ++n) {
            if (n < 2 + static_cast<int>(CarrierWander::LEAST)) {
                EXPECT_EQ(wander.spread(), 0.0) << n;
            }
            wander.measured(1000.0 + (n >= 10 ? r.step_hz : 0.0) + r.drift_hz * n +
                            (n % 2 ? r.scatter_hz : -r.scatter_hz));
        }
        EXPECT_LE(wander.spread(), r.spread_at_most + 1e-9);
        EXPECT_GE(wander.spread(), r.spread_at_least - 1e-9);
        wander.restart();
        EXPECT_EQ(wander.spread(), 0.0);
    }
}

TEST(OfdmCarrierDrift, MedianOfOddAndEvenCounts) {
    std::vector<double> odd = {5.0, -1.0, 3.0, 100.0, 2.0};
    EXPECT_EQ(median_in_place(odd), 3.0);
    std::vector<double> even = {4.0, -8.0, 1.0, 2.0};
    EXPECT_EQ(median_in_place(even), 1.5);
    std::vector<double> one = {7.0};
    EXPECT_EQ(median_in_place(one), 7.0);
}

}  // namespace
}  // namespace ombrix::dsp
