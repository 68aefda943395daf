#include "ombrix/app/input_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ombrix {
namespace {

constexpr double FS = 2'048'000.0;

// A source that delivers a half frame (49152 samples) at a time, at `speed` times real time,
// observed every 0.2 s for `seconds`.
std::optional<double> measured(double speed, double seconds, double start_burst_s = 0.0) {
    InputRate rate;
    constexpr double BLOCK = 49152.0;
    double delivered = start_burst_s * FS;
    for (double t = 0.0; t <= seconds; t += 0.2) {
        // Whole blocks only: a reading is off by up to a block, as a real one is.
        const double due = start_burst_s * FS + speed * FS * t;
        while (delivered + BLOCK <= due) delivered += BLOCK;
        rate.observe(t, static_cast<std::uint64_t>(delivered));
    }
    return rate.rate();
}

TEST(InputRate, MeasuredOverAWindowAfterTheStart) {
    const struct {
        const char* name;
        double speed, seconds, start_burst_s;
        std::optional<double> rate;  // none: not measured yet
        bool shown;
    } cases[] = {
        {"before a window is complete", 1.0, 34.0, 0.0, std::nullopt, false},
        {"real time", 1.0, 40.0, 0.0, FS, false},
        {"99 % of real time", 0.99, 40.0, 0.0, 0.99 * FS, true},
        {"0.4 % fast", 1.004, 40.0, 0.0, 1.004 * FS, false},
        {"0.6 % fast", 1.006, 40.0, 0.0, 1.006 * FS, true},
        // A second of buffered samples handed over at the start is not taken for speed.
        {"a burst at the start", 1.0, 40.0, 1.0, FS, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<double> got = measured(c.speed, c.seconds, c.start_burst_s);
        ASSERT_EQ(got.has_value(), c.rate.has_value());
        // Within a block over the window of 30 s.
        if (got) EXPECT_NEAR(*got, *c.rate, 49152.0 / InputRate::WINDOW_S);
        EXPECT_EQ(rate_worth_showing(got, FS), c.shown);
    }
}

TEST(InputRate, ARestartForgetsTheRate) {
    InputRate rate;
    rate.observe(0.0, 0);
    rate.observe(5.0, 10'240'000);
    rate.observe(35.0, 71'680'000);
    ASSERT_TRUE(rate.rate());
    EXPECT_DOUBLE_EQ(*rate.rate(), FS);
    rate.restart();
    EXPECT_FALSE(rate.rate());
    // A count that goes back (another source) starts the window again rather than wrapping.
    rate.observe(40.0, 100);
    rate.observe(46.0, 50);
    rate.observe(80.0, 50 + static_cast<std::uint64_t>(34.0 * FS));
    ASSERT_TRUE(rate.rate());
    EXPECT_NEAR(*rate.rate(), FS, 1.0);
    EXPECT_FALSE(rate_worth_showing(std::nullopt, FS));
}

}  // namespace
}  // namespace ombrix
