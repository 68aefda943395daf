// The encoder's PAD fields into a decoder as a DAB+ receiver hands them over: the X-PAD in
// logical order (the field holds it reversed), then the two F-PAD bytes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "ombrix/dsp/pad/pad.h"

namespace ombrix::test {

inline void feed_field(dsp::PadDecoder& pad, const dsp::Bytes& field) {
    ASSERT_GE(field.size(), 2u);
    const dsp::Bytes fpad(field.end() - 2, field.end());
    dsp::Bytes xpad(field.begin(), field.end() - 2);
    std::reverse(xpad.begin(), xpad.end());
    pad.feed(xpad, fpad);
}

}  // namespace ombrix::test
