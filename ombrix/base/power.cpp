#include "ombrix/base/power.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "ombrix/base/simd.h"

namespace ombrix::dsp {

namespace {
constexpr std::size_t LANES = PowerSum::LANES;
using Lanes = std::array<double, LANES>;

// Sample n of the whole part adds to lane n % LANES: every path sums each lane in the same order,
// so that the result does not depend on the processor.
void add_plain(const float* v, std::size_t count, Lanes& lane) {
    for (std::size_t n = 0; n < count; n += LANES)
        for (std::size_t k = 0; k < LANES; ++k) {
            const float re = v[2 * (n + k)], im = v[2 * (n + k) + 1];
            lane[k] += re * re + im * im;
        }
}

#ifdef AVX2_KERNELS
// The frame's power is a pass over every sample, which the plain build's vectors take at four
// instructions a sample. A horizontal add of the squares gives |x|^2 as re^2 + im^2 rounded once,
// as the plain sum does, in the order n0 n1 n4 n5 | n2 n3 n6 n7; each half widens to doubles for
// its own four lanes.
AVX2_TARGET void add_avx2(const float* v, std::size_t count, Lanes& lane) {
    // Lanes 0 1 4 5 and 2 3 6 7, going on from their sums so far.
    __m256d low = _mm256_setr_pd(lane[0], lane[1], lane[4], lane[5]);
    __m256d high = _mm256_setr_pd(lane[2], lane[3], lane[6], lane[7]);
    for (std::size_t n = 0; n < count; n += LANES) {
        const __m256 a = _mm256_loadu_ps(v + 2 * n), b = _mm256_loadu_ps(v + 2 * n + LANES);
        const __m256 norms = _mm256_hadd_ps(_mm256_mul_ps(a, a), _mm256_mul_ps(b, b));
        low = _mm256_add_pd(low, _mm256_cvtps_pd(_mm256_castps256_ps128(norms)));
        high = _mm256_add_pd(high, _mm256_cvtps_pd(_mm256_extractf128_ps(norms, 1)));
    }
    std::array<double, 4> l, h;
    _mm256_storeu_pd(l.data(), low);
    _mm256_storeu_pd(h.data(), high);
    lane = {l[0], l[1], h[0], h[1], l[2], l[3], h[2], h[3]};
}

#endif

}  // namespace

void PowerSum::add(std::span<const cf32> x) {
    const float* v = reinterpret_cast<const float*>(x.data());
    const auto add_one = [&](std::size_t i) {
        const float re = v[2 * i], im = v[2 * i + 1];
        lane_[(count_ + i) % LANES] += re * re + im * im;
    };
    // A run that starts within the lanes fills them up to the next whole vector first.
    const std::size_t lead = std::min((LANES - count_ % LANES) % LANES, x.size());
    for (std::size_t i = 0; i < lead; ++i) add_one(i);
    const std::size_t whole = (x.size() - lead) / LANES * LANES;
#ifdef AVX2_KERNELS
    if (has_avx2())
        add_avx2(v + 2 * lead, whole, lane_);
    else
#endif
        add_plain(v + 2 * lead, whole, lane_);
    for (std::size_t i = lead + whole; i < x.size(); ++i) add_one(i);
    count_ += x.size();
}

double PowerSum::mean() const {
    if (count_ == 0) return 0.0;
    double sum = 0.0;
    for (const double s : lane_) sum += s;
    return sum / static_cast<double>(count_);
}

double mean_power(std::span<const cf32> x) {
    PowerSum sum;
    sum.add(x);
    return sum.mean();
}

}  // namespace ombrix::dsp
