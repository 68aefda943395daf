/*
 * Pins down the conventions of the numeric helpers where implementations tend to differ: the sign
 * of remainders, ties in rounding and searching, interpolation between ranks, and the best
 * fraction under a denominator limit. The filter design functions are checked against known values
 * and the symmetry of the window. Each test calls pure functions on small inputs, so no state or
 * order links them.
 */
#include "ombrix/dsp/base/numeric.h"

#include <gtest/gtest.h>

#include <vector>

#include "ombrix/dsp/base/firdesign.h"

namespace ombrix::dsp {
namespace {

TEST(Numeric, FloorDivisionAndModuloFollowTheDivisorsSign) {
    struct Case {
        int a, b, q, r;
    };
    for (const Case c :
         {Case{7, 2, 3, 1}, {-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1}, {6, 3, 2, 0}, {-6, 3, -2, 0}}) {
        // -7 / 2 is -3.5, which floors to -4 and leaves -7 + 8 = 1; C++ itself would give -3 and
        // -1.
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
    // Equal values keep their input order: the zeros at 4 and 5 come first, the fives at 1 and 3
    // last.
    EXPECT_EQ(argsort_stable<int>(v), (std::vector<std::size_t>{4, 5, 0, 2, 1, 3}));
}

TEST(Numeric, PercentilesInterpolateLinearly) {
    const std::vector<double> odd{5, 1, 3}, even{4, 1, 3, 2};
    EXPECT_DOUBLE_EQ(median<double>(odd), 3.0);
    EXPECT_DOUBLE_EQ(median<double>(even), 2.5);
    // The rank is 0.10 x (4 - 1) = 0.3, so the result lies 0.3 of the way from 1 to 2. For 95 the
    // rank is 2.85, between 3 and 4.
    EXPECT_DOUBLE_EQ(percentile<double>(even, 10), 1.3);
    EXPECT_DOUBLE_EQ(percentile<double>(even, 95), 3.85);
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
    // The sinc is zero here, but sin of a rounded multiple of pi isn't exactly so, hence the
    // tolerance.
    EXPECT_NEAR(h[44], 0.0, 1e-17);
    EXPECT_NEAR(h[36], 0.0, 1e-17);
}

struct RatioCase {
    long long num, den, max_den;
    Ratio expected;
};

// For 7/10 with a limit of 5, 2/3 is off by 0.033 and 3/4 by 0.05, so 2/3 wins.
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
