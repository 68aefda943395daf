// RfMeasure: echo peaks of the averaged impulse response and its curve for display.
#include <algorithm>
#include <cmath>

#include "ombrix/base/decibel.h"
#include "ombrix/dsp/measure/measure.h"

namespace ombrix::dsp {
namespace {

// The response is circular: the last quarter of the symbol holds paths arriving before the FFT
// window timing, the rest paths after it.
int signed_lag(std::size_t k, std::size_t n) {
    return k <= n * 3 / 4 ? static_cast<int>(k) : static_cast<int>(k) - static_cast<int>(n);
}

}  // namespace

std::vector<CirPeak> RfMeasure::peaks_of(std::span<const double> cir, int n, double floor_db,
                                         double min_distance) {
    const std::size_t size = cir.size();
    if (size < 3 || n <= 0) return {};
    const double mx = *std::max_element(cir.begin(), cir.end());
    const double threshold = mx * std::pow(10.0, floor_db / 10.0);
    // The neighbours around the circle, without a division per sample.
    const auto prev = [&](std::size_t k) { return cir[k == 0 ? size - 1 : k - 1]; };
    const auto next = [&](std::size_t k) { return cir[k + 1 == size ? 0 : k + 1]; };

    // A plateau yields its last sample only: equality is allowed towards the predecessor.
    std::vector<std::size_t> candidates;
    for (std::size_t k = 0; k < size; ++k)
        if (cir[k] >= prev(k) && cir[k] > next(k) && cir[k] > threshold) candidates.push_back(k);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](std::size_t a, std::size_t b) { return cir[a] > cir[b]; });

    std::vector<CirPeak> peaks;
    for (const std::size_t k : candidates) {
        const int lag = signed_lag(k, size);
        if (std::any_of(peaks.begin(), peaks.end(),
                        [&](const CirPeak& p) { return std::abs(lag - p.lag) < min_distance; }))
            continue;
        const double y0 = prev(k), y1 = cir[k], y2 = next(k);
        const double den = y0 - 2.0 * y1 + y2;
        const double offset = den != 0.0 ? 0.5 * (y0 - y2) / den : 0.0;
        peaks.push_back({.lag = lag + offset, .level_db = power_db(y1 / mx), .power = y1});
        if (peaks.size() == static_cast<std::size_t>(n)) break;
    }
    if (peaks.empty()) return peaks;
    // Candidates come strongest first, so the first accepted is the reference.
    const double reference = peaks.front().lag;
    for (CirPeak& p : peaks) {
        p.delay_us = (p.lag - reference) * US_PER_SAMPLE;
        p.km = p.delay_us * C_KM_PER_US;
    }
    std::stable_sort(peaks.begin(), peaks.end(),
                     [](const CirPeak& a, const CirPeak& b) { return a.lag < b.lag; });
    return peaks;
}

CirCurve RfMeasure::curve_of(std::span<const double> cir) {
    if (cir.empty()) return {};
    const std::size_t size = cir.size();
    const double mx = *std::max_element(cir.begin(), cir.end());
    const std::vector<CirPeak> strongest = peaks_of(cir, 1);
    const double reference = strongest.empty() ? 0.0 : strongest.front().lag;
    std::vector<float> delay(size), level(size);
    // Ascending signed lag: the early paths at the end of the array first.
    const std::size_t first = size * 3 / 4 + 1;
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t k = (first + i) % size;
        delay[i] = static_cast<float>((signed_lag(k, size) - reference) * US_PER_SAMPLE);
        level[i] = static_cast<float>(10.0 * std::log10(cir[k] / (mx + 1e-30) + 1e-12));
    }
    return {std::make_shared<const std::vector<float>>(std::move(delay)),
            std::make_shared<const std::vector<float>>(std::move(level))};
}

std::vector<CirPeak> RfMeasure::cir_peaks(int n, double floor_db) const {
    return peaks_of(cir_avg_, n, floor_db);
}

std::optional<double> RfMeasure::cir_ref_lag() const {
    const std::vector<CirPeak> strongest = cir_peaks(1);
    if (strongest.empty()) return std::nullopt;
    return strongest.front().lag;
}

CirCurve RfMeasure::cir_db() const { return curve_of(cir_avg_); }

}  // namespace ombrix::dsp
