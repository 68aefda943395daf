// Number conventions shared by the whole program: integer division rounds toward minus infinity
// and the remainder takes the sign of the divisor; rounding to an integer takes halves to the even
// neighbour; sorting is stable; choosing the best by a key keeps the first best.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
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

// Floored modulo for reals: the result takes the sign of the divisor.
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

// The median of the caller's scratch values (which it reorders), by partial ordering instead of a
// sorted copy: the middle one, or the mean of the two middle ones, rounded once. That mean can
// differ from `median`'s interpolation in the last bit.
inline double median_in_place(std::span<double> v) {
    if (v.empty()) throw std::invalid_argument("median of an empty sequence");
    const auto upper = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), upper, v.end());
    if (v.size() % 2 == 1) return *upper;
    return (*std::max_element(v.begin(), upper) + *upper) / 2.0;
}

// The median of values[from, to) as median_in_place gives it, read off `ascending`, the indices of
// all the values in ascending order of value: where the medians of many runs of the same values are
// wanted, one sort serves them all.
inline double median_of_run(std::span<const double> values, std::span<const std::size_t> ascending,
                            std::size_t from, std::size_t to) {
    if (from >= to || to > values.size()) throw std::invalid_argument("median of an empty or outside run");
    const std::size_t n = to - from, upper = n / 2;
    std::size_t seen = 0;
    double lower = 0.0;
    for (const std::size_t i : ascending) {
        if (i < from || i >= to) continue;
        if (seen == upper) return n % 2 == 1 ? values[i] : (lower + values[i]) / 2.0;
        lower = values[i];
        ++seen;
    }
    throw std::invalid_argument("an ascending order that misses values of the run");
}

// Complex products and squared magnitudes by the textbook formulas. The complex operators
// recover infinite results from NaN ones through a library call, std::norm goes through hypot,
// and both keep loops from vectorising; the values here are finite.
template <typename T>
constexpr T abs2(std::complex<T> v) {
    return v.real() * v.real() + v.imag() * v.imag();
}

template <typename T>
constexpr std::complex<T> mul(std::complex<T> a, std::complex<T> b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// a * conj(b)
template <typename T>
constexpr std::complex<T> mul_conj(std::complex<T> a, std::complex<T> b) {
    return {a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag()};
}

// A ratio of two integers in lowest terms.
struct Ratio {
    long long num = 0;
    long long den = 1;
    bool operator==(const Ratio&) const = default;
};

// The best rational approximation of num/den whose denominator does not exceed max_den, by the
// continued-fraction method (of the two last convergent bounds the closer wins, the convergent on a
// tie). num >= 0, den > 0 and max_den >= 1; the result is in lowest terms.
inline Ratio limit_denominator(long long num, long long den, long long max_den) {
    if (den <= 0 || num < 0 || max_den < 1) throw std::invalid_argument("limit_denominator: bad arguments");
    const long long g = std::gcd(num, den);
    num /= g;
    den /= g;
    if (den <= max_den) return {num, den};
    long long p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    long long n = num, d = den;
    for (;;) {
        const long long a = n / d;
        const long long q2 = q0 + a * q1;
        if (q2 > max_den) break;
        const long long p2 = p0 + a * p1;
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        const long long r = n - a * d;
        n = d;
        d = r;
    }
    const long long k = (max_den - q0) / q1;
    const Ratio bound1{p0 + k * p1, q0 + k * q1};
    const Ratio bound2{p1, q1};
    // |p/q - num/den| compared exactly: |p*den - num*q| / (q*den), cross-multiplied in 128 bits.
    const auto distance = [&](const Ratio& r) {
        const __int128 diff = static_cast<__int128>(r.num) * den - static_cast<__int128>(num) * r.den;
        return diff < 0 ? -diff : diff;
    };
    const __int128 e1 = distance(bound1) * bound2.den;
    const __int128 e2 = distance(bound2) * bound1.den;
    return e2 <= e1 ? bound2 : bound1;
}

// The top of a function with a single top within [lo, hi], by golden-section search in `steps`
// steps: its place and its value.
struct Top {
    double at;
    double value;
};
template <typename F>
Top golden_section_top(F&& f, double lo, double hi, int steps = 16) {
    constexpr double GOLD = 0.6180339887498949;
    double x1 = hi - GOLD * (hi - lo), x2 = lo + GOLD * (hi - lo);
    double p1 = f(x1), p2 = f(x2);
    for (int step = 0; step < steps; ++step) {
        if (p1 < p2) {
            lo = x1;
            x1 = x2;
            p1 = p2;
            x2 = lo + GOLD * (hi - lo);
            p2 = f(x2);
        } else {
            hi = x2;
            x2 = x1;
            p2 = p1;
            x1 = hi - GOLD * (hi - lo);
            p1 = f(x1);
        }
    }
    return p1 < p2 ? Top{x2, p2} : Top{x1, p1};
}

}  // namespace ombrix::dsp
