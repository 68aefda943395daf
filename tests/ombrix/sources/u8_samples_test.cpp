#include "ombrix/sources/u8_samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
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

// The measurement is the two passes it stands for, to the bit: the power of the conversion's
// samples as one PowerSum over the block (which may hold samples already, so that the lanes start
// anywhere), and the count of the bytes at 0 or 255, the trailing odd byte included. Lengths
// around the stretches it works in.
TEST(ConvertU8Iq, MeasuredIsThePowerAndTheClipCountOfTheConversion) {
    struct Case {
        std::size_t bytes, samples_before;
    };
    const Case cases[] = {{0, 0},    {1, 3},    {2, 0},    {15, 5},    {4095, 7},
                          {4096, 0}, {4097, 1}, {4098, 6}, {20001, 2}, {262144, 0}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes(c.bytes);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>((i * 37 + i / 5) % 256);
        const std::vector<cf32> before(c.samples_before, cf32(0.25f, -0.5f));

        std::vector<cf32> plain(c.bytes / 2);
        convert_u8_iq(bytes, plain, 127.4f, 128.0f);
        dsp::PowerSum plain_power;
        plain_power.add(before);
        plain_power.add(plain);
        const auto plain_clipped = static_cast<std::size_t>(
            std::count_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0 || b == 255; }));

        dsp::PowerSum power;
        power.add(before);
        const std::size_t clipped = measure_u8_iq(bytes, 127.4f, 128.0f, power);
        EXPECT_EQ(power.mean(), plain_power.mean()) << c.bytes;
        EXPECT_EQ(clipped, plain_clipped) << c.bytes;
    }
}

// The conversion and the measurement are the scalar formula to the bit at every scale, whether it
// is a power of two (multiplied by its reciprocal) or not (divided): each part, the power as one
// PowerSum over the samples that were there and the new ones, and the count of bytes at 0 or 255.
// Lengths around the vectors of 32 bytes and the measurement's stretches of 4096, bytes all at one
// end, all at the other, alternating and random.
TEST(ConvertU8Iq, EveryScaleLengthAndPatternIsTheScalarFormulaBitForBit) {
    struct Scale {
        float zero, full_scale;
    };
    const Scale scales[] = {
        {127.4f, 128.0f},
        {127.5f, 127.5f},
        {127.5f, 120.0f},
        {0.0f, 1.0f},
        {128.0f, 0.5f},
        {127.4f, -128.0f},
        {100.0f, 3.0f},
        {127.0f, std::ldexp(1.0f, 127)},
        {127.0f, std::ldexp(1.0f, -126)},
        // A subnormal scale, whose reciprocal is no float: it is divided, and 0 / scale stays 0.
        {127.0f, std::ldexp(1.0f, -130)},
    };
    const std::size_t lengths[] = {0,    1,    2,    31,   32,   33,   63,   64,    65,    4094,
                                   4095, 4096, 4097, 4127, 4128, 4129, 8225, 20001, 262144};
    std::mt19937 rng(5);
    std::vector<std::uint8_t> random_bytes(262144);
    for (std::uint8_t& b : random_bytes) b = static_cast<std::uint8_t>(rng());
    const auto pattern = [&](int which, std::size_t i) -> std::uint8_t {
        switch (which) {
            case 0:
                return 0;
            case 1:
                return 255;
            case 2:
                return i % 3 == 0 ? 0 : 255;
            default:
                return random_bytes[i];
        }
    };
    const auto bits = [](const std::vector<cf32>& v) {
        std::vector<std::uint32_t> b;
        for (const cf32 x : v) {
            b.push_back(std::bit_cast<std::uint32_t>(x.real()));
            b.push_back(std::bit_cast<std::uint32_t>(x.imag()));
        }
        return b;
    };
    const std::vector<cf32> before(5, cf32(0.25f, -0.5f));
    for (const Scale sc : scales)
        for (int which = 0; which < 4; ++which)
            for (const std::size_t length : lengths) {
                SCOPED_TRACE(testing::Message() << "zero " << sc.zero << ", scale " << sc.full_scale
                                                << ", pattern " << which << ", " << length << " bytes");
                std::vector<std::uint8_t> bytes(length);
                for (std::size_t i = 0; i < length; ++i) bytes[i] = pattern(which, i);
                std::vector<cf32> expected(length / 2);
                for (std::size_t k = 0; k < expected.size(); ++k)
                    expected[k] = {(static_cast<float>(bytes[2 * k]) - sc.zero) / sc.full_scale,
                                   (static_cast<float>(bytes[2 * k + 1]) - sc.zero) / sc.full_scale};
                dsp::PowerSum expected_power;
                expected_power.add(before);
                expected_power.add(expected);
                const auto expected_clipped = static_cast<std::size_t>(std::count_if(
                    bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0 || b == 255; }));

                std::vector<cf32> plain(length / 2);
                convert_u8_iq(bytes, plain, sc.zero, sc.full_scale);
                ASSERT_EQ(bits(plain), bits(expected));

                dsp::PowerSum power;
                power.add(before);
                const std::size_t clipped = measure_u8_iq(bytes, sc.zero, sc.full_scale, power);
                ASSERT_EQ(std::bit_cast<std::uint64_t>(power.mean()),
                          std::bit_cast<std::uint64_t>(expected_power.mean()));
                ASSERT_EQ(clipped, expected_clipped);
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
