// Number conventions shared by the whole program: integer division rounds toward minus infinity
// and the remainder takes the sign of the divisor; rounding to an integer takes halves to the even
// neighbour; sorting is stable; choosing the best by a key keeps the first best.
#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <numeric>
#include <span>
#include <stdexcept>
#include <vector>

namespace ombrix::dsp {

template <std::integral I>
constexpr I floor_div(I a, I b) {
    const I q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

template <std::integral I>
constexpr I floor_mod(I a, I b) {
    const I r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// Python-style modulo for reals: the result takes the sign of the divisor.
inline double floor_mod(double a, double b) {
    const double r = std::fmod(a, b);
    return (r != 0.0 && ((r < 0.0) != (b < 0.0))) ? r + b : r;
}

// Halves go to the even neighbour (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
inline double round_half_even(double x) {
    const double r = std::round(x);
    if (std::fabs(x - std::trunc(x)) == 0.5) return 2.0 * std::round(x / 2.0);
    return r;
}

inline long long round_to_int(double x) { return static_cast<long long>(round_half_even(x)); }

// Index of the first largest element (the first best wins ties); empty input is an error.
template <typename T>
std::size_t argmax_first(std::span<const T> v) {
    if (v.empty()) throw std::invalid_argument("argmax of an empty sequence");
    std::size_t best = 0;
    for (std::size_t i = 1; i < v.size(); ++i)
        if (v[best] < v[i]) best = i;
    return best;
}

template <typename T>
std::size_t argmin_first(std::span<const T> v) {
    if (v.empty()) throw std::invalid_argument("argmin of an empty sequence");
    std::size_t best = 0;
    for (std::size_t i = 1; i < v.size(); ++i)
        if (v[i] < v[best]) best = i;
    return best;
}

// Indices that sort `v` ascending; equal elements keep their order.
template <typename T>
std::vector<std::size_t> argsort_stable(std::span<const T> v) {
    std::vector<std::size_t> idx(v.size());
    std::iota(idx.begin(), idx.end(), std::size_t{0});
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return v[a] < v[b]; });
    return idx;
}

// Percentile p (0..100) with linear interpolation between the sorted values at position
// (n - 1) * p / 100; the median is the 50th percentile (mean of the two middle values).
template <typename T>
double percentile(std::span<const T> v, double p) {
    if (v.empty()) throw std::invalid_argument("percentile of an empty sequence");
    std::vector<double> s(v.begin(), v.end());
    std::sort(s.begin(), s.end());
    const double pos = (static_cast<double>(s.size()) - 1.0) * p / 100.0;
    const auto lo = static_cast<std::size_t>(std::floor(pos));
    const std::size_t hi = std::min(lo + 1, s.size() - 1);
    return s[lo] + (s[hi] - s[lo]) * (pos - static_cast<double>(lo));
}

template <typename T>
double median(std::span<const T> v) {
    return percentile(v, 50.0);
}

}  // namespace ombrix::dsp
