// OfdmDemod: demodulation of one locked frame (symbol spectra, frame test, timing and frequency
// tracking) and the D-QPSK soft bits.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ombrix/dsp/base/numeric.h"
#include "ombrix/dsp/ofdm.h"
#include "ombrix/dsp/tables.h"

namespace ombrix::dsp {
namespace {

// A path counts for timing when its power exceeds this share of the strongest.
constexpr float FIRST_PATH_SHARE = 0.1f;
// A neighbouring whole-carrier shift must correlate this much better to count as a carrier slip.
constexpr double SLIP_RATIO = 1.5;
// The null power leaves out the end of the null symbol, where the next symbol's filter tail and
// timing errors spill in.
constexpr int NULL_POWER_TAIL = 200;

// Start of the FFT window of symbol l (0 = phase reference) in a frame segment.
constexpr std::size_t window_start(int symbol) {
    return static_cast<std::size_t>(T_NULL + symbol * T_S + T_G - OfdmDemod::MARGIN);
}

double mean_power(std::span<const cf32> x) {
    double sum = 0.0;
    for (const cf32 v : x) sum += std::norm(v);
    return x.empty() ? 0.0 : sum / static_cast<double>(x.size());
}

}  // namespace

std::span<const cf32> FrameResult::carrier_row(int symbol) const {
    return std::span(carriers).subspan(static_cast<std::size_t>(symbol) * K, K);
}

std::span<const float> FrameResult::soft_row(int row) const {
    return std::span(soft).subspan(static_cast<std::size_t>(row) * BITS_PER_SYMBOL, BITS_PER_SYMBOL);
}

std::optional<FrameResult> OfdmDemod::demodulate_frame() {
    const std::span<const cf32> seg(buf_.data() + pos_, FRAME + T_NULL);
    nco(seg, phase_, mixed_);
    const std::span<const cf32> x(mixed_);
    phase_ = floor_mod(phase_ - 2.0 * std::numbers::pi * freq_ * FRAME / FS, 2.0 * std::numbers::pi);

    for (int l = 0; l < L_SYMBOLS; ++l)
        std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(window_start(l)), T_U,
                    symbols_.begin() + static_cast<std::ptrdiff_t>(l) * T_U);
    symbol_fft_.forward_rows(symbols_, symbols_);
    const std::span<const cf32> prs_spectrum = std::span<const cf32>(symbols_).first(T_U);

    // Impulse response from the phase reference symbol.
    for (std::size_t b = 0; b < T_U; ++b) spectrum_[b] = prs_spectrum[b] * prs_conj_freq_[b];
    fft_.inverse(spectrum_, spectrum_);
    std::vector<float> cir(T_U);
    for (std::size_t i = 0; i < T_U; ++i) cir[i] = std::norm(spectrum_[i]);
    if (!frame_good(cir)) {
        ++bad_;
        pos_ += FRAME;
        if (bad_ >= MAX_BAD) {
            locked_ = false;
            ++lost_;
        }
        return std::nullopt;
    }
    bad_ = 0;

    FrameResult r;
    r.carriers.resize(static_cast<std::size_t>(L_SYMBOLS) * K);
    for (int l = 0; l < L_SYMBOLS; ++l) {
        const cf32* row = symbols_.data() + static_cast<std::size_t>(l) * T_U;
        cf32* out = r.carriers.data() + static_cast<std::size_t>(l) * K;
        for (std::size_t i = 0; i < K; ++i) out[i] = row[CARRIER_BINS[i]];
    }
    r.null_bins.resize(T_U);
    fft_.forward(x.subspan(T_NULL - T_U - MARGIN, T_U), r.null_bins);

    r.timing_adj = timing_adjustment(cir);

    // Frequency tracking from the guard intervals, which repeat the ends of their symbols; the
    // positions nearest the symbol edges are left out as they catch timing errors and echoes.
    std::complex<double> c;
    for (int l = 0; l < L_SYMBOLS; ++l) {
        const cf32* guard = x.data() + T_NULL + static_cast<std::size_t>(l) * T_S;
        std::complex<float> symbol_sum;
        for (int j = MARGIN; j < T_G - MARGIN; ++j) symbol_sum += std::conj(guard[j + T_U]) * guard[j];
        c += std::complex<double>(symbol_sum);
    }
    const double residual = -std::arg(c) * FS / (2.0 * std::numbers::pi * T_U);
    // An overflowing sample makes the sum non-finite; a frequency of NaN would end the lock.
    if (std::isfinite(residual)) freq_ += tracking_step(residual);

    const int slip =
        carrier_slip(int_metric(prs_spectrum, -1), int_metric(prs_spectrum, 0), int_metric(prs_spectrum, 1));
    if (slip != 0) {
        freq_ += slip * CARRIER_SPACING;
        ++int_slips_;
    }
    ++int_check_;

    r.cir = std::move(cir);
    r.freq_offset = freq_;
    r.frame_power = mean_power(seg.subspan(T_NULL, FRAME));
    r.null_power = mean_power(seg.first(T_NULL - NULL_POWER_TAIL));
    r.index = frames_;
    r.soft = soft_bits(r.carriers);
    ++frames_;
    pos_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(pos_) + FRAME + r.timing_adj);
    return r;
}

double OfdmDemod::peak_to_median(std::span<const float> cir) {
    const float peak = *std::max_element(cir.begin(), cir.end());
    return peak / (median(cir) + 1e-30);
}

bool OfdmDemod::frame_good(std::span<const float> cir) {
    // An overflowing input makes the response infinite; inf over inf is no peak.
    const double quality = peak_to_median(cir);
    return std::isfinite(quality) && quality >= MIN_PEAK_TO_MEDIAN;
}

int OfdmDemod::timing_adjustment(std::span<const float> cir) {
    // The first path above a tenth of the strongest within the guard interval decides, so that a
    // pre-echo is not left to spill into the FFT window even when a later path is stronger.
    const auto lag_of = [](std::size_t i) {
        return i <= T_U / 2 ? static_cast<int>(i) : static_cast<int>(i) - T_U;
    };
    const float peak = *std::max_element(cir.begin(), cir.end());
    std::optional<int> first_path;
    for (std::size_t i = 0; i < cir.size(); ++i) {
        const int lag = lag_of(i);
        if (cir[i] > FIRST_PATH_SHARE * peak && std::abs(lag) < T_G && (!first_path || lag < *first_path))
            first_path = lag;
    }
    const int first = first_path.value_or(lag_of(argmax_first(cir)));
    const int raw = first - MARGIN;
    return std::abs(raw) <= 1 ? 0 : std::clamp(raw, -MAX_TIMING_STEP, MAX_TIMING_STEP);
}

double OfdmDemod::tracking_step(double residual_hz) {
    // Half the measured residual per frame smooths the noise of a single frame's estimate.
    return std::clamp(residual_hz / 2.0, -MAX_FREQ_STEP_HZ, MAX_FREQ_STEP_HZ);
}

int OfdmDemod::carrier_slip(double below, double centre, double above) {
    // A whole-carrier slip shows as a better correlation one bin away.
    if (std::max(below, above) <= SLIP_RATIO * centre) return 0;
    return below > above ? -1 : 1;
}

std::vector<float> OfdmDemod::soft_bits(std::span<const cf32> carriers) {
    std::vector<float> soft(static_cast<std::size_t>(SOFT_ROWS) * BITS_PER_SYMBOL);
    std::vector<cf32> products(K);
    for (int row = 0; row < SOFT_ROWS; ++row) {
        const cf32* previous = carriers.data() + static_cast<std::size_t>(row) * K;
        const cf32* current = previous + K;
        double magnitude = 0.0;
        for (std::size_t n = 0; n < K; ++n) {
            const auto at = static_cast<std::size_t>(FI_POS[n]);
            products[n] = current[at] * std::conj(previous[at]);
            magnitude += std::abs(products[n]);
        }
        const float scale = 1.0f / static_cast<float>(magnitude / K + 1e-12);
        float* out = soft.data() + static_cast<std::size_t>(row) * BITS_PER_SYMBOL;
        for (std::size_t n = 0; n < K; ++n) {
            out[n] = products[n].real() * scale;
            out[n + K] = products[n].imag() * scale;
        }
    }
    return soft;
}

}  // namespace ombrix::dsp
