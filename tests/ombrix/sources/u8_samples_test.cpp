#include "ombrix/sources/u8_samples.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The measured conversion is the three passes it stands for, to the bit: the plain conversion,
// the power of the samples as one PowerSum over the block (which may hold samples already, so
// that the lanes start anywhere), and the count of the bytes at 0 or 255, the trailing odd byte
// included. Lengths around the stretches it works in, outputs at odd places.
TEST(ConvertU8Iq, MeasuredIsTheConversionThePowerAndTheClipCount) {
    struct Case {
        std::size_t bytes, out_offset, samples_before;
    };
    const Case cases[] = {{0, 0, 0},    {1, 0, 3},    {2, 1, 0},    {15, 3, 5},    {4095, 1, 7},
                          {4096, 0, 0}, {4097, 2, 1}, {4098, 0, 6}, {20001, 5, 2}, {262144, 0, 0}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes(c.bytes);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>((i * 37 + i / 5) % 256);
        const std::vector<cf32> before(c.samples_before, cf32(0.25f, -0.5f));

        std::vector<cf32> plain(c.out_offset + c.bytes / 2);
        convert_u8_iq(bytes, std::span(plain).subspan(c.out_offset), 127.4f, 128.0f);
        dsp::PowerSum plain_power;
        plain_power.add(before);
        plain_power.add(std::span(plain).subspan(c.out_offset));
        const auto plain_clipped = static_cast<std::size_t>(
            std::count_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0 || b == 255; }));

        std::vector<cf32> measured(c.out_offset + c.bytes / 2);
        dsp::PowerSum power;
        power.add(before);
        const std::size_t clipped =
            convert_u8_iq_measured(bytes, std::span(measured).subspan(c.out_offset), 127.4f, 128.0f, power);
        EXPECT_EQ(measured, plain) << c.bytes;
        EXPECT_EQ(power.mean(), plain_power.mean()) << c.bytes;
        EXPECT_EQ(clipped, plain_clipped) << c.bytes;
    }
}

TEST(ConvertU8Iq, AShortOutputIsRefusedUntouched) {
    const std::vector<std::uint8_t> bytes(8, 200);
    std::vector<cf32> out(3);
    EXPECT_THROW(convert_u8_iq(bytes, out, 127.5f, 127.5f), std::invalid_argument);
    dsp::PowerSum power;
    EXPECT_THROW(convert_u8_iq_measured(bytes, out, 127.5f, 127.5f, power), std::invalid_argument);
    EXPECT_EQ(out, std::vector<cf32>(3));
    EXPECT_EQ(power.mean(), 0.0);
}

}  // namespace
}  // namespace ombrix::sources
