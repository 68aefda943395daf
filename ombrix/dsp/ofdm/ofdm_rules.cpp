// OfdmDemod's per-frame decision rules on the impulse response and the carrier's measurements:
// the frame test, the first path and the timing it asks for, the tracking step, the carrier slip.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "ombrix/base/numeric.h"
#include "ombrix/base/simd.h"
#include "ombrix/dsp/ofdm/conj_products.h"
#include "ombrix/dsp/ofdm/ofdm.h"

namespace ombrix::dsp {
namespace {

// A path counts for timing when its power exceeds this share of the strongest.
constexpr float FIRST_PATH_SHARE = 0.1f;
// A path the timing can take up within a frame keeps a frame whose first path lies further off in
// place when it holds this share of the strongest and this multiple of the response's median
// (noise reaches 20 medians once in a million entries; the response's own sidelobes 40 samples
// from a path lie 40 dB below it).
constexpr float REACHABLE_PATH_SHARE = 0.003f;
constexpr double REACHABLE_PATH_OVER_MEDIAN = 20.0;
// A pair's coherence: accumulator lanes, so that the sums vectorise.
constexpr std::size_t PAIR_LANES = 8;
static_assert(K % PAIR_LANES == 0);
// Below this coherence of what a pair should keep, the pairs say nothing of a step: noise alone
// gives about 1 / sqrt(K) = 0.026.
constexpr double LEAST_PAIR_COHERENCE = 0.1;
// Pairs hold together clearly from this coherence on, well above what noise leaves them at C/N
// 7 dB (about 0.25).
constexpr double CLEAR_COHERENCE = 0.5;
// A pair whose product holds less than this share of the frame's median pair's (its symbols
// about 0.5 dB below the frame's power) lies in a fade, where the noise takes the coherence it
// loses. Where the pairs hold together clearly, a dB less takes little of it, and the symbols of
// one frame differ by that much without a fade: a tuner's gain that steps, a transmitter whose
// symbols of unused capacity carry more power than those of data.
constexpr double LEAST_PAIR_POWER = 0.8;
constexpr double LEAST_CLEAR_PAIR_POWER = 0.6;
// A neighbouring whole-carrier shift must correlate this much better to count as a carrier slip.
constexpr double SLIP_RATIO = 1.5;

// The signed lag of entry i of an impulse response.
int cir_lag(std::size_t i) { return i <= T_U / 2 ? static_cast<int>(i) : static_cast<int>(i) - T_U; }

// The median as percentile() defines it, by partial sorting of a copy.
double median_of(std::span<const float> v, std::span<float> scratch) {
    std::copy(v.begin(), v.end(), scratch.begin());
    const double pos = (static_cast<double>(v.size()) - 1.0) * 50.0 / 100.0;
    const auto lo = static_cast<std::size_t>(std::floor(pos));
    const auto at = scratch.begin() + static_cast<std::ptrdiff_t>(lo);
    std::nth_element(scratch.begin(), at, scratch.begin() + static_cast<std::ptrdiff_t>(v.size()));
    const double low = *at;
    const double high =
        lo + 1 < v.size() ? *std::min_element(at + 1, scratch.begin() + static_cast<std::ptrdiff_t>(v.size()))
                          : low;
    return low + (high - low) * (pos - static_cast<double>(lo));
}

// A pair's sums, carrier j in lane j % PAIR_LANES. Written as vectors of the lanes: as an array of
// lanes the compiler vectorised across the carriers of a lane and summed them one by one.
using Lanes = float __attribute__((vector_size(PAIR_LANES * sizeof(float))));
struct PairSums {
    Lanes re{}, im{}, size{};
};

// The terms of a vector of products z = zr + j zi into the sums, each lane rounding as a float
// would: z^4 / |z|^2 and |z|^2. The vectors come by reference: by value they would change the
// calling convention between the plain and the AVX2 callers.
inline void add_terms(const Lanes& zr, const Lanes& zi, PairSums& sums) {
    const Lanes p = zr * zr + zi * zi;
    const Lanes sr = zr * zr - zi * zi, si = 2.0f * zr * zi;  // z^2
    // A zero product stays zero: the smallest normal float keeps the division finite.
    const Lanes scale = 1.0f / (p + std::numeric_limits<float>::min());
    sums.re += (sr * sr - si * si) * scale;
    sums.im += 2.0f * sr * si * scale;
    sums.size += p;
}

#ifdef AVX2_KERNELS
// The products of the two rows' carriers, later * conj(earlier), into the sums in one pass: the products come
// interleaved, and one shuffle each parts their real and imaginary parts into the lanes in the order 0 1 4 5
// 2 3 6 7, put back in order at the end.
AVX2_TARGET void pair_sums_avx2(const cf32* earlier, const cf32* later, PairSums& sums) {
    static_assert(PAIR_LANES == 8);
    const float* e = reinterpret_cast<const float*>(earlier);
    const float* l = reinterpret_cast<const float*>(later);
    for (std::size_t at = 0; at < 2 * K; at += 2 * PAIR_LANES) {
        const __m256 a = conj_products(e + at, l + at), b = conj_products(e + at + 8, l + at + 8);
        add_terms(_mm256_shuffle_ps(a, b, 0x88), _mm256_shuffle_ps(a, b, 0xDD), sums);
    }
    const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    sums.re = _mm256_permutevar8x32_ps(sums.re, order);
    sums.im = _mm256_permutevar8x32_ps(sums.im, order);
    sums.size = _mm256_permutevar8x32_ps(sums.size, order);
}
#endif

}  // namespace

double OfdmDemod::peak_to_median(std::span<const float> cir) {
    if (cir.size() != T_U) throw std::invalid_argument("an impulse response has T_U entries");
    // An overflowing input leaves entries without an order to take a median of.
    if (!std::all_of(cir.begin(), cir.end(), [](float v) { return std::isfinite(v); }))
        return std::numeric_limits<double>::quiet_NaN();
    std::array<float, T_U> scratch;
    const float peak = *std::max_element(cir.begin(), cir.end());
    return peak / (median_of(cir, scratch) + 1e-30);
}

bool OfdmDemod::frame_good(std::span<const float> cir) {
    // An overflowing input makes the response infinite; inf over inf is no peak.
    const double quality = peak_to_median(cir);
    return std::isfinite(quality) && quality >= MIN_PEAK_TO_MEDIAN;
}

std::optional<int> OfdmDemod::first_path(std::span<const float> cir) {
    const float peak = *std::max_element(cir.begin(), cir.end());
    std::optional<int> first;
    for (std::size_t i = 0; i < cir.size(); ++i) {
        const int lag = cir_lag(i);
        if (cir[i] > FIRST_PATH_SHARE * peak && std::abs(lag) < T_G && (!first || lag < *first)) first = lag;
    }
    return first;
}

bool OfdmDemod::path_within_reach(std::span<const float> cir) {
    std::array<float, T_U> scratch;
    const double floor = median_of(cir, scratch);
    const float peak = *std::max_element(cir.begin(), cir.end());
    for (int lag = MARGIN - MAX_TIMING_STEP; lag <= MARGIN + MAX_TIMING_STEP; ++lag) {
        const float power = cir[static_cast<std::size_t>(floor_mod(lag, T_U))];
        if (power > REACHABLE_PATH_SHARE * peak && power > REACHABLE_PATH_OVER_MEDIAN * floor) return true;
    }
    return false;
}

int OfdmDemod::timing_adjustment(std::span<const float> cir) {
    // The first path above a tenth of the strongest within the guard interval decides, so that a
    // pre-echo is not left to spill into the FFT window even when a later path is stronger.
    const int first = first_path(cir).value_or(cir_lag(argmax_first(cir)));
    const int raw = first - MARGIN;
    return std::abs(raw) <= 1 ? 0 : std::clamp(raw, -MAX_TIMING_STEP, MAX_TIMING_STEP);
}

VECTOR_CLONES OfdmDemod::SymbolPair OfdmDemod::symbol_pair(const cf32* earlier, const cf32* later) {
    PairSums sums;
#ifdef AVX2_KERNELS
    if (has_avx2())
        pair_sums_avx2(earlier, later, sums);
    else
#endif
    {
        std::array<float, K> re, im;
        carrier_products({earlier, K}, {later, K}, re, im);
        for (std::size_t j = 0; j < K; j += PAIR_LANES) {
            Lanes zr, zi;
            std::memcpy(&zr, re.data() + j, sizeof zr);
            std::memcpy(&zi, im.data() + j, sizeof zi);
            add_terms(zr, zi, sums);
        }
    }
    SymbolPair pair;
    for (std::size_t k = 0; k < PAIR_LANES; ++k) {
        pair.re += sums.re[k];
        pair.im += sums.im[k];
        pair.size += sums.size[k];
    }
    return pair;
}

std::optional<double> OfdmDemod::weakest_symbol_pair(std::span<const cf32> carriers) {
    if (carriers.size() != static_cast<std::size_t>(L_SYMBOLS) * K)
        throw std::invalid_argument("a frame has L_SYMBOLS x K carriers");
    std::array<SymbolPair, SYMBOL_PAIRS> pairs;
    for (std::size_t p = 0; p < SYMBOL_PAIRS; ++p)
        pairs[p] = symbol_pair(carriers.data() + p * PAIR_DISTANCE * K,
                               carriers.data() + (p + 1) * PAIR_DISTANCE * K);
    return weakest_symbol_pair(pairs);
}

std::optional<double> OfdmDemod::weakest_symbol_pair(std::span<const SymbolPair, SYMBOL_PAIRS> pairs) {
    // Per carrier of a pair's product z: z^4 / |z|^2, weighted by the carrier's power. The sum
    // keeps its size through any common phase and a channel that changes slowly; a step of d
    // samples turns it 3 d whole turns across the band, for any d not a multiple of 512 (which the
    // guard intervals see). The pairs are of symbols two apart: a place within a window splits its
    // symbol between two timings and leaves its pairs with either neighbour part of their
    // coherence, but the two symbols either side of it none.
    // Pairs that start every second symbol cross every place between two symbols, and one of the
    // pairs around a window that holds the place keeps at most a quarter of its coherence.
    std::array<double, SYMBOL_PAIRS> coherence, power;
    for (std::size_t pair = 0; pair < SYMBOL_PAIRS; ++pair) {
        const auto [total_re, total_im, total] = pairs[pair];
        // A non-finite pair is the carrier tracking's to handle.
        if (!std::isfinite(total_re) || !std::isfinite(total_im) || !std::isfinite(total))
            return std::nullopt;
        coherence[pair] = total > 0.0 ? std::hypot(total_re, total_im) / total : 0.0;
        power[pair] = total;
    }
    // The pairs in ascending coherence, sorted once for the median of all and those of the runs
    // below.
    std::array<std::size_t, SYMBOL_PAIRS> ascending;
    std::iota(ascending.begin(), ascending.end(), std::size_t{0});
    std::sort(ascending.begin(), ascending.end(),
              [&](std::size_t a, std::size_t b) { return coherence[a] < coherence[b]; });
    // Where a moving receiver's paths all fade at once, the channel turns fast against the noise
    // and a pair loses its coherence too: only pairs of about the frame's power can show a step.
    const double median = median_of_run(coherence, ascending, 0, SYMBOL_PAIRS);
    std::array<double, SYMBOL_PAIRS> scratch = power;
    const double least_power =
        (median >= CLEAR_COHERENCE ? LEAST_CLEAR_PAIR_POWER : LEAST_PAIR_POWER) * median_in_place(scratch);
    // A slip longer than the windows' margin also brings part of the next symbol into every window
    // after it, so that the pairs there keep little coherence and may hold the frame's median: the
    // pairs before or after a pair, where they hold together clearly, tell what it should keep.
    const auto side = [&](std::size_t from, std::size_t to) {
        if (from == to) return 0.0;
        const double m = median_of_run(coherence, ascending, from, to);
        return m >= CLEAR_COHERENCE ? m : 0.0;
    };
    std::optional<double> weakest;
    for (std::size_t pair = 0; pair < SYMBOL_PAIRS; ++pair) {
        if (power[pair] < least_power) continue;
        const double kept = std::max({median, side(0, pair), side(pair + 1, SYMBOL_PAIRS)});
        if (kept < LEAST_PAIR_COHERENCE) continue;
        const double share = coherence[pair] / kept;
        weakest = std::min(weakest.value_or(share), share);
    }
    return weakest;
}

double OfdmDemod::tracking_step(double residual_hz, double previous_residual_hz) {
    // Half the measured residual per frame smooths the noise of a single frame's estimate. A
    // carrier found far off in two frames running, on the same side, went elsewhere (a step, a
    // drift that began before it is learnt): taken up whole, it costs the two frames that showed
    // it, not the many that steps of MAX_FREQ_STEP_HZ take, while a single frame's stray
    // measurement still moves the carrier by no more than MAX_FREQ_STEP_HZ.
    const auto far_off = [](double hz) {
        return std::abs(hz) > MOVED_CARRIER_HZ && std::abs(hz) <= MOVED_CARRIER_UP_TO_HZ;
    };
    if (far_off(residual_hz) && far_off(previous_residual_hz) && residual_hz * previous_residual_hz > 0.0)
        return residual_hz;
    return std::clamp(residual_hz / 2.0, -MAX_FREQ_STEP_HZ, MAX_FREQ_STEP_HZ);
}

double OfdmDemod::averaged_in(double estimate, double value, std::int64_t count, double least_gain) {
    const double gain = std::max(1.0 / static_cast<double>(count + 1), least_gain);
    return estimate + gain * (value - estimate);
}

int OfdmDemod::carrier_slip(double below, double centre, double above) {
    // A whole-carrier slip shows as a better correlation one bin away.
    if (std::max(below, above) <= SLIP_RATIO * centre) return 0;
    return below > above ? -1 : 1;
}

}  // namespace ombrix::dsp
