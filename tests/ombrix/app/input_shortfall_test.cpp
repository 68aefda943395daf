#include "ombrix/app/input_shortfall.h"

#include <gtest/gtest.h>

#include <utility>

namespace ombrix {
namespace {

// A source that streams `on_s` seconds in blocks of 50 ms and then stalls for `stall_s`, again
// and again for a minute, observed as the worker does: every 0.2 s while blocks come, and after a
// stall once the first block is there.
double missing(double on_s, double stall_s, double start_burst_s = 0.0) {
    constexpr double BLOCK_S = 0.05;
    InputShortfall shortfall;
    double signal_s = 0.0;
    double last_observed = -1.0;
    for (double cycle = 0.0; cycle < 60.0; cycle += on_s + stall_s) {
        for (double t = cycle; t < cycle + on_s - 1e-9 && t < 60.0; t += BLOCK_S) {
            signal_s += BLOCK_S;
            // What the source buffered while it was set up comes after the first reading.
            if (t >= 0.2 && start_burst_s > 0.0) signal_s += std::exchange(start_burst_s, 0.0);
            if (t - last_observed >= 0.2 - 1e-9) {
                shortfall.observe(t, signal_s);
                last_observed = t;
            }
        }
    }
    return shortfall.missing_s();
}

TEST(InputShortfall, CountsTheTimeWhoseSamplesNeverCame) {
    const struct {
        const char* what;
        double on_s, stall_s, start_burst_s;
        double missing_s, tolerance_s;
    } cases[] = {
        {"a steady stream", 60.0, 0.0, 0.0, 0.0, 0.0},
        {"a second buffered at the start", 60.0, 0.0, 1.0, 0.0, 0.0},
        {"one stall of a frame", 30.0, 0.1, 0.0, 0.0, 0.0},
        // Every stall that a block followed counts whole.
        {"0.3 s every second", 0.7, 0.3, 0.0, 59 * 0.3, 0.05},
        {"0.9 s every 3 s", 2.1, 0.9, 0.0, 19 * 0.9, 0.05},
        {"0.95 s after every 0.25 s", 0.25, 0.95, 0.0, 49 * 0.95, 0.05},
        // Stalls within the slack add up until they pass it.
        {"0.2 s every 2 s", 1.8, 0.2, 0.0, 29 * 0.2, 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(missing(c.on_s, c.stall_s, c.start_burst_s), c.missing_s, c.tolerance_s);
    }
}

// The pause of a retune is no stall: the stream begins again with the next reading.
TEST(InputShortfall, ARetuneBeginsTheStreamAgain) {
    InputShortfall shortfall;
    shortfall.observe(0.0, 0.0);
    shortfall.observe(1.0, 1.0);
    shortfall.restart();
    shortfall.observe(3.0, 1.0);
    shortfall.observe(4.0, 2.0);
    EXPECT_EQ(shortfall.missing_s(), 0.0);
    shortfall.observe(5.0, 2.0);
    EXPECT_DOUBLE_EQ(shortfall.missing_s(), 1.0);
}

}  // namespace
}  // namespace ombrix
