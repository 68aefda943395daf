#include "ombrix/base/numeric.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "ombrix/base/firdesign.h"

namespace ombrix::dsp {
namespace {

TEST(Numeric, FloorDivisionAndModuloFollowTheDivisorsSign) {
    struct Case {
        int a, b, q, r;
    };
    for (const Case c :
         {Case{7, 2, 3, 1}, {-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1}, {6, 3, 2, 0}, {-6, 3, -2, 0}}) {
        EXPECT_EQ(floor_div(c.a, c.b), c.q) << c.a << " / " << c.b;
        EXPECT_EQ(floor_mod(c.a, c.b), c.r) << c.a << " % " << c.b;
    }
    EXPECT_DOUBLE_EQ(floor_mod(-1.5, 4.0), 2.5);
    EXPECT_DOUBLE_EQ(floor_mod(1.5, -4.0), -2.5);
}

TEST(Numeric, RoundsHalvesToEven) {
    struct Case {
        double x, r;
    };
    for (const Case c :
         {Case{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2}, {2.4999, 2}, {2.5001, 3}})
        EXPECT_EQ(round_half_even(c.x), c.r) << c.x;
}

TEST(Numeric, BestByKeyKeepsTheFirst) {
    const std::vector<int> v{1, 5, 3, 5, 0, 0};
    EXPECT_EQ(argmax_first<int>(v), 1u);
    EXPECT_EQ(argmin_first<int>(v), 4u);
    EXPECT_EQ(argsort_stable<int>(v), (std::vector<std::size_t>{4, 5, 0, 2, 1, 3}));
}

TEST(Numeric, PercentilesInterpolateLinearly) {
    const std::vector<double> odd{5, 1, 3}, even{4, 1, 3, 2};
    EXPECT_DOUBLE_EQ(median<double>(odd), 3.0);
    EXPECT_DOUBLE_EQ(median<double>(even), 2.5);
    EXPECT_DOUBLE_EQ(percentile<double>(even, 10), 1.3);
    EXPECT_DOUBLE_EQ(percentile<double>(even, 95), 3.85);
}

// The median found by partial ordering of scratch values is the sorted copy's, exactly, for odd
// and even counts, ties and the receiver's carrier count: the middle value, or the mean of the two
// middle ones rounded once, which interpolating between them can miss by the last bit.
TEST(Numeric, MedianInPlaceMatchesTheSortedMedian) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> value(-5.0, 5.0);
    for (const std::size_t n : {1u, 2u, 3u, 4u, 7u, 10u, 1536u}) {
        for (const bool ties : {false, true}) {
            std::vector<double> v(n);
            for (double& x : v) x = ties ? std::round(value(rng)) : value(rng);
            std::vector<double> sorted = v;
            std::sort(sorted.begin(), sorted.end());
            const double expected = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
            std::vector<double> scratch = v;
            EXPECT_EQ(median_in_place(scratch), expected) << n << (ties ? " with ties" : "");
        }
    }
    std::vector<double> apart = {0.7, 0.1};
    EXPECT_EQ(median_in_place(apart), (0.1 + 0.7) / 2.0);
    EXPECT_NE(median_in_place(apart), 0.1 + (0.7 - 0.1) / 2.0);
    std::vector<double> none;
    EXPECT_THROW(median_in_place(none), std::invalid_argument);
}

// The median of every run of values read off one ascending order is median_in_place's of a copy of
// the run, to the bit, with and without ties; an empty run, one outside the values or an order that
// misses some of them is refused.
TEST(Numeric, MedianOfARunReadOffTheAscendingOrder) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> value(-5.0, 5.0);
    for (const bool ties : {false, true}) {
        std::vector<double> v(37);
        for (double& x : v) x = ties ? std::round(value(rng)) : value(rng);
        std::vector<std::size_t> ascending(v.size());
        std::iota(ascending.begin(), ascending.end(), std::size_t{0});
        std::sort(ascending.begin(), ascending.end(),
                  [&](std::size_t a, std::size_t b) { return v[a] < v[b]; });
        for (std::size_t from = 0; from < v.size(); ++from)
            for (std::size_t to = from + 1; to <= v.size(); ++to) {
                std::vector<double> run(v.begin() + static_cast<std::ptrdiff_t>(from),
                                        v.begin() + static_cast<std::ptrdiff_t>(to));
                ASSERT_EQ(median_of_run(v, ascending, from, to), median_in_place(run))
                    << from << ".." << to << (ties ? " with ties" : "");
            }
        EXPECT_THROW(median_of_run(v, ascending, 4, 4), std::invalid_argument);
        EXPECT_THROW(median_of_run(v, ascending, 0, v.size() + 1), std::invalid_argument);
        EXPECT_THROW(median_of_run(v, std::span(ascending).first(10), 0, v.size()), std::invalid_argument);
    }
}

// The textbook products are the complex operators' for finite values, bit for bit.
TEST(Numeric, ComplexProductsMatchTheOperators) {
    const std::vector<std::complex<float>> values = {
        {0.0f, 0.0f},   {1.0f, -1.0f},    {0.70710677f, 0.70710677f},
        {-3.5f, 2.25f}, {1e-20f, -7e18f}, {-0.3f, -1e-3f}};
    for (const auto a : values)
        for (const auto b : values) {
            EXPECT_EQ(mul(a, b), a * b);
            EXPECT_EQ(mul_conj(a, b), a * std::conj(b));
            const std::complex<double> ad(a), bd(b);
            EXPECT_EQ(mul(ad, bd), ad * bd);
            EXPECT_EQ(mul_conj(ad, bd), ad * std::conj(bd));
        }
    EXPECT_EQ(abs2(std::complex<float>(3.0f, -4.0f)), 25.0f);
    EXPECT_EQ(abs2(std::complex<double>(-0.5, 0.25)), 0.3125);
}

TEST(FirDesign, KaiserWindowAndLowpass) {
    EXPECT_NEAR(bessel_i0(0.0), 1.0, 1e-15);
    EXPECT_NEAR(bessel_i0(5.0), 27.239871823604442, 1e-10);
    const auto w = kaiser_window(81, 5.0);
    EXPECT_DOUBLE_EQ(w[40], 1.0);
    EXPECT_NEAR(w[0], 1.0 / bessel_i0(5.0), 1e-15);
    EXPECT_DOUBLE_EQ(w[10], w[70]);
    // The 4x interpolator's taps: zero at multiples of 4 from the centre, centre 0.25.
    const auto h = kaiser_lowpass(81, 0.25, 5.0);
    EXPECT_DOUBLE_EQ(h[40], 0.25);
    EXPECT_NEAR(h[44], 0.0, 1e-17);
    EXPECT_NEAR(h[36], 0.0, 1e-17);
}

struct RatioCase {
    long long num, den, max_den;
    Ratio expected;
};

TEST(Numeric, LimitDenominatorTakesTheClosestBound) {
    const RatioCase cases[] = {
        {2048000, 2500000, 4096, {512, 625}},
        {2048000, 3000000, 4096, {256, 375}},
        {2048000, 2048000, 4096, {1, 1}},
        {3141592653, 1000000000, 1000, {355, 113}},
        {2048000, 2400001, 4096, {64, 75}},
        {2048000, 1000003, 100, {170, 83}},
        {7, 10, 5, {2, 3}},
        {1, 3, 2, {1, 2}},  // 1/2 and 0/1 are equally far: the convergent 1/2 wins
        {0, 5, 10, {0, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(limit_denominator(c.num, c.den, c.max_den), c.expected) << c.num << "/" << c.den;
}

}  // namespace
}  // namespace ombrix::dsp
