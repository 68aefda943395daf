// D-QPSK soft bits of a demodulated frame: the products of consecutive symbols' carriers, read
// out in the order of the frequency interleaver.
#include <array>
#include <cmath>
#include <stdexcept>

#include "ombrix/base/simd.h"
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
    // The products are formed in carrier order, where the loads are contiguous, and read out in
    // the order of the frequency interleaver.
    std::array<float, K> product_re, product_im;
    for (int row = 0; row < SOFT_ROWS; ++row) {
        const std::span<const cf32> previous = carriers.subspan(static_cast<std::size_t>(row) * K, K);
        carrier_products(previous, carriers.subspan(static_cast<std::size_t>(row + 1) * K, K), product_re,
                         product_im);
        const float scale = 1.0f / static_cast<float>(magnitude_sum(product_re, product_im) / K + 1e-12);
        read_out(product_re, product_im, scale,
                 soft.data() + static_cast<std::size_t>(row) * BITS_PER_SYMBOL);
    }
}

}  // namespace ombrix::dsp
