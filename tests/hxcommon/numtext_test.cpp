#include "hxcommon/numtext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "hxcommon/json.h"
#include "hxcommon/numfmt.h"
#include "support/german_locale.h"

namespace hx {
namespace {

TEST(NumText, ShortestReadsBackExactly) {
    for (const double v : {0.1, 1.0 / 3.0, -2.5e-300, 1e300, 225648000.0, 0.0}) {
        const std::string text = shortest(v);
        ASSERT_TRUE(parse_double(text)) << text;
        EXPECT_EQ(*parse_double(text), v) << text;
    }
    EXPECT_EQ(shortest(0.1), "0.1");
}

TEST(NumText, Parse) {
    struct Case {
        const char* text;
        std::optional<double> v;
    } const cases[] = {
        {"1.5", 1.5}, {"+2", 2.0}, {"-3e3", -3000.0}, {"2048000", 2048000.0},
        {"", {}},     {"1,5", {}}, {"1.5x", {}},      {" 1", {}},
        {"+", {}},    {"++1", {}}, {"-", {}},         {"0x10", {}},
        {".5", 0.5},  {"5.", 5.0}, {"1E2", 100.0},    {"1e", {}},
        {"nan", {}},  {"inf", {}}, {"-infinity", {}}, {"1e999", {}},
        {"+-1", {}},  {".", {}},   {"1.2.3", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_double(c.text), c.v) << '"' << c.text << '"';
}

TEST(NumText, ParseInOtherForms) {
    struct Case {
        const char* text;
        DecimalForm form;
        std::optional<double> v;
    } const cases[] = {
        {" 1.5\t", {.blanks = true}, 1.5},     {"\r\n-2e1 ", {.blanks = true}, -20.0},
        {"  ", {.blanks = true}, {}},          {"1 5", {.blanks = true}, {}},
        {"-12.5", {.exponent = false}, -12.5}, {"+7", {.exponent = false}, 7.0},
        {"1e3", {.exponent = false}, {}},      {" 7", {.exponent = false}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_double(c.text, c.form), c.v) << '"' << c.text << '"';
}

// A QApplication on a German desktop switches the C library to ',' as the decimal separator.
TEST(NumText, GermanLocaleChangesNothing) {
    ombrix::test::GermanNumbers german;
    if (!german.active()) GTEST_SKIP() << "no localedef or de_DE sources";
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    ASSERT_STREQ(printed, "1,5");  // the locale is in effect

    EXPECT_EQ(fmt(1.5, "{:.1f}"), "1.5");
    EXPECT_EQ(shortest(1.5), "1.5");
    EXPECT_EQ(parse_double("1.5"), 1.5);
    JsonWriter w;
    w.begin_array().value(1.5).value(-0.25).end_array();
    EXPECT_EQ(w.str(), "[1.5,-0.25]");
}

}  // namespace
}  // namespace hx
