#include "ombrix/sources/u8_samples.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace ombrix::sources {
namespace {

using dsp::cf32;

// Every byte value, at an odd count of parts: each part is exactly the scalar formula's float
// (the dongle's and the recordings' numbers must not move by a bit), the odd byte is left alone.
TEST(ConvertU8Iq, EveryByteIsTheScalarFormulaExactly) {
    std::vector<std::uint8_t> bytes(513);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 % 256);
    struct Scale {
        float zero, full_scale;
    };
    for (const Scale sc : {Scale{127.4f, 128.0f}, Scale{127.5f, 127.5f}, Scale{127.5f, 120.0f}}) {
        const cf32 untouched(42.0f, -42.0f);
        std::vector<cf32> out(257, untouched);
        convert_u8_iq(bytes, out, sc.zero, sc.full_scale);
        for (std::size_t k = 0; k < 256; ++k) {
            EXPECT_EQ(out[k].real(), (static_cast<float>(bytes[2 * k]) - sc.zero) / sc.full_scale) << k;
            EXPECT_EQ(out[k].imag(), (static_cast<float>(bytes[2 * k + 1]) - sc.zero) / sc.full_scale) << k;
        }
        EXPECT_EQ(out[256], untouched);
    }
}

TEST(ConvertU8Iq, AShortOutputIsRefusedUntouched) {
    const std::vector<std::uint8_t> bytes(8, 200);
    std::vector<cf32> out(3);
    EXPECT_THROW(convert_u8_iq(bytes, out, 127.5f, 127.5f), std::invalid_argument);
    EXPECT_EQ(out, std::vector<cf32>(3));
}

}  // namespace
}  // namespace ombrix::sources
