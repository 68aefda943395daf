#include "ombrix/sources/u8_samples.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "ombrix/base/simd.h"

namespace ombrix::sources {

namespace {

// Samples per stretch of the measurement: 4 KiB of bytes in, 16 KiB of samples in the cache.
constexpr std::size_t STRETCH = 2048;

// A division takes several cycles a lane, a multiplication one. The reciprocal of a normal power of
// two is exact (down to 2^-127, a subnormal), so the product is the quotient rounded alike for
// every part; any other scale is divided.
struct Scale {
    float zero, full_scale, reciprocal;
    bool multiply;
};

Scale scale_of(float zero, float full_scale) {
    int exponent = 0;
    const float reciprocal = 1.0f / full_scale;
    const bool power_of_two =
        std::isnormal(full_scale) && std::fabs(std::frexp(full_scale, &exponent)) == 0.5f;
    return {zero, full_scale, reciprocal, power_of_two};
}

VECTOR_CLONES void convert_plain(const std::uint8_t* from, std::size_t parts, float* to, Scale s) {
    if (s.multiply)
        for (std::size_t i = 0; i < parts; ++i) to[i] = (static_cast<float>(from[i]) - s.zero) * s.reciprocal;
    else
        for (std::size_t i = 0; i < parts; ++i) to[i] = (static_cast<float>(from[i]) - s.zero) / s.full_scale;
}

std::size_t count_clipped(const std::uint8_t* from, std::size_t count) {
    std::size_t clipped = 0;
    for (std::size_t i = 0; i < count; ++i)
        clipped += static_cast<std::size_t>(from[i] == 0 || from[i] == 255);
    return clipped;
}

#ifdef AVX2_KERNELS
// The bytes of a stretch are read once: 32 at a time they are counted, in byte lanes, and
// converted, eight parts a vector, the lanes rounding as the plain loop does.
constexpr std::size_t BYTE_LANES = 32;
// A byte lane gains at most one a vector, and is summed once a stretch: it must not wrap.
static_assert(2 * STRETCH / BYTE_LANES <= 255);

template <bool MULTIPLY>
AVX2_TARGET std::size_t convert_counted_avx2(const std::uint8_t* from, std::size_t parts, float* to,
                                             const Scale& s) {
    const __m256 zero = _mm256_set1_ps(s.zero);
    const __m256 by = _mm256_set1_ps(MULTIPLY ? s.reciprocal : s.full_scale);
    const __m256i lowest = _mm256_setzero_si256(), highest = _mm256_set1_epi8(-1);
    __m256i counts = _mm256_setzero_si256();
    const std::size_t whole = parts / BYTE_LANES * BYTE_LANES;
    for (std::size_t i = 0; i < whole; i += BYTE_LANES) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
        // A lane that compares equal is all ones, -1: subtracting it counts one.
        counts = _mm256_sub_epi8(
            counts, _mm256_or_si256(_mm256_cmpeq_epi8(v, lowest), _mm256_cmpeq_epi8(v, highest)));
        for (std::size_t k = 0; k < BYTE_LANES; k += 8) {
            const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + i + k));
            const __m256 x = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(eight)), zero);
            _mm256_storeu_ps(to + i + k, MULTIPLY ? _mm256_mul_ps(x, by) : _mm256_div_ps(x, by));
        }
    }
    const __m256i sums = _mm256_sad_epu8(counts, lowest);
    std::size_t clipped =
        static_cast<std::size_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                 _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
    convert_plain(from + whole, parts - whole, to + whole, s);
    return clipped + count_clipped(from + whole, parts - whole);
}
#endif

// Converts one stretch and returns how many of its bytes are at either end of the scale.
std::size_t convert_counted(const std::uint8_t* from, std::size_t parts, float* to, const Scale& s) {
#ifdef AVX2_KERNELS
    if (has_avx2())
        return s.multiply ? convert_counted_avx2<true>(from, parts, to, s)
                          : convert_counted_avx2<false>(from, parts, to, s);
#endif
    convert_plain(from, parts, to, s);
    return count_clipped(from, parts);
}

}  // namespace

void convert_u8_iq(std::span<const std::uint8_t> bytes, std::span<dsp::cf32> out, float zero,
                   float full_scale) {
    const std::size_t parts = bytes.size() / 2 * 2;
    if (out.size() < parts / 2) throw std::invalid_argument("convert_u8_iq: output shorter than the input");
    convert_plain(bytes.data(), parts, reinterpret_cast<float*>(out.data()), scale_of(zero, full_scale));
}

std::size_t measure_u8_iq(std::span<const std::uint8_t> bytes, float zero, float full_scale,
                          dsp::PowerSum& power) {
    const std::size_t n = bytes.size() / 2;
    const Scale s = scale_of(zero, full_scale);
    std::array<dsp::cf32, STRETCH> stretch;
    std::size_t clipped = count_clipped(bytes.data() + 2 * n, bytes.size() - 2 * n);
    for (std::size_t at = 0; at < n; at += STRETCH) {
        const std::size_t len = std::min(STRETCH, n - at);
        clipped +=
            convert_counted(bytes.data() + 2 * at, 2 * len, reinterpret_cast<float*>(stretch.data()), s);
        power.add(std::span(stretch).first(len));
    }
    return clipped;
}

}  // namespace ombrix::sources
