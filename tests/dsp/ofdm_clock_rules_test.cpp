// The rules of the clock estimate on phase reference symbols made here: what a channel that
// changed between two frames does to the drift from one to the other.
#include <gtest/gtest.h>

#include <complex>
#include <numbers>
#include <optional>
#include <vector>

#include "ombrix/dsp/ofdm.h"
#include "ombrix/dsp/tables.h"

namespace ombrix::dsp {
namespace {

// The phase reference carriers of a frame through two paths, the second `delay` samples after the
// first with `ratio` of its amplitude and turned by `turn` radians, the signal `slide` samples
// later in the window.
std::vector<cf32> through_two_paths(double delay, double ratio, double turn, double slide) {
    std::vector<cf32> carriers(K);
    for (std::size_t p = 0; p < K; ++p) {
        const double k = CARRIERS[p];
        const std::complex<double> late = std::polar(ratio, turn - 2.0 * std::numbers::pi * k * delay / T_U);
        const std::complex<double> moved = std::polar(1.0, -2.0 * std::numbers::pi * k * slide / T_U);
        carriers[p] = cf32((1.0 + late) * std::polar(1.0, prs_phase(CARRIERS[p])) * moved);
    }
    return carriers;
}

// Between two frames a moving receiver's second path turns against the first: the products'
// slope across the carriers then carries the paths' change too, by up to a tenth of a ppm of a
// frame where the paths are 20 µs apart. The estimate is refused there rather than believed
// biased; where the paths stayed, or one is weak, it is right.
TEST(OfdmClockRules, AChannelThatChangedGivesNoBiasedDrift) {
    constexpr double SLIDE = 0.3;  // samples from one frame to the next
    // Off by this much, a frame's estimate would be 0.05 ppm off, more than the scatter of the
    // estimates through a channel that stayed.
    constexpr double MOST_ERROR = 0.01;
    int believed = 0, refused = 0;
    for (const double delay : {8.0, 20.0, 41.0, 100.0})
        for (const double ratio : {0.3, 0.7, 0.9})
            for (double turn = 0.0; turn < 3.2; turn += 0.2) {
                const std::optional<double> drift = OfdmDemod::frame_drift(
                    through_two_paths(delay, ratio, 0.0, 0.0), through_two_paths(delay, ratio, turn, SLIDE));
                (drift ? believed : refused) += 1;
                if (drift) {
                    EXPECT_NEAR(*drift, SLIDE, MOST_ERROR) << delay << " " << ratio << " " << turn;
                }
                if (turn == 0.0) {
                    EXPECT_TRUE(drift) << delay << " " << ratio;
                }
            }
    EXPECT_GT(believed, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace ombrix::dsp
