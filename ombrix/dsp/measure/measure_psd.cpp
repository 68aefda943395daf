// SpectrumMeter: Welch power spectral density of the raw input and the figures of the DAB block.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "ombrix/base/numeric.h"
#include "ombrix/dsp/measure/measure.h"

namespace ombrix::dsp {
namespace {

constexpr double SMOOTHING = 0.3;
// The DAB block spans +-768 kHz; the in-band level is taken well inside it.
constexpr double INBAND_HZ = 700'000.0;
// Shoulders: from `lo` to `edge` on either side; the edge stays clear of the anti-alias filter
// roll-off at low rates.
constexpr double EDGE_HZ = 970'000.0;
constexpr double EDGE_SHARE_OF_RATE = 0.47;
constexpr double LO_HZ = 800'000.0;
constexpr double MIN_SHOULDER_HZ = 60'000.0;
// 99 % occupied bandwidth: 0.5 % of the power lies below it and 0.5 % above.
constexpr double TAIL_SHARE = 0.005;

// Periodic (DFT-even) 4-term Blackman-Harris window: sidelobes below -92 dB keep the shoulders
// free of leakage from the block.
std::vector<float> blackman_harris(int n) {
    constexpr double A[4] = {0.35875, 0.48829, 0.14128, 0.01168};
    std::vector<float> w(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double x = 2.0 * std::numbers::pi * i / n;
        w[static_cast<std::size_t>(i)] =
            static_cast<float>(A[0] - A[1] * std::cos(x) + A[2] * std::cos(2 * x) - A[3] * std::cos(3 * x));
    }
    return w;
}

}  // namespace

SpectrumMeter::SpectrumMeter() : fft_(NFFT) { prepare(NFFT); }

void SpectrumMeter::prepare(int nfft) {
    if (nfft < 2) throw std::invalid_argument("spectrum length must be at least 2");
    if (nfft != fft_.size()) fft_ = Fft(nfft);
    nfft_ = nfft;
    window_ = blackman_harris(nfft);
    window_energy_ = 0.0;
    for (const float w : window_) window_energy_ += static_cast<double>(w) * w;
    segment_.assign(static_cast<std::size_t>(nfft), cf32{});
    density_.assign(static_cast<std::size_t>(nfft), 0.0);
}

void SpectrumMeter::update(std::span<const cf32> x, double fs, int nfft) {
    ++calls_;
    const auto n = static_cast<std::size_t>(std::max(nfft, 0));
    if (x.size() < n || n == 0) return;
    if (calls_ % EVERY != 0 && !avg_.empty() && fs_ == fs && nfft == nfft_) return;
    x = x.first(std::min(x.size(), SEGMENTS_MAX * n));
    shared_.reset();
    // A new rate or length starts a new average at once.
    if (nfft != nfft_) {
        prepare(nfft);
        avg_.clear();
    }
    if (fs_ != fs) {
        avg_.clear();
        fs_ = fs;
        f_.reset();
    }

    const std::size_t hop = n / 2 > 0 ? n / 2 : 1;
    const std::size_t segments = (x.size() - n) / hop + 1;
    std::fill(density_.begin(), density_.end(), 0.0);
    for (std::size_t s = 0; s < segments; ++s) {
        const std::span<const cf32> part = x.subspan(s * hop, n);
        for (std::size_t i = 0; i < n; ++i) segment_[i] = part[i] * window_[i];
        fft_.forward(segment_, segment_);
        for (std::size_t k = 0; k < n; ++k) density_[k] += abs2(segment_[k]);
    }
    // Two-sided density in input units squared per Hz, in ascending frequency from -fs/2.
    const double scale = 1.0 / (fs * window_energy_ * static_cast<double>(segments));
    const std::size_t half = n / 2;
    if (!f_ || f_->size() != n) {
        std::vector<double> f(n);
        for (std::size_t i = 0; i < n; ++i)
            f[i] = (static_cast<double>(i) - static_cast<double>(n - half)) * fs / static_cast<double>(n);
        f_ = std::make_shared<const std::vector<double>>(std::move(f));
    }
    const bool fresh = avg_.empty();
    avg_.resize(n);
    // Bin k moves to k - half (mod n), in two runs, so that no index takes a division.
    const auto fold_in = [&](std::size_t to, std::size_t from, std::size_t count) {
        for (std::size_t c = 0; c < count; ++c) {
            const double p = density_[from + c] * scale;
            double& a = avg_[to + c];
            a = fresh ? p : a + SMOOTHING * (p - a);
        }
    };
    fold_in(0, half, n - half);
    fold_in(n - half, 0, half);
}

std::shared_ptr<const SpectrumResult> SpectrumMeter::shared_result() {
    if (!shared_)
        if (auto r = result()) shared_ = std::make_shared<const SpectrumResult>(std::move(*r));
    return shared_;
}

std::optional<SpectrumResult> SpectrumMeter::result() const {
    if (avg_.empty() || !fs_ || !f_) return std::nullopt;
    const std::vector<double>& f = *f_;
    const std::size_t n = avg_.size();
    SpectrumResult r;
    r.f = f_;
    std::vector<float> db(n);
    for (std::size_t i = 0; i < n; ++i) db[i] = static_cast<float>(10.0 * std::log10(avg_[i] + 1e-30));
    r.db = std::make_shared<const std::vector<float>>(std::move(db));

    const auto mean_where = [&](auto inside) -> std::optional<double> {
        double sum = 0.0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (inside(f[i])) {
                sum += avg_[i];
                ++count;
            }
        if (count == 0) return std::nullopt;
        return sum / static_cast<double>(count);
    };
    r.inband_db =
        10.0 *
        std::log10(mean_where([](double hz) { return std::abs(hz) < INBAND_HZ; }).value_or(0.0) + 1e-30);
    r.edge = std::min(EDGE_HZ, EDGE_SHARE_OF_RATE * *fs_);
    r.lo = std::min(LO_HZ, r.edge - MIN_SHOULDER_HZ);
    const auto shoulder = [&](std::optional<double> level) -> std::optional<double> {
        if (!level) return std::nullopt;
        return r.inband_db - 10.0 * std::log10(*level + 1e-30);
    };
    r.shoulder_l = shoulder(mean_where([&](double hz) { return -r.edge < hz && hz < -r.lo; }));
    r.shoulder_r = shoulder(mean_where([&](double hz) { return r.lo < hz && hz < r.edge; }));

    // A zero spectrum has no distribution of power: its bandwidth is 0.
    std::vector<double> cumulative(n);
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) cumulative[i] = total += avg_[i];
    if (total > 0.0) {
        const auto first_reaching = [&](double share) {
            std::size_t i = 0;
            while (i + 1 < n && cumulative[i] / total < share) ++i;
            return i;
        };
        r.bw99 = f[first_reaching(1.0 - TAIL_SHARE)] - f[first_reaching(TAIL_SHARE)];
    }
    return r;
}

}  // namespace ombrix::dsp
