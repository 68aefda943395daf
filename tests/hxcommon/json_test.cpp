#include "hxcommon/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>

namespace hx {
namespace {

TEST(JsonWriter, NestedContainersKeepKeyOrder) {
    JsonWriter w;
    w.begin_object()
        .field("zeta", 1)
        .field("alpha", std::optional<double>{})
        .field("list", std::vector<int>{1, 2})
        .key("inner")
        .begin_object()
        .field("ok", true)
        .end_object()
        .key("empty")
        .begin_array()
        .end_array()
        .end_object();
    EXPECT_EQ(w.str(), R"({"zeta":1,"alpha":null,"list":[1,2],"inner":{"ok":true},"empty":[]})");
}

TEST(JsonWriter, StringsAreEscapedAndNonFiniteIsNull) {
    JsonWriter w;
    w.begin_array()
        .value("a\"b\\c\n\x01")
        .value(std::numeric_limits<double>::infinity())
        .value(0.1)
        .value("\xC3\xA9")
        .end_array();
    EXPECT_EQ(w.str(), "[\"a\\\"b\\\\c\\n\\u0001\",null,0.1,\"\xC3\xA9\"]");
}

TEST(JsonWriter, FloatsAreShortestAndStayFloats) {
    const std::pair<double, const char*> cases[] = {
        {0.1, "0.1"},
        {1.0, "1.0"},
        {-0.0, "-0.0"},
        {1e300, "1e+300"},
        {123456789.0, "123456789.0"},
        {-2.5e-7, "-2.5e-07"},
        {NAN, "null"},
        {-INFINITY, "null"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(json_number(v), text) << v;
    for (double v : {0.1, 1.0 / 3.0, 2.0 / 3.0 * 1e-300, 178.352e6}) EXPECT_EQ(std::stod(json_number(v)), v);
}

TEST(JsonWriter, NumbersAtAResolutionStayFloats) {
    const std::tuple<double, int, const char*> cases[] = {
        {-6.43313e-319, 1, "0.0"},
        {-0.0, 2, "0.0"},
        {-0.004, 2, "0.0"},
        {20.5, 2, "20.5"},
        {-60.0, 2, "-60.0"},
        {0.25, 3, "0.25"},
        {1e20, 1, "100000000000000000000.0"},
        {NAN, 2, "null"},
        {INFINITY, 1, "null"},
    };
    for (const auto& [v, decimals, text] : cases) EXPECT_EQ(json_number(v, decimals), text) << v;
    JsonWriter w;
    w.begin_array().value(1.23456, 2).value(1.23456).end_array();
    EXPECT_EQ(w.str(), "[1.23,1.23456]");
}

TEST(JsonWriter, IndentedAsciiLayout) {
    JsonWriter w(JsonStyle{1, true});
    w.begin_object()
        .field("creator", "Ombrix 1.0 \u2014 Halvex")
        .key("station")
        .begin_array()
        .begin_array()
        .value("Channel")
        .value("5C \u00b7 178.352 MHz")
        .end_array()
        .end_array()
        .key("empty")
        .begin_object()
        .end_object()
        .field("t", std::vector<double>{0.0, 0.25})
        .field("emoji", "\U0001F600\xff")
        .end_object();
    EXPECT_EQ(w.str(),
              "{\n \"creator\": \"Ombrix 1.0 \\u2014 Halvex\",\n \"station\": [\n  [\n   \"Channel\",\n"
              "   \"5C \\u00b7 178.352 MHz\"\n  ]\n ],\n \"empty\": {},\n \"t\": [\n  0.0,\n  0.25\n ],\n"
              " \"emoji\": \"\\ud83d\\ude00\\ufffd\"\n}");
}

TEST(JsonQuote, InvalidUtf8BecomesReplacementCharacter) {
    const std::pair<const char*, const char*> cases[] = {
        {"\xc3", "\"\\ufffd\""},                          // truncated sequence
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},               // overlong
        {"\xed\xa0\x80x", "\"\\ufffd\\ufffd\\ufffdx\""},  // surrogate
        {"\xc3\xa9", "\"\\u00e9\""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(json_quote(in, true), out);
    EXPECT_EQ(json_quote("\xc3\xa9"), "\"\xc3\xa9\"");  // UTF-8 passes through when not asked
}

}  // namespace
}  // namespace hx
