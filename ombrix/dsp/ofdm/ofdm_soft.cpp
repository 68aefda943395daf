// D-QPSK soft bits of a demodulated frame: the products of consecutive symbols' carriers, read
// out in the order of the frequency interleaver.
#include <array>
#include <cmath>
#include <stdexcept>

#include "ombrix/base/simd.h"
#include "ombrix/dsp/ofdm/conj_products.h"
#include "ombrix/dsp/ofdm/ofdm.h"
#include "ombrix/dsp/tables.h"

namespace ombrix::dsp {
namespace {

// Accumulator lanes of a row's magnitude sum: independent partial sums vectorise.
constexpr std::size_t LANES = 8;
static_assert(K % LANES == 0);

// Sum of the products' magnitudes, product n in lane n % LANES: the same sum on either path.
VECTOR_CLONES double magnitude_sum(const std::array<float, K>& re, const std::array<float, K>& im) {
    std::array<double, LANES> lane{};
    for (std::size_t n = 0; n < K; n += LANES)
        for (std::size_t k = 0; k < LANES; ++k)
            lane[k] += std::sqrt(re[n + k] * re[n + k] + im[n + k] * im[n + k]);
    double sum = 0.0;
    for (const double m : lane) sum += m;
    return sum;
}

// The products read out in the order of the frequency interleaver and scaled: real parts into
// out[0, K), imaginary parts into out[K, 2 K). Scalar loads on purpose: AVX2's gathers ran slower
// here than one load for every position and part.
void read_out(const std::array<float, K>& re, const std::array<float, K>& im, float scale, float* out) {
    for (std::size_t n = 0; n < K; ++n) {
        const auto at = static_cast<std::size_t>(FI_POS[n]);
        out[n] = re[at] * scale;
        out[n + K] = im[at] * scale;
    }
}

#ifdef AVX2_KERNELS
// A whole row in one pass: the products stay interleaved as they are formed; the squares add up
// pairwise in the order n0 n1 n4 n5 | n2 n3 n6 n7, each half going on into its own four double
// lanes, as the plain sum takes them; the read-out loads a product's two parts at once. Every
// operation rounds as in the plain loops.
AVX2_TARGET void soft_row_avx2(const cf32* earlier, const cf32* later, float* out) {
    // A product's two parts as one double, so that the read-out loads them together.
    alignas(32) std::array<double, K> product;
    float* parts = reinterpret_cast<float*>(product.data());
    const float* e = reinterpret_cast<const float*>(earlier);
    const float* l = reinterpret_cast<const float*>(later);
    __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();  // lanes 0 1 4 5, 2 3 6 7
    for (std::size_t at = 0; at < 2 * K; at += 2 * LANES) {
        const __m256 a = conj_products(e + at, l + at), b = conj_products(e + at + LANES, l + at + LANES);
        _mm256_store_ps(parts + at, a);
        _mm256_store_ps(parts + at + LANES, b);
        const __m256 sizes = _mm256_sqrt_ps(_mm256_hadd_ps(_mm256_mul_ps(a, a), _mm256_mul_ps(b, b)));
        low = _mm256_add_pd(low, _mm256_cvtps_pd(_mm256_castps256_ps128(sizes)));
        high = _mm256_add_pd(high, _mm256_cvtps_pd(_mm256_extractf128_ps(sizes, 1)));
    }
    std::array<double, 4> lo, hi;
    _mm256_storeu_pd(lo.data(), low);
    _mm256_storeu_pd(hi.data(), high);
    const std::array<double, LANES> lane = {lo[0], lo[1], hi[0], hi[1], lo[2], lo[3], hi[2], hi[3]};
    double sum = 0.0;
    for (const double m : lane) sum += m;
    const __m256 scale = _mm256_set1_ps(1.0f / static_cast<float>(sum / K + 1e-12));
    const double* pairs = product.data();
    const auto two = [&](std::size_t n) {
        return _mm_loadh_pd(_mm_load_sd(pairs + FI_POS[n]), pairs + FI_POS[n + 1]);
    };
    for (std::size_t n = 0; n < K; n += 8) {
        // Products n n+1 n+4 n+5 and n+2 n+3 n+6 n+7: one shuffle each parts them in order.
        const __m256 first = _mm256_castpd_ps(_mm256_set_m128d(two(n + 4), two(n)));
        const __m256 second = _mm256_castpd_ps(_mm256_set_m128d(two(n + 6), two(n + 2)));
        _mm256_storeu_ps(out + n, _mm256_mul_ps(_mm256_shuffle_ps(first, second, 0x88), scale));
        _mm256_storeu_ps(out + n + K, _mm256_mul_ps(_mm256_shuffle_ps(first, second, 0xDD), scale));
    }
}
#endif

}  // namespace

std::span<const float> FrameResult::soft_row(int row) const {
    return std::span(soft).subspan(static_cast<std::size_t>(row) * BITS_PER_SYMBOL, BITS_PER_SYMBOL);
}

VECTOR_CLONES void OfdmDemod::carrier_products(std::span<const cf32> earlier, std::span<const cf32> later,
                                               std::array<float, K>& re, std::array<float, K>& im) {
    // In floats: std::complex's arithmetic guards against NaN with calls, which do not vectorise.
    const float* e = reinterpret_cast<const float*>(earlier.data());
    const float* l = reinterpret_cast<const float*>(later.data());
    for (std::size_t j = 0; j < K; ++j) {
        const float er = e[2 * j], ei = e[2 * j + 1];
        const float lr = l[2 * j], li = l[2 * j + 1];
        re[j] = lr * er + li * ei;
        im[j] = li * er - lr * ei;
    }
}

void OfdmDemod::soft_bits(std::span<const cf32> carriers, std::span<float> soft) {
    if (carriers.size() != static_cast<std::size_t>(L_SYMBOLS) * K ||
        soft.size() != static_cast<std::size_t>(SOFT_ROWS) * BITS_PER_SYMBOL)
        throw std::invalid_argument("soft bits: a frame has L_SYMBOLS x K carriers");
    for (std::size_t row = 0; row < static_cast<std::size_t>(SOFT_ROWS); ++row)
        soft_row(carriers.data() + row * K, soft.data() + row * BITS_PER_SYMBOL);
}

void OfdmDemod::soft_row(const cf32* earlier, float* soft) {
    const cf32* later = earlier + K;
#ifdef AVX2_KERNELS
    if (has_avx2()) return soft_row_avx2(earlier, later, soft);
#endif
    // The products are formed in carrier order, where the loads are contiguous, and read out in
    // the order of the frequency interleaver.
    std::array<float, K> product_re, product_im;
    carrier_products({earlier, K}, {later, K}, product_re, product_im);
    const float scale = 1.0f / static_cast<float>(magnitude_sum(product_re, product_im) / K + 1e-12);
    read_out(product_re, product_im, scale, soft);
}

}  // namespace ombrix::dsp
