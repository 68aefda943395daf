#include "ombrix/sources/u8_samples.h"

#include <algorithm>
#include <stdexcept>

#include "ombrix/base/simd.h"

namespace ombrix::sources {

namespace {

// Samples per stretch of the measured conversion: 4 KiB of bytes in, 16 KiB of samples out.
constexpr std::size_t STRETCH = 2048;

VECTOR_CLONES std::size_t count_clipped(std::span<const std::uint8_t> bytes) {
    std::size_t clipped = 0;
    for (const std::uint8_t b : bytes)
        clipped += static_cast<std::size_t>(b == 0) + static_cast<std::size_t>(b == 255);
    return clipped;
}

}  // namespace

// A division rounds alike at any width: the AVX2 copy gives the plain one's numbers, eight lanes
// at a time.
VECTOR_CLONES void convert_u8_iq(std::span<const std::uint8_t> bytes, std::span<dsp::cf32> out, float zero,
                                 float full_scale) {
    const std::size_t parts = bytes.size() / 2 * 2;
    if (out.size() < parts / 2) throw std::invalid_argument("convert_u8_iq: output shorter than the input");
    float* to = reinterpret_cast<float*>(out.data());
    const std::uint8_t* from = bytes.data();
    for (std::size_t i = 0; i < parts; ++i) to[i] = (static_cast<float>(from[i]) - zero) / full_scale;
}

std::size_t convert_u8_iq_measured(std::span<const std::uint8_t> bytes, std::span<dsp::cf32> out, float zero,
                                   float full_scale, dsp::PowerSum& power) {
    const std::size_t n = bytes.size() / 2;
    if (out.size() < n) throw std::invalid_argument("convert_u8_iq: output shorter than the input");
    std::size_t clipped = count_clipped(bytes.subspan(2 * n));
    for (std::size_t at = 0; at < n; at += STRETCH) {
        const std::size_t len = std::min(STRETCH, n - at);
        const std::span<const std::uint8_t> from = bytes.subspan(2 * at, 2 * len);
        const std::span<dsp::cf32> to = out.subspan(at, len);
        clipped += count_clipped(from);
        convert_u8_iq(from, to, zero, full_scale);
        power.add(to);
    }
    return clipped;
}

}  // namespace ombrix::sources
