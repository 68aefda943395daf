// Products of complex floats with the conjugates of others, four at a time in AVX2, as
// interleaved floats: the plain build's vectors spend a dozen shuffles on every eight products to
// part their real and imaginary parts. Each part is two products and one sum rounded in float, as
// the plain loops round them (no fused multiply-add).
#pragma once

#include "ombrix/base/simd.h"

#ifdef AVX2_KERNELS
namespace ombrix::dsp {

// later * conj(earlier) for the four complex values in each, as a turn by the conjugate with one
// add-subtract: lr er and li er, then li ei and lr ei, for re = lr er + li ei and
// im = li er - lr ei.
AVX2_TARGET inline __m256 conj_products(__m256 e, __m256 l) {
    const __m256 by_re = _mm256_mul_ps(l, _mm256_moveldup_ps(e));
    const __m256 by_im = _mm256_mul_ps(_mm256_permute_ps(l, 0xB1), _mm256_movehdup_ps(e));
    return _mm256_addsub_ps(by_re, _mm256_xor_ps(by_im, _mm256_set1_ps(-0.0f)));
}

AVX2_TARGET inline __m256 conj_products(const float* earlier, const float* later) {
    return conj_products(_mm256_loadu_ps(earlier), _mm256_loadu_ps(later));
}

}  // namespace ombrix::dsp
#endif
