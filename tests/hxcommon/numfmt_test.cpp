// Display formatting of numbers.
#include "hxcommon/numfmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

TEST(Fmt, PatternTable) {
    struct Case {
        std::optional<double> v;
        const char* pattern;
        const char* expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {3.14159, "{:.1f}", "3.1"},
        {12, "{:.1f}", "12.0"},
        {2.25, "{:.1f}", "2.2"},  // exact tie: to even
        {2.35, "{:.1f}", "2.4"},  // 2.35 is stored a little above the tie
        // A value that rounds to zero shows no minus, with or without a sign asked for.
        {-0.04, "{:.1f}", "0.0"},
        {-0.0, "{:.2f}", "0.00"},
        {-0.004, "{:+.2f}", "+0.00"},
        {-0.0, "{:+.2f}", "+0.00"},
        {-0.4, "{:+.0f}", "+0"},
        {-0.6, "{:+.0f}", "-1"},
        {-0.05, "{:.1f}", "-0.1"},
        {0.5, "{:+.0f}", "+0"},
        {1.5, "{:+.0f}", "+2"},
        {3.14159, "{:+.2f}", "+3.14"},
        {-3.14159, "{:+.2f}", "-3.14"},
        {1234567.891, "{:.2f}", "1234567.89"},
        {225648000.0, "{:.3f} Hz", "225648000.000 Hz"},
        {7.0, "CNR {:.0f} dB", "CNR 7 dB"},
        {std::nan(""), "{:.1f}", "nan"},
        {inf, "{:+.1f}", "+inf"},
        {-inf, "{:.1f}", "-inf"},
        {1e300, "{:.0f}", nullptr},  // only that it fits
        {std::nullopt, "{:.2f}", "—"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const std::string text = hx::fmt(c.v, c.pattern);
        if (c.expected)
            EXPECT_EQ(text, c.expected) << (c.v ? *c.v : 0.0);
        else
            EXPECT_EQ(text.size(), 301u);
    }
    EXPECT_EQ(hx::fmt(3.14159), "3.1");
    EXPECT_EQ(hx::fmt(std::nullopt), "—");
    EXPECT_EQ(hx::fmt(std::nullopt, "{:.1f}", "n/a"), "n/a");
}

TEST(Fmt, UnknownPatternsAreRefused) {
    for (const char* pattern : {"", "{}", "{:.1e}", "{:.1}", "{:x.1f}", "{:.f}", "{:.99f}", "{:.1f"}) {
        SCOPED_TRACE(pattern);
        EXPECT_THROW(hx::fmt(1.0, pattern), std::invalid_argument);
        EXPECT_THROW(hx::fmt(std::nullopt, pattern), std::invalid_argument);
    }
}

TEST(Fmt, ValuesInAnyTemplate) {
    const struct {
        hx::FmtArg v;
        const char* pattern;
        const char* expected;
    } cases[] = {
        {{true, 42, 0.0}, "{} kbit/s", "42 kbit/s"},
        {{false, 0, 0.1}, "{}", "0.1"},  // the shortest text that reads back
        {{false, 0, 3.0}, "{}", "3.0"},
        {{false, 0, 1e20}, "{}", "1e+20"},
        {{true, -7, 0.0}, "{:5d}", "   -7"},
        {{false, 0, 2.5}, "{: .1f}", " 2.5"},
        {{false, 0, 1234.5}, "{:.2e}", "1.23e+03"},
        {{false, 0, -0.04}, "{:+.1f} dB", "+0.0 dB"},
        {{false, 0, -0.0}, "{}", "0.0"},
        {{false, 0, -1e-9}, "{:.2e}", "-1.00e-09"},
        {{false, 0, -0.0}, "{:5.1f}", "  0.0"},
        {{false, 0, -0.001}, "{:g}", "-0.001"},
    };
    for (const auto& c : cases) EXPECT_EQ(hx::fmt_value(c.v, c.pattern), c.expected) << c.pattern;
    for (const char* pattern : {"", "{", "{x}", "{:q}", "{:.f}", "{:.-1f}"})
        EXPECT_THROW(hx::fmt_value({false, 0, 1.0}, pattern), std::invalid_argument) << pattern;
    EXPECT_THROW(hx::fmt_value({false, 0, 1.5}, "{:d}"), std::invalid_argument);
}

// fmt keeps to fixed notation with a stated precision, which fmt_value reads among others.
TEST(Fmt, OnlyFixedTemplatesForMeasuredNumbers) {
    for (const char* pattern : {"{:5.1f}", "{: .1f}", "{:-.1f}", "{:.1g}", "{:.18f}", "{:f}"}) {
        EXPECT_NO_THROW(hx::fmt_value({false, 0, 1.0}, pattern)) << pattern;
        EXPECT_THROW(hx::fmt(1.0, pattern), std::invalid_argument) << pattern;
    }
}

// Numbers for data files: a fixed resolution, so a denormal or a negative zero never reaches a
// file as a value of its own.
TEST(Resolved, FixedResolutionTable) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double v;
        int decimals;
        const char* expected;
    };
    const Case cases[] = {
        {-6.43313e-319, 1, "0"},  // a denormal offset is no offset
        {4.9e-324, 2, "0"},
        {-0.0, 2, "0"},
        {-0.004, 2, "0"},      // below the resolution: no "-0"
        {-0.005, 2, "-0.01"},  // stored a little above the tie in magnitude
        {0.125, 2, "0.12"},    // exact tie: to even
        {0.375, 2, "0.38"},
        {20.5, 2, "20.5"},  // trailing zeros dropped
        {-60.0, 2, "-60"},
        {1.0, 0, "1"},
        {2.5, 0, "2"},
        {-12.34567, 1, "-12.3"},
        {1234567.25, 1, "1234567.2"},  // large values keep every digit, no exponent
        {1e20, 2, "100000000000000000000"},
        {-52.0907123, 6, "-52.090712"},
        {std::nan(""), 2, "nan"},
        {-std::nan(""), 2, "nan"},
        {inf, 2, "inf"},
        {-inf, 1, "-inf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hx::resolved(c.v, c.decimals), c.expected) << c.v << " " << c.decimals;
    EXPECT_EQ(hx::resolved(-1e308, 17).size(), 1u + 309u);  // all its digits, no zeros after the point
    for (const int decimals : {-1, 18}) EXPECT_THROW(hx::resolved(1.0, decimals), std::invalid_argument);
}

}  // namespace

// A reading at an end of what its measurement resolves, or beyond it, reads as a bound.
TEST(Bounded, ReadingsAtTheEndsOfTheRangeReadAsBounds) {
    struct Case {
        double v;
        hx::ResolvedRange range;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {59.96, {.ceiling = 60.0}, 1, "60.0"},
        {60.0, {.ceiling = 60.0}, 1, "> 60"},
        {318.06, {.ceiling = 60.0}, 1, "> 60"},
        {120.0, {.ceiling = 120.0}, 0, "> 120"},
        {119.6, {.ceiling = 120.0}, 0, "120"},
        {14.5, {.ceiling = 14.5}, 1, "> 14.5"},
        {-60.0, {.floor = -60.0}, 1, "< -60"},
        {-59.96, {.floor = -60.0}, 1, "-60.0"},
        {-75.0, {.floor = -60.0, .ceiling = 0.0}, 1, "< -60"},
        {-24.06, {.floor = -60.0, .ceiling = 0.0}, 1, "-24.1"},
        {NAN, {.floor = -60.0, .ceiling = 60.0}, 1, "nan"},
        {-3.25, {}, 1, "-3.2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hx::bounded_text(c.v, c.range, c.decimals), c.text) << c.v;
        EXPECT_EQ(hx::bound_text(c.v, c.range).has_value(), std::string_view(c.text).find_first_of("<>") == 0)
            << c.v;
    }
}
