#include "ombrix/base/power.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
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

// Whichever path the processor takes, the sum is the plain one's to the last bit: sample n of the
// run adds its |x|^2, rounded once in float, to lane n % 8 in order, and the lanes add up in order.
// Values that round differently in any other order, at every start within a vector and lengths
// around the lanes.
TEST(MeanPower, EqualsThePlainLaneSumsBitForBit) {
    std::mt19937 gen(7);
    std::normal_distribution<float> value(0.0f, 0.3f);
    std::vector<cf32> x(4099);
    // Sizes spread over many octaves, so that the lanes' sums differ widely and any other pairing
    // of lanes in the final sum rounds differently.
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = cf32(value(gen), value(gen)) * std::ldexp(1.0f, static_cast<int>(i * 7 % 23) - 11);
    for (const std::size_t start : {0u, 1u, 3u, 6u}) {
        for (const std::size_t n : {1u, 8u, 15u, 16u, 17u, 1024u, 4093u}) {
            std::array<double, 8> lane{};
            for (std::size_t i = 0; i < n; ++i) {
                const float re = x[start + i].real(), im = x[start + i].imag();
                const float norm = re * re + im * im;
                lane[i % 8] += norm;
            }
            double sum = 0.0;
            for (const double s : lane) sum += s;
            EXPECT_EQ(mean_power(std::span(x).subspan(start, n)), sum / static_cast<double>(n))
                << "start " << start << ", " << n << " samples";
        }
    }
}

// Runs handed over one after the other give mean_power of them joined to the last bit: the lanes
// go on across the runs, from whole vectors or from within one, on either path.
TEST(PowerSum, RunsOneAfterTheOtherSumAsTheRunJoined) {
    std::mt19937 gen(11);
    std::normal_distribution<float> value(0.0f, 0.3f);
    std::vector<cf32> x(3001);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = cf32(value(gen), value(gen)) * std::ldexp(1.0f, static_cast<int>(i * 5 % 19) - 9);
    const std::vector<std::vector<std::size_t>> splits = {{},            // one run
                                                          {0, 0},        // empty runs first
                                                          {8},           // whole vectors
                                                          {1024, 2048},  // whole vectors, long
                                                          {3},  // the second run starts within the lanes
                                                          {5, 6, 7},      // runs shorter than the lanes
                                                          {13, 1000},     // within, then whole
                                                          {2999, 3000}};  // the last samples alone
    for (const auto& cuts : splits) {
        PowerSum sum;
        std::size_t from = 0;
        for (const std::size_t to : cuts) {
            sum.add(std::span(x).subspan(from, to - from));
            from = to;
        }
        sum.add(std::span(x).subspan(from));
        EXPECT_EQ(sum.mean(), mean_power(x)) << "cut into " << cuts.size() + 1 << " runs";
    }
    EXPECT_EQ(PowerSum().mean(), 0.0);
}

}  // namespace
}  // namespace ombrix::dsp
