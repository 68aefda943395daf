#include "ombrix/dsp/resample.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "ombrix/base/firdesign.h"
#include "ombrix/base/numeric.h"

namespace ombrix::dsp {
namespace {

// The pass band ends at 92 % of the narrower Nyquist band; the transition band takes the rest.
constexpr double PASSBAND = 0.92;
// Filter length in periods of the faster of the two grids per unit of pass band: a longer filter
// gives a narrower transition band.
constexpr double TAPS_PER_PHASE = 10.0;

long long whole_hertz(double rate) {
    if (!(rate >= 1.0) || !std::isfinite(rate))
        throw std::invalid_argument("sample rate must be at least 1 Hz");
    return static_cast<long long>(rate);
}

}  // namespace

StreamResampler::StreamResampler(double fs_in, double fs_out) {
    const Ratio ratio = limit_denominator(whole_hertz(fs_out), whole_hertz(fs_in), MAX_DOWN);
    if (ratio.num < 1) throw std::invalid_argument("resampling ratio out of range");
    up_ = static_cast<int>(ratio.num);
    down_ = static_cast<int>(ratio.den);
    if (identity()) return;

    const int widest = std::max(up_, down_);
    const int ntaps = static_cast<int>(std::ceil(TAPS_PER_PHASE * widest / PASSBAND)) | 1;
    setup(kaiser_lowpass(ntaps, PASSBAND / widest, KAISER_BETA));
}

StreamResampler::StreamResampler(int up, int down, const std::vector<double>& lowpass) {
    if (up < 1 || down < 1 || lowpass.empty()) throw std::invalid_argument("invalid resampler design");
    const int g = std::gcd(up, down);
    up_ = up / g;
    down_ = down / g;
    if (!identity()) setup(lowpass);
}

void StreamResampler::setup(const std::vector<double>& h) {
    const int ntaps = static_cast<int>(h.size());
    const double sum = std::accumulate(h.begin(), h.end(), 0.0);
    h_.resize(h.size());
    for (std::size_t k = 0; k < h.size(); ++k) h_[k] = static_cast<float>(h[k] / sum * up_);

    // The first output of a call lies at upsampled position (hist_len x up) div down x down of the
    // kept block; its filter reaches back ntaps - 1 positions and must not reach a sample before the
    // block, or the output would depend on where the stream was split. (ntaps - 1) div up + 1 alone
    // falls one sample short at some ratios (3 and 6 MS/s), so it grows until the filter fits.
    hist_len_ = (ntaps - 1) / up_ + 1;
    const auto first_output = [&] { return static_cast<long long>(hist_len_) * up_ / down_ * down_; };
    while (first_output() < ntaps - up_) ++hist_len_;

    phase_taps_.resize(static_cast<std::size_t>(up_));
    for (int phase = 0; phase < up_; ++phase) {
        auto& g = phase_taps_[static_cast<std::size_t>(phase)];
        for (int k = phase; k < ntaps; k += up_) g.push_back(h_[static_cast<std::size_t>(k)]);
        std::reverse(g.begin(), g.end());
    }
    work_.assign(static_cast<std::size_t>(hist_len_), cf32{});
    pending_.reserve(static_cast<std::size_t>(down_));
}

void StreamResampler::reset() {
    std::fill(work_.begin(), work_.end(), cf32{});
    pending_.clear();
}

std::span<const cf32> StreamResampler::process(std::span<const cf32> x) {
    if (identity()) return x;
    const std::size_t held = pending_.size();
    const std::size_t total = held + x.size();
    const std::size_t n = total / down_ * down_;
    if (n == 0) {
        pending_.insert(pending_.end(), x.begin(), x.end());
        return {};
    }
    const auto hist = static_cast<std::size_t>(hist_len_);
    work_.resize(hist + n);
    std::copy(pending_.begin(), pending_.end(), work_.begin() + static_cast<std::ptrdiff_t>(hist));
    const std::size_t taken = n - held;
    std::copy(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(taken),
              work_.begin() + static_cast<std::ptrdiff_t>(hist + held));
    pending_.assign(x.begin() + static_cast<std::ptrdiff_t>(taken), x.end());

    // Output j of this call lies at upsampled position (s + j) x down of the kept block, where the
    // samples sit at multiples of `up`; only the taps landing on real samples are multiplied.
    const long long s = static_cast<long long>(hist_len_) * up_ / down_;
    const std::size_t m = n / down_ * up_;
    out_.resize(m);
    for (std::size_t j = 0; j < m; ++j) {
        const long long position = (s + static_cast<long long>(j)) * down_;
        const auto& g = phase_taps_[static_cast<std::size_t>(position % up_)];
        const cf32* in = work_.data() + (position / up_) - static_cast<long long>(g.size()) + 1;
        float re = 0.0f, im = 0.0f;
        for (std::size_t t = 0; t < g.size(); ++t) {
            re += g[t] * in[t].real();
            im += g[t] * in[t].imag();
        }
        out_[j] = {re, im};
    }
    std::copy(work_.end() - static_cast<std::ptrdiff_t>(hist), work_.end(), work_.begin());
    work_.resize(hist);
    return {out_.data(), m};
}

}  // namespace ombrix::dsp
