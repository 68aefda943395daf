#include "hxcommon/json.h"

#include <gtest/gtest.h>

#include <limits>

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

}  // namespace
}  // namespace hx
