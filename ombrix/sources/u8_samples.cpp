#include "ombrix/sources/u8_samples.h"

#include <stdexcept>

#include "ombrix/base/simd.h"

namespace ombrix::sources {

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

}  // namespace ombrix::sources
