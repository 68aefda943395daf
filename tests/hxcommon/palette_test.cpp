// Colours named by role in style sheets and in the report's HTML.
#include "hxcommon/palette.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(Palette, RolesFilledIntoText) {
    const struct {
        const char* text;
        const char* filled;
    } cases[] = {
        {"color: @muted;", "color: #8fa3bf;"},
        {"QLabel { color: @label; background: @field; }", "QLabel { color: #ffd400; background: #0b1a30; }"},
        {"border: 1px solid @border_dim;", "border: 1px solid #1f3a5f;"},  // the whole name, not "border"
        {"<td style='color:@print_info'>", "<td style='color:#5f6b7a'>"},
        {"@bad", "#ef4444"},
        {"no colour at all", "no colour at all"},
    };
    for (const auto& c : cases) EXPECT_EQ(hx::palette::with_roles(c.text), c.filled) << c.text;
    for (const char* unknown : {"color: @purple;", "color: @;", "color: @Muted;", "@"})
        EXPECT_THROW(hx::palette::with_roles(unknown), std::invalid_argument) << unknown;
}

}  // namespace
