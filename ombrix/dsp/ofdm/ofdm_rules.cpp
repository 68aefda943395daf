// OfdmDemod's per-frame decision rules on the impulse response and the carrier's measurements:
// the frame test, the first path and the timing it asks for, the tracking step, the carrier slip.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "ombrix/base/numeric.h"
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
