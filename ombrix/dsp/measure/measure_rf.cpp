// RfMeasure's frame handling: the CNR of every frame, the impulse response and the TII
// collection, and the windows that the readings are summed over. The SNR, phase error,
// constellation and coherent MER of a measurable frame, evaluated on one group of carriers a frame,
// are in measure_rf_eval.cpp.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <numeric>
#include <stdexcept>

#include "ombrix/base/decibel.h"
#include "ombrix/base/numeric.h"
#include "ombrix/dsp/measure/measure.h"
#include "ombrix/dsp/measure/measure_rf_internal.h"
#include "ombrix/dsp/tables.h"

namespace ombrix::dsp {
namespace {

// CNR: the carrier power is sampled on every 5th symbol from the first after the phase reference.
constexpr int CNR_SYMBOL_STEP = 5;
// Averaging factor per frame for the impulse response.
constexpr double CIR_EMA = 0.2;
// A frame whose null symbol holds less noise than the ceiling allows for measured none: its
// null symbol is digital silence.
const double CNR_CEILING_LIN = std::pow(10.0, CNR_CEILING_DB / 10.0);
// A symbol with less power than this share of the frame's median symbol is digital silence: zero
// samples, not a fade, which the channel spreads over the band and over several frames.
constexpr double SILENT_SYMBOL_SHARE = 0.01;
constexpr std::size_t SILENCE_RUNS = 4, SILENCE_RUN = 16;
// TII frame test: both carriers of a TII pair carry the same value, so the sum of every pair's
// product stands out of the noise of that sum, whose power is the pairs' count times the noise
// power squared. Past this multiple of it noise alone passes in 3e-5 of the frames (the sum is
// complex Gaussian), about once an hour of frames without TII; one transmitter at C/N 5 dB passes
// in one frame of ten.
constexpr double TII_FRAME_DETECTION = 10.4;
constexpr int TII_BASE[RfMeasure::TII_QUARTERS] = {-768, -384, 1, 385};
// A frame feeds the impulse-response and TII history only when its paths stand where the history
// has them: its window at most this many samples off the first path (a path further off would
// stand beside its place as an echo that is not there, closer ones merge into one peak) and its
// carrier no whole carrier spacing from the frame before (a slip: the frame was read a carrier
// off, its phase reference matched against a neighbour's pattern and its TII carriers against
// their neighbours).
constexpr int HISTORY_TIMING_TOLERANCE = 3;

constexpr std::size_t tii_index(int g, int c, int b) {
    return (static_cast<std::size_t>(g) * RfMeasure::TII_SUBS + c) * RfMeasure::TII_GROUPS + b;
}

}  // namespace

double RfMeasure::steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

RfMeasure::RfMeasure(Clock clock)
    : clock_(std::move(clock)),
      tii_hist_(TII_HISTORY),
      tii_cir_(static_cast<std::size_t>(TII_HISTORY) * T_U),
      cir_fft_(T_U),
      tii_fft_(4 * T_U),
      cir_bins_(T_U),
      cir_frame_(T_U),
      tii_bins_(4 * T_U),
      tii_acc_(4 * T_U),
      bin_power_(K),
      packed_(static_cast<std::size_t>(L_SYMBOLS) * K),
      diff_(rf::DIFF_ROWS * K),
      diff_power_(rf::DIFF_ROWS * K),
      decisions_(rf::DIFF_ROWS * K),
      symbol_turn_(rf::DIFF_ROWS),
      rho_(K),
      row_scale_(K),
      gain_sum_(K),
      err_sum_(K),
      phase_sum_(K),
      mer_signal_(K),
      mer_noise_(K),
      decided_(K) {
    tiles_.reserve(rf::TILES);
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
    cnr_window_.clear();
    band_window_.clear();
    carrier_hist_.assign(K, {});
    carrier_next_.assign(K, 0);
    evaluations_ = 0;
    cnr_at_.reset();
    figures_at_.reset();
    mer_carrier_.clear();
    phase_err_carrier_.clear();
    constellation_next_.assign(rf::CONST_ROWS * rf::CONST_COLUMNS, cf32{});
    cir_avg_.clear();
    tii_hist_next_ = 0;
    tii_hist_count_ = 0;
    tii_frames_ = 0;
    tii_seen_s_.reset();
    tii_level_weight_ = 0.0;
    tii_cache_.clear();
    last_carrier_.reset();
    frames_ = 0;
    mer_carrier_db_.reset();
    phase_err_out_.reset();
    constellation_ = std::make_shared<std::vector<cf32>>();
}

std::span<const double> RfMeasure::cir_avg() const { return cir_avg_; }

RfMeasurement RfMeasure::update(const FrameResult& fr) {
    if (fr.carriers.size() != static_cast<std::size_t>(L_SYMBOLS) * K || fr.null_bins.size() != T_U)
        throw std::invalid_argument("frame record of the wrong shape");
    ++frames_;
    const bool aligned = aligned_with_history(fr);
    // A frame cut by zero samples shows a signal that was not there for part of it: its null
    // symbol or its symbols read no noise or no carrier, and its decisions break off.
    if (partly_silent(fr)) return snapshot();
    double noise = 0.0;
    measure_cnr(fr, noise);
    if (aligned && fr.settled) {
        measure_cir(fr);
        measure_tii(fr, noise);
    }
    if (fr.measurable()) evaluate(fr);
    return snapshot();
}

RfMeasurement RfMeasure::snapshot() const {
    RfMeasurement m;
    if (!cnr_window_.empty()) {
        const auto [signal, noise, silent] = cnr_window_.sums();
        if (noise > 0.0)
            m.cnr = std::min(power_db(std::max(signal - noise, 1e-6 * signal) / noise), CNR_CEILING_DB);
        else if (silent >= CEILING_FRAMES)
            m.cnr = CNR_CEILING_DB;
    }
    if (!band_window_.empty()) {
        // Each group of carriers by the mean of its evaluations in the window.
        const auto sums = band_window_.sums();
        double mer_signal = 0.0, mer_noise = 0.0, snr_signal = 0.0, snr_noise = 0.0;
        for (std::size_t at = 0; at < sums.size(); at += BAND_POWERS) {
            const double evaluations = sums[at + 4];
            if (evaluations == 0.0) continue;
            mer_signal += sums[at] / evaluations;
            mer_noise += sums[at + 1] / evaluations;
            snr_signal += sums[at + 2] / evaluations;
            snr_noise += sums[at + 3] / evaluations;
        }
        m.mer = rf::without_decision_bias(power_db(mer_signal / std::max(mer_noise, 1e-30)));
        m.snr = power_db(snr_signal / std::max(snr_noise, 1e-12 * snr_signal));
    }
    m.mer_carrier = mer_carrier_db_;
    m.phase_err_carrier = phase_err_out_;
    m.constellation = constellation_;
    return m;
}

bool RfMeasure::aligned_with_history(const FrameResult& fr) {
    const bool slipped = last_carrier_ && std::abs(fr.freq_offset - *last_carrier_) > CARRIER_SPACING / 2.0;
    last_carrier_ = fr.freq_offset;
    return !slipped && std::abs(fr.timing_adj) <= HISTORY_TIMING_TOLERANCE;
}

void RfMeasure::measure_cnr(const FrameResult& fr, double& noise) {
    // The carrier power of the data symbols against the noise per carrier in the null symbol; the
    // median of the null bins ignores TII carriers, and the median of an exponentially distributed
    // noise power is ln 2 times its mean.
    double signal = 0.0;
    int rows = 0;
    for (int l = 1; l < L_SYMBOLS; l += CNR_SYMBOL_STEP, ++rows)
        for (const cf32 v : fr.carrier_row(l)) signal += abs2(v);
    signal /= static_cast<double>(rows) * K;
    for (std::size_t j = 0; j < K; ++j) bin_power_[j] = abs2(fr.null_bins[CARRIER_BINS[j]]);
    noise = median_in_place(bin_power_) / std::numbers::ln2;
    // A null symbol of digital silence adds neither carrier nor noise: counted with the frames of
    // noise, its carrier power would lift the CNR by the share of such frames in the window.
    if (noise * (1.0 + CNR_CEILING_LIN) > signal)
        cnr_window_.add(frames_, {signal, noise, 0.0});
    else
        cnr_window_.add(frames_, {0.0, 0.0, 1.0});
    cnr_at_ = clock_();
}

bool RfMeasure::partly_silent(const FrameResult& fr) {
    // A few runs of carriers spread over the band tell a symbol of zero samples from one of signal,
    // and read a few cache lines of each symbol where every carrier would read them all.
    std::array<double, L_SYMBOLS> power{};
    for (int l = 0; l < L_SYMBOLS; ++l) {
        const std::span<const cf32> row = fr.carrier_row(l);
        for (std::size_t run = 0; run < K; run += K / SILENCE_RUNS)
            for (std::size_t j = run; j < run + SILENCE_RUN; ++j)
                power[static_cast<std::size_t>(l)] += abs2(row[j]);
    }
    std::array<double, L_SYMBOLS> ordered = power;
    const double typical = median_in_place(ordered);
    return std::any_of(power.begin(), power.end(),
                       [&](double p) { return !(p >= SILENT_SYMBOL_SHARE * typical); }) ||
           typical == 0.0;
}

RfHeld RfMeasure::held_after(double seconds) const {
    const double now = clock_();
    const auto held = [&](const std::optional<double>& at) { return !at || now - *at > seconds; };
    const bool figures = held(figures_at_);
    return {held(cnr_at_), figures, figures};
}

void RfMeasure::measure_cir(const FrameResult& fr) {
    const std::span<const cf32> prs = fr.carrier_row(0);
    std::fill(cir_bins_.begin(), cir_bins_.end(), cf32{});
    double prs_power = 0.0;
    for (std::size_t j = 0; j < K; ++j) {
        cir_bins_[CARRIER_BINS[j]] = mul_conj(prs[j], PRS_CARRIERS[j]) * cir_win_[j];
        prs_power += abs2(prs[j]);
    }
    cir_fft_.inverse(cir_bins_, cir_bins_);
    const double unit = prs_power / K + 1e-30;
    for (std::size_t n = 0; n < T_U; ++n) cir_frame_[n] = abs2(cir_bins_[n]) / unit;
    if (cir_avg_.empty()) {
        cir_avg_ = cir_frame_;
        return;
    }
    for (std::size_t n = 0; n < T_U; ++n) cir_avg_[n] += CIR_EMA * (cir_frame_[n] - cir_avg_[n]);
}

void RfMeasure::measure_tii(const FrameResult& fr, double noise) {
    const auto bin = [](int k) { return static_cast<std::size_t>(floor_mod(k, T_U)); };
    std::complex<double> pairs{};
    for (const int k : tii_k_)
        pairs += mul_conj(std::complex<double>(fr.null_bins[bin(k)]),
                          std::complex<double>(fr.null_bins[bin(k + 1)]));
    if (!(std::norm(pairs) > TII_FRAME_DETECTION * static_cast<double>(tii_k_.size()) * noise * noise))
        return;

    ++tii_frames_;
    // After a stretch without TII the transmitters are found anew, not from where they were then.
    if (tii_gone()) {
        tii_hist_next_ = 0;
        tii_hist_count_ = 0;
        tii_level_weight_ = 0.0;
    }
    // Both carriers of a pair carry the phase-reference phase of the pair's first carrier.
    TiiFrame& x = tii_hist_[tii_hist_next_];
    for (std::size_t i = 0; i < tii_k_.size(); ++i) {
        const int k = tii_k_[i];
        x[2 * i] = cf32(mul(std::complex<double>(fr.null_bins[bin(k)]), tii_phase_[i]));
        x[2 * i + 1] = cf32(mul(std::complex<double>(fr.null_bins[bin(k + 1)]), tii_phase_[i]));
    }
    add_tii_levels(x);
    std::copy(cir_bins_.begin(), cir_bins_.end(),
              tii_cir_.begin() + static_cast<std::ptrdiff_t>(tii_hist_next_ * T_U));
    tii_hist_next_ = (tii_hist_next_ + 1) % TII_HISTORY;
    tii_hist_count_ = std::min<std::size_t>(tii_hist_count_ + 1, TII_HISTORY);
    tii_seen_s_ = clock_();
}

bool RfMeasure::tii_gone() const { return tii_seen_s_ && clock_() - *tii_seen_s_ > TII_HOLD_S; }

}  // namespace ombrix::dsp
