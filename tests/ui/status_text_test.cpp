#include "ombrix/ui/status_text.h"

#include <gtest/gtest.h>

namespace ombrix::ui {
namespace {

TEST(StatusText, TheInputRateIsToldWhenItIsOff) {
    const struct {
        std::optional<double> rate;
        const char* text;
    } cases[] = {
        {std::nullopt, "7 frames  ·  overruns 2"},
        {2'048'000.0, "7 frames  ·  overruns 2"},
        {2'058'000.0, "7 frames  ·  overruns 2"},  // 0.49 %
        {2'027'520.0, "7 frames  ·  overruns 2  ·  input 2.028 MS/s (-1.0 %)"},
        {2'060'000.0, "7 frames  ·  overruns 2  ·  input 2.060 MS/s (+0.6 %)"},
    };
    for (const auto& c : cases) {
        dsp::Snapshot s;
        s.frames = 7;
        s.overruns = 2;
        s.input_rate = c.rate;
        EXPECT_EQ(reception_status(s), c.text);
    }
}

}  // namespace
}  // namespace ombrix::ui
