// RfMeasure: per-frame CNR, impulse response and TII collection, and the SNR, phase error,
// constellation and coherent MER evaluated on every 8th frame.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "ombrix/dsp/base/decibel.h"
#include "ombrix/dsp/base/numeric.h"
#include "ombrix/dsp/measure.h"
#include "ombrix/dsp/tables.h"

namespace ombrix::dsp {
namespace {

constexpr int DIFF_ROWS = L_SYMBOLS - 1;
// CNR: the carrier power is sampled on every 5th symbol from the first after the phase reference.
constexpr int CNR_SYMBOL_STEP = 5;
// Averaging factors: per frame for CNR and impulse response, per evaluation for the constellation
// figures, per TII frame for the TII energies.
constexpr double CNR_EMA = 0.25;
constexpr double CIR_EMA = 0.2;
constexpr double EVAL_EMA = 0.25;
constexpr double TII_EMA = 0.3;
constexpr int EVAL_EVERY = 8;
// The coherent channel estimate averages this many symbols.
constexpr int CHANNEL_SPAN = 9;
// The constellation sample: every 7th differential symbol, every 5th carrier.
constexpr int CONST_ROW_STEP = 7;
constexpr int CONST_CARRIER_STEP = 5;
// TII frame test: the strongest group against the median of all groups, and against the noise
// of its 8 carriers.
constexpr double TII_PEAK_TO_MEDIAN = 12.0;
constexpr double TII_PEAK_TO_NOISE = 4.0;
constexpr int TII_BASE[RfMeasure::TII_QUARTERS] = {-768, -384, 1, 385};

// Exponential moving average whose first value is the first measurement itself.
double ema(const std::optional<double>& old, double value, double a) {
    return old ? *old + a * (value - *old) : value;
}

constexpr std::size_t tii_index(int g, int c, int b) {
    return (static_cast<std::size_t>(g) * RfMeasure::TII_SUBS + c) * RfMeasure::TII_GROUPS + b;
}

float sgn(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }

}  // namespace

double RfMeasure::steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

RfMeasure::RfMeasure(Clock clock)
    : clock_(std::move(clock)),
      tii_hist_(TII_HISTORY),
      cir_fft_(T_U),
      tii_fft_(4 * T_U),
      cir_bins_(T_U),
      cir_frame_(T_U),
      tii_bins_(4 * T_U),
      tii_acc_(4 * T_U),
      bin_power_(K),
      diff_(static_cast<std::size_t>(DIFF_ROWS) * K),
      decisions_(static_cast<std::size_t>(DIFF_ROWS) * K) {
    reset();
    for (int g = 0; g < TII_QUARTERS; ++g)
        for (int c = 0; c < TII_SUBS; ++c)
            for (int b = 0; b < TII_GROUPS; ++b) {
                const int k = TII_BASE[g] + 2 * c + 48 * b;
                tii_k_[tii_index(g, c, b)] = k;
                tii_phase_[tii_index(g, c, b)] =
                    std::polar(1.0, -PRS_PHASE[static_cast<std::size_t>(carrier_position(k))]);
            }
    // Hann window of K + 2 points without its zero end points, so no carrier is lost.
    for (int j = 0; j < K; ++j)
        cir_win_[static_cast<std::size_t>(j)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (j + 1) / (K + 1)));
}

void RfMeasure::reset() {
    cnr_lin_.reset();
    mer_lin_.reset();
    snr_lin_.reset();
    mer_carrier_.clear();
    phase_err_carrier_.clear();
    cir_avg_.clear();
    tii_e_.reset();
    tii_hist_next_ = 0;
    tii_hist_count_ = 0;
    tii_frames_ = 0;
    tii_cache_.clear();
    frames_ = 0;
    mer_carrier_db_.reset();
    phase_err_out_.reset();
    constellation_ = std::make_shared<const std::vector<cf32>>();
}

std::span<const double> RfMeasure::cir_avg() const { return cir_avg_; }

RfMeasurement RfMeasure::update(const FrameResult& fr) {
    if (fr.carriers.size() != static_cast<std::size_t>(L_SYMBOLS) * K || fr.null_bins.size() != T_U)
        throw std::invalid_argument("frame record of the wrong shape");
    ++frames_;
    double noise = 0.0;
    measure_cnr(fr, noise);
    measure_cir(fr);
    measure_tii(fr, noise);
    if (frames_ % EVAL_EVERY != 0 && mer_lin_) return snapshot();
    evaluate(fr);
    return snapshot();
}

RfMeasurement RfMeasure::snapshot() const {
    RfMeasurement m;
    if (cnr_lin_) m.cnr = power_db(*cnr_lin_);
    if (mer_lin_) m.mer = power_db(*mer_lin_);
    if (snr_lin_) m.snr = power_db(*snr_lin_);
    m.mer_carrier = mer_carrier_db_;
    m.phase_err_carrier = phase_err_out_;
    m.constellation = constellation_;
    return m;
}

void RfMeasure::measure_cnr(const FrameResult& fr, double& noise) {
    // The carrier power of the data symbols against the noise per carrier in the null symbol; the
    // median of the null bins ignores TII carriers, and the median of an exponentially distributed
    // noise power is ln 2 times its mean.
    double signal = 0.0;
    int rows = 0;
    for (int l = 1; l < L_SYMBOLS; l += CNR_SYMBOL_STEP, ++rows)
        for (const cf32 v : fr.carrier_row(l)) signal += std::norm(v);
    signal /= static_cast<double>(rows) * K;
    for (std::size_t j = 0; j < K; ++j) bin_power_[j] = std::norm(fr.null_bins[CARRIER_BINS[j]]);
    noise = median(std::span<const double>(bin_power_)) / std::numbers::ln2;
    const double cnr = std::max(signal - noise, 1e-6 * signal) / std::max(noise, 1e-30);
    cnr_lin_ = ema(cnr_lin_, cnr, CNR_EMA);
}

void RfMeasure::measure_cir(const FrameResult& fr) {
    const std::span<const cf32> prs = fr.carrier_row(0);
    std::fill(cir_bins_.begin(), cir_bins_.end(), cf32{});
    double prs_power = 0.0;
    for (std::size_t j = 0; j < K; ++j) {
        cir_bins_[CARRIER_BINS[j]] = prs[j] * std::conj(PRS_CARRIERS[j]) * cir_win_[j];
        prs_power += std::norm(prs[j]);
    }
    cir_fft_.inverse(cir_bins_, cir_bins_);
    const double unit = prs_power / K + 1e-30;
    for (std::size_t n = 0; n < T_U; ++n) cir_frame_[n] = std::norm(cir_bins_[n]) / unit;
    if (cir_avg_.empty()) {
        cir_avg_ = cir_frame_;
        return;
    }
    for (std::size_t n = 0; n < T_U; ++n) cir_avg_[n] += CIR_EMA * (cir_frame_[n] - cir_avg_[n]);
}

void RfMeasure::measure_tii(const FrameResult& fr, double noise) {
    const auto bin = [](int k) { return static_cast<std::size_t>(floor_mod(k, T_U)); };
    TiiEnergies e{};
    for (int c = 0; c < TII_SUBS; ++c)
        for (int b = 0; b < TII_GROUPS; ++b) {
            double sum = 0.0;
            for (int g = 0; g < TII_QUARTERS; ++g) {
                const int k = tii_k_[tii_index(g, c, b)];
                sum += std::norm(fr.null_bins[bin(k)]) + std::norm(fr.null_bins[bin(k + 1)]);
            }
            e[static_cast<std::size_t>(c * TII_GROUPS + b)] = sum;
        }
    const double peak = *std::max_element(e.begin(), e.end());
    const double typical = median(std::span<const double>(e));
    if (!(peak > TII_PEAK_TO_MEDIAN * typical && peak > TII_PEAK_TO_NOISE * noise * 8)) return;

    ++tii_frames_;
    if (!tii_e_) {
        tii_e_ = e;
    } else {
        for (std::size_t i = 0; i < e.size(); ++i) (*tii_e_)[i] += TII_EMA * (e[i] - (*tii_e_)[i]);
    }
    // Both carriers of a pair carry the phase-reference phase of the pair's first carrier.
    TiiFrame& x = tii_hist_[tii_hist_next_];
    for (std::size_t i = 0; i < tii_k_.size(); ++i) {
        const int k = tii_k_[i];
        x[2 * i] = cf32(std::complex<double>(fr.null_bins[bin(k)]) * tii_phase_[i]);
        x[2 * i + 1] = cf32(std::complex<double>(fr.null_bins[bin(k + 1)]) * tii_phase_[i]);
    }
    tii_hist_next_ = (tii_hist_next_ + 1) % TII_HISTORY;
    tii_hist_count_ = std::min<std::size_t>(tii_hist_count_ + 1, TII_HISTORY);
}

void RfMeasure::evaluate(const FrameResult& fr) {
    const cf32* d = fr.carriers.data();
    const auto at = [](int row, int j) {
        return static_cast<std::size_t>(row) * K + static_cast<std::size_t>(j);
    };

    // Differential products, with the common phase of each symbol (residual frequency error and
    // phase noise) removed modulo the quarter turn of the D-QPSK.
    for (int r = 0; r < DIFF_ROWS; ++r) {
        std::complex<double> fourth{};
        for (int j = 0; j < K; ++j) {
            const cf32 z = d[at(r + 1, j)] * std::conj(d[at(r, j)]);
            diff_[at(r, j)] = z;
            const std::complex<double> z2 = std::complex<double>(z) * std::complex<double>(z);
            fourth += z2 * z2;
        }
        const double theta = std::arg(-fourth) / 4.0;
        const cf32 turn = std::polar(1.0f, static_cast<float>(-theta));
        for (int j = 0; j < K; ++j) diff_[at(r, j)] *= turn;
    }

    // Normalised per carrier, then decided; sgn(0) = 0 leaves an all-zero product undecided.
    const float half_sqrt2 = static_cast<float>(std::numbers::sqrt2 / 2.0);
    for (int j = 0; j < K; ++j) {
        double power = 0.0;
        for (int r = 0; r < DIFF_ROWS; ++r) power += std::norm(diff_[at(r, j)]);
        const double rho = std::sqrt(power / DIFF_ROWS) + 1e-30;
        for (int r = 0; r < DIFF_ROWS; ++r) {
            cf32& z = diff_[at(r, j)];
            z = cf32(std::complex<double>(z) / rho);
            decisions_[at(r, j)] = cf32(sgn(z.real()) * half_sqrt2, sgn(z.imag()) * half_sqrt2);
        }
    }

    double gain = 0.0;
    for (std::size_t i = 0; i < diff_.size(); ++i) gain += (diff_[i] * std::conj(decisions_[i])).real();
    gain /= static_cast<double>(diff_.size());
    double err = 0.0;
    for (std::size_t i = 0; i < diff_.size(); ++i)
        err += std::norm(std::complex<double>(diff_[i]) - gain * std::complex<double>(decisions_[i]));
    err /= static_cast<double>(diff_.size());
    snr_lin_ = ema(snr_lin_, gain * gain / std::max(err, 1e-12), EVAL_EMA);

    std::vector<double> phase_err(K);
    for (int j = 0; j < K; ++j) {
        double sum = 0.0;
        for (int r = 0; r < DIFF_ROWS; ++r) {
            const double deg =
                std::arg(diff_[at(r, j)] * std::conj(decisions_[at(r, j)])) * 180.0 / std::numbers::pi;
            sum += deg * deg;
        }
        phase_err[static_cast<std::size_t>(j)] = std::sqrt(sum / DIFF_ROWS);
    }
    if (phase_err_carrier_.empty()) {
        phase_err_carrier_ = std::move(phase_err);
    } else {
        for (std::size_t j = 0; j < K; ++j)
            phase_err_carrier_[j] += EVAL_EMA * (phase_err[j] - phase_err_carrier_[j]);
    }
    phase_err_out_ =
        std::make_shared<const std::vector<float>>(phase_err_carrier_.begin(), phase_err_carrier_.end());

    std::vector<cf32> points;
    points.reserve(static_cast<std::size_t>((DIFF_ROWS + CONST_ROW_STEP - 1) / CONST_ROW_STEP) *
                   ((K + CONST_CARRIER_STEP - 1) / CONST_CARRIER_STEP));
    const float scale = static_cast<float>(std::numbers::sqrt2 / std::max(gain, 1e-6));
    for (int r = 0; r < DIFF_ROWS; r += CONST_ROW_STEP)
        for (int j = 0; j < K; j += CONST_CARRIER_STEP) points.push_back(diff_[at(r, j)] * scale);
    constellation_ = std::make_shared<const std::vector<cf32>>(std::move(points));

    // Coherent MER: the ideal symbols follow from the phase reference and the decisions; the
    // channel is their ratio to the received symbols, averaged over CHANNEL_SPAN symbols. The
    // error of that average shares 1/CHANNEL_SPAN of each symbol's own noise, hence the
    // correction of the noise by CHANNEL_SPAN / (CHANNEL_SPAN - 1). A carrier with an undecided
    // product has no ideal symbols from there on and is left out.
    std::vector<double> mer_new(K, 0.0);
    std::vector<bool> decided(K, true);
    double ps_total = 0.0, pn_total = 0.0;
    std::array<std::complex<double>, L_SYMBOLS> ideal{};
    std::array<std::complex<double>, L_SYMBOLS + 1> channel_sum{};
    for (int j = 0; j < K; ++j) {
        ideal[0] = std::complex<double>(PRS_CARRIERS[static_cast<std::size_t>(j)]);
        for (int l = 1; l < L_SYMBOLS && decided[j]; ++l) {
            const cf32 dec = decisions_[at(l - 1, j)];
            decided[j] = dec != cf32{};
            ideal[l] = ideal[l - 1] * std::complex<double>(dec);
        }
        if (!decided[j]) continue;
        for (int l = 0; l < L_SYMBOLS; ++l)
            channel_sum[l + 1] = channel_sum[l] + std::complex<double>(d[at(l, j)]) / ideal[l];
        double ps = 0.0, pn = 0.0;
        for (int l = 0; l < L_SYMBOLS; ++l) {
            const int lo = std::min(std::max(l - CHANNEL_SPAN / 2, 0), L_SYMBOLS - CHANNEL_SPAN);
            const std::complex<double> reference =
                (channel_sum[lo + CHANNEL_SPAN] - channel_sum[lo]) / double(CHANNEL_SPAN) * ideal[l];
            ps += std::norm(reference);
            pn += std::norm(std::complex<double>(d[at(l, j)]) - reference);
        }
        pn = pn * CHANNEL_SPAN / (CHANNEL_SPAN - 1) + 1e-30;
        mer_new[static_cast<std::size_t>(j)] = ps / pn;
        ps_total += ps;
        pn_total += pn;
    }
    if (mer_carrier_.empty()) {
        mer_carrier_ = std::move(mer_new);
    } else {
        for (std::size_t j = 0; j < K; ++j)
            if (decided[j]) mer_carrier_[j] += EVAL_EMA * (mer_new[j] - mer_carrier_[j]);
    }
    std::vector<float> mer_db(K);
    for (std::size_t j = 0; j < K; ++j)
        mer_db[j] = static_cast<float>(10.0 * std::log10(mer_carrier_[j] + 1e-30));
    mer_carrier_db_ = std::make_shared<const std::vector<float>>(std::move(mer_db));
    mer_lin_ = ema(mer_lin_, ps_total / std::max(pn_total, 1e-30), EVAL_EMA);
}

}  // namespace ombrix::dsp
