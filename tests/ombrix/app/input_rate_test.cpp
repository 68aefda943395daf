#include "ombrix/app/input_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ombrix {
namespace {

constexpr double FS = 2'048'000.0;

constexpr double FRAME = 196'608.0;

// A source that delivers a half frame (49152 samples) at a time, at `speed` times real time,
// observed every 0.2 s for `seconds`; at every `late_every`-th look (none at 0) it is two frames
// behind. Each reading that differs from the one before.
std::vector<double> readings(double speed, double seconds, double start_burst_s = 0.0, int late_every = 0) {
    InputRate rate;
    constexpr double BLOCK = 49152.0;
    double delivered = start_burst_s * FS;
    std::vector<double> out;
    for (int look = 0; look * 0.2 <= seconds; ++look) {
        const double t = look * 0.2;
        // Whole blocks only: a reading is off by up to a block, as a real one is.
        const double due = start_burst_s * FS + speed * FS * t;
        while (delivered + BLOCK <= due) delivered += BLOCK;
        const bool late = late_every > 0 && look % late_every == 0;
        rate.observe(t, static_cast<std::uint64_t>(delivered - (late ? 2.0 * FRAME : 0.0)));
        if (rate.rate() && (out.empty() || *rate.rate() != out.back())) out.push_back(*rate.rate());
    }
    return out;
}

std::optional<double> measured(double speed, double seconds, double start_burst_s = 0.0) {
    const std::vector<double> all = readings(speed, seconds, start_burst_s);
    return all.empty() ? std::nullopt : std::optional(all.back());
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
        if (got) {
            EXPECT_NEAR(*got, *c.rate, 49152.0 / InputRate::WINDOW_S);
        }
        EXPECT_EQ(rate_worth_showing(got, FS), c.shown);
    }
}

// Two frames late at a window's end read 0.64 % slow between the ends alone, and as much fast
// in the next window: the fit over every look keeps the reading near the true rate.
TEST(InputRate, FramesLateAtAWindowsEndMoveNoReading) {
    const struct {
        const char* name;
        int late_every;
    } cases[] = {
        {"late at every 7th look", 7}, {"late at every 11th look", 11}, {"late at every 3rd look", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> got = readings(1.0, 400.0, 0.0, c.late_every);
        ASSERT_FALSE(got.empty());
        for (const double r : got) {
            EXPECT_NEAR(r / FS - 1.0, 0.0, 0.0005);
            EXPECT_FALSE(rate_worth_showing(r, FS));
        }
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
