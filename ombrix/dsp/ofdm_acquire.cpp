// OfdmDemod: stream buffer, acquisition, oscillator and the integer-offset metric.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ombrix/dsp/base/numeric.h"
#include "ombrix/dsp/ofdm.h"
#include "ombrix/dsp/tables.h"

namespace ombrix::dsp {
namespace {

constexpr std::size_t NCO_BLOCK = 1024;
// Null-symbol search: coarse candidates every 32 samples over one frame, then every sample around
// the best; a dip must hold less than this share of the energy expected at mean power (~3.5 dB).
constexpr int COARSE_STEP = 32;
constexpr double MAX_NULL_DEPTH = 0.45;
// Symbols whose guard intervals feed the fractional frequency estimate at acquisition.
constexpr int ACQ_GUARD_SYMBOLS = 8;

// FFT bin of a carrier read `shift` bins higher; carriers below 0 wrap to the top of the spectrum.
std::size_t shifted_bin(int carrier, int shift) {
    return static_cast<std::size_t>(floor_mod(carrier + shift, T_U));
}

}  // namespace

OfdmDemod::OfdmDemod()
    : fft_(T_U),
      symbol_fft_(T_U, L_SYMBOLS),
      mixed_(static_cast<std::size_t>(FRAME + T_NULL)),
      symbols_(static_cast<std::size_t>(L_SYMBOLS) * T_U),
      spectrum_(T_U),
      shifted_(T_U),
      impulse_power_(T_U),
      energy_prefix_(static_cast<std::size_t>(SEARCH_LEN) + 1),
      fine_rotation_(NCO_BLOCK) {
    reset();
    for (std::size_t i = 0; i + 1 < K; ++i) {
        prs_diff_[i] = PRS_CARRIERS[i + 1] * std::conj(PRS_CARRIERS[i]);
        pairs_ok_[i] = CARRIERS[i + 1] - CARRIERS[i] == 1;
    }
    for (std::size_t b = 0; b < T_U; ++b) prs_conj_freq_[b] = std::conj(PRS_FREQ[b]);
}

void OfdmDemod::reset() {
    buf_.clear();
    locked_ = false;
    freq_ = 0.0;
    phase_ = 0.0;
    pos_ = 0;
    frames_ = bad_ = lost_ = sync_events_ = int_check_ = int_slips_ = 0;
}

void OfdmDemod::force_resync() {
    if (!locked_) return;
    locked_ = false;
    ++lost_;
}

void OfdmDemod::drop_front(std::size_t n) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(std::min(n, buf_.size())));
}

std::vector<FrameResult> OfdmDemod::feed(std::span<const cf32> x) {
    buf_.insert(buf_.end(), x.begin(), x.end());
    std::vector<FrameResult> results;
    // Keep at most this much of the stream before the current frame's null symbol.
    constexpr std::size_t KEEP_BEFORE = 512;
    constexpr std::size_t MAX_HELD = 8 * static_cast<std::size_t>(FRAME);
    for (;;) {
        if (!locked_) {
            if (buf_.size() < static_cast<std::size_t>(SEARCH_LEN)) return results;
            if (!acquire()) {
                drop_front(FRAME);
                continue;
            }
        }
        if (buf_.size() < pos_ + FRAME + T_NULL + 64) return results;
        if (auto frame = demodulate_frame()) results.push_back(std::move(*frame));
        if (pos_ > KEEP_BEFORE) {
            const std::size_t cut = pos_ - KEEP_BEFORE;
            drop_front(cut);
            pos_ -= cut;
        }
        // A consumer that fell far behind resynchronises instead of working through a backlog.
        if (buf_.size() > MAX_HELD) locked_ = false;
    }
}

bool OfdmDemod::acquire() {
    const std::span<const cf32> x(buf_.data(), SEARCH_LEN);
    energy_prefix_[0] = 0.0;
    for (std::size_t n = 0; n < x.size(); ++n) energy_prefix_[n + 1] = energy_prefix_[n] + std::norm(x[n]);
    const auto energy = [&](std::size_t n) { return energy_prefix_[n + T_NULL] - energy_prefix_[n]; };

    std::size_t best = 0;
    for (std::size_t n = 0; n < static_cast<std::size_t>(FRAME + T_NULL); n += COARSE_STEP)
        if (energy(n) < energy(best)) best = n;
    const double reference = energy_prefix_[SEARCH_LEN] / SEARCH_LEN * T_NULL;
    // Every comparison with NaN is false, so each test is written to fail on a non-finite value.
    if (!std::isfinite(reference) || !(reference > 0.0) || !(energy(best) <= MAX_NULL_DEPTH * reference))
        return false;

    const std::size_t fine_from = best >= COARSE_STEP ? best - COARSE_STEP : 0;
    const std::size_t fine_to = best + COARSE_STEP;
    for (std::size_t n = fine_from; n < fine_to; ++n)
        if (energy(n) < energy(best) || (energy(n) == energy(best) && n < best)) best = n;

    const std::size_t prs_start = best + T_NULL;
    if (prs_start + ACQ_GUARD_SYMBOLS * T_S > static_cast<std::size_t>(SEARCH_LEN)) return false;

    // The guard interval repeats the end of its symbol: an offset of f Hz turns each product by
    // e^(-j 2 pi f T_U / FS), measurable up to half a carrier spacing.
    std::complex<double> c;
    for (int i = 0; i < ACQ_GUARD_SYMBOLS; ++i) {
        const cf32* s = x.data() + prs_start + static_cast<std::size_t>(i) * T_S;
        for (int m = 0; m < T_G; ++m) c += std::complex<double>(std::conj(s[T_U + m]) * s[m]);
    }
    const double fractional = -std::arg(c) * FS / (2.0 * std::numbers::pi * T_U);
    if (!std::isfinite(fractional)) return false;
    freq_ = fractional;

    nco(x.subspan(prs_start, T_S), 0.0, std::span(mixed_).first(T_S));
    fft_.forward(std::span(mixed_).subspan(T_G - MARGIN, T_U), spectrum_);

    std::array<double, 2 * MAX_INT_SHIFT + 1> metric{};
    for (int s = -MAX_INT_SHIFT; s <= MAX_INT_SHIFT; ++s)
        metric[static_cast<std::size_t>(s + MAX_INT_SHIFT)] = int_metric(spectrum_, s);
    const std::size_t top = argmax_first(std::span<const double>(metric));
    double runner_up = 0.0;
    for (std::size_t i = 0; i < metric.size(); ++i)
        if (i != top) runner_up = std::max(runner_up, metric[i]);
    if (!std::all_of(metric.begin(), metric.end(), [](double m) { return std::isfinite(m); })) return false;
    int shift = static_cast<int>(top) - MAX_INT_SHIFT;
    if (metric[top] < INT_RATIO * runner_up) {
        const std::optional<int> resolved = resolve_shift(metric);
        if (!resolved) return false;
        shift = *resolved;
    }

    freq_ = fractional + shift * CARRIER_SPACING;
    pos_ = best;
    phase_ = 0.0;
    locked_ = true;
    frames_ = 0;
    bad_ = 0;
    ++sync_events_;
    return true;
}

// The phase reference repeats much of its differential pattern 64 carriers on (and half of it 16
// on), so from 24 carriers of offset on an alias inside the search range comes close to the true
// shift and the ratio test alone would never lock. Among the shifts it cannot tell apart, the true
// one is the one whose impulse response is a sharp peak.
std::optional<int> OfdmDemod::resolve_shift(std::span<const double> metric) {
    const double top = *std::max_element(metric.begin(), metric.end());
    std::optional<int> best;
    double best_quality = 0.0, runner_up = 0.0;
    for (std::size_t i = 0; i < metric.size(); ++i) {
        if (INT_RATIO * metric[i] < top) continue;
        const int shift = static_cast<int>(i) - MAX_INT_SHIFT;
        const double quality = impulse_quality(spectrum_, shift);
        if (quality > best_quality) {
            runner_up = best_quality;
            best_quality = quality;
            best = shift;
        } else {
            runner_up = std::max(runner_up, quality);
        }
    }
    if (!std::isfinite(best_quality) || best_quality < MIN_PEAK_TO_MEDIAN ||
        best_quality < INT_RATIO * runner_up)
        return std::nullopt;
    return best;
}

double OfdmDemod::impulse_quality(std::span<const cf32> spectrum, int shift) {
    for (std::size_t b = 0; b < T_U; ++b)
        shifted_[b] = spectrum[shifted_bin(static_cast<int>(b), shift)] * prs_conj_freq_[b];
    fft_.inverse(shifted_, shifted_);
    for (std::size_t i = 0; i < T_U; ++i) impulse_power_[i] = std::norm(shifted_[i]);
    return peak_to_median(impulse_power_);
}

void OfdmDemod::nco(std::span<const cf32> x, double start_phase, std::span<cf32> out) {
    // One short table of fine steps and one rotation per block of them instead of an exponential
    // per sample.
    const double w = -2.0 * std::numbers::pi * freq_ / FS;
    for (std::size_t i = 0; i < NCO_BLOCK; ++i)
        fine_rotation_[i] = cf32(std::polar(1.0, w * static_cast<double>(i)));
    const std::size_t blocks = (x.size() + NCO_BLOCK - 1) / NCO_BLOCK;
    for (std::size_t b = 0; b < blocks; ++b) {
        const cf32 coarse(std::polar(1.0, start_phase + w * static_cast<double>(NCO_BLOCK * b)));
        const std::size_t from = b * NCO_BLOCK;
        const std::size_t to = std::min(x.size(), from + NCO_BLOCK);
        for (std::size_t n = from; n < to; ++n) out[n] = x[n] * (coarse * fine_rotation_[n - from]);
    }
}

double OfdmDemod::int_metric(std::span<const cf32> spectrum, int shift) const {
    std::complex<double> sum;
    cf32 previous = spectrum[shifted_bin(CARRIERS[0], shift)];
    for (std::size_t i = 0; i + 1 < K; ++i) {
        const cf32 next = spectrum[shifted_bin(CARRIERS[i + 1], shift)];
        if (pairs_ok_[i]) sum += std::complex<double>(next * std::conj(previous) * std::conj(prs_diff_[i]));
        previous = next;
    }
    return std::abs(sum);
}

}  // namespace ombrix::dsp
