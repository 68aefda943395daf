#include "ombrix/base/power.h"

#include <gtest/gtest.h>

#include <vector>

namespace ombrix::dsp {
namespace {

// Runs shorter than, equal to and longer than the lanes, with a remainder: every sample counts once.
TEST(MeanPower, EverySampleCountsOnceWhateverTheLength) {
    EXPECT_EQ(mean_power({}), 0.0);
    for (const std::size_t n : {1u, 7u, 8u, 13u, 1000003u}) {
        std::vector<cf32> x(n);
        double expected = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = cf32(static_cast<float>(i % 5), -static_cast<float>(i % 3));
            expected += static_cast<double>((i % 5) * (i % 5) + (i % 3) * (i % 3));
        }
        EXPECT_DOUBLE_EQ(mean_power(x), expected / static_cast<double>(n)) << n;
    }
}

}  // namespace
}  // namespace ombrix::dsp
