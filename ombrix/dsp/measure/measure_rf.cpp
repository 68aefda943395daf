// RfMeasure's frame handling: one walk down the frame's rows for what every frame sums and the
// common phases, the CNR of every frame, the impulse response and the TII collection, and the
// windows that the readings are summed over. The SNR, phase error, constellation and coherent MER
// of a measurable frame, evaluated on one group of carriers a frame, are in measure_rf_eval.cpp.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <numeric>
#include <stdexcept>

#include "ombrix/base/decibel.h"
#include "ombrix/base/numeric.h"
#include "ombrix/base/simd.h"
#include "ombrix/dsp/measure/measure.h"
#include "ombrix/dsp/measure/measure_rf_internal.h"
#include "ombrix/dsp/tables.h"

namespace ombrix::dsp {
namespace {

using rf::DIFF_ROWS;
using rf::MER_TILE;

// CNR: the carrier power is sampled on every 5th symbol from the first after the phase reference.
constexpr std::size_t CNR_SYMBOL_STEP = 5;
constexpr std::size_t CNR_ROWS = (L_SYMBOLS - 2) / CNR_SYMBOL_STEP + 1;
// A sampled symbol's power is one running sum in double, carrier after carrier, bound by the
// latency of its additions. It is spread over the passes of the rows from its own on, a few
// carriers beside each step of the fourth powers, where it runs in the shadow of their vector work.
constexpr std::size_t CNR_PARTS = 4;
constexpr std::size_t CNR_PART = K / CNR_PARTS;
static_assert(K % CNR_PARTS == 0 && CNR_PARTS <= CNR_SYMBOL_STEP &&
              (CNR_ROWS - 1) * CNR_SYMBOL_STEP + CNR_PARTS <= DIFF_ROWS);
// The fourth powers take this many carriers a step, and the CNR's sum as many beside them.
constexpr std::size_t PHASE_LANES = 8;
constexpr std::size_t CNR_BESIDE = CNR_PART / (K / PHASE_LANES);
static_assert(K % PHASE_LANES == 0 && CNR_BESIDE * (K / PHASE_LANES) == CNR_PART);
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

// The powers of n carriers added to `sum` one after the other.
[[gnu::always_inline]] inline void add_powers(const cf32* v, std::size_t n, double& sum) {
    for (std::size_t j = 0; j < n; ++j) sum += abs2(v[j]);
}

// The sum over a row of z^4, z the products of two symbols' carriers `later` times the conjugate
// of `earlier` scaled by `scale`, in eight running sums held as vectors: written as a loop over the
// lanes, the vectoriser left it scalar. The scale brings the products near 1, so that their fourth
// powers stay well inside single precision at any signal level. The lanes take the carriers in an
// order of their own, which the sum does not see, by one shuffle within each half of the vectors.
// Beside them it adds the powers of BESIDE carriers of `beside` a step to `beside_power`, in their
// order. Inlined, so that it runs in its caller's vector copy.
template <std::size_t BESIDE>
[[gnu::always_inline]] inline std::complex<double> sum_of_fourth_powers(const cf32* later,
                                                                        const cf32* earlier, float scale,
                                                                        const cf32* beside,
                                                                        double& beside_power) {
    using Floats = float __attribute__((vector_size(PHASE_LANES * sizeof(float))));
    const auto split = [](const cf32* v, Floats& re, Floats& im) {
        Floats first, second;
        std::memcpy(&first, v, sizeof first);
        std::memcpy(&second, v + PHASE_LANES / 2, sizeof second);
        re = __builtin_shufflevector(first, second, 0, 2, 8, 10, 4, 6, 12, 14);
        im = __builtin_shufflevector(first, second, 1, 3, 9, 11, 5, 7, 13, 15);
    };
    Floats re{}, im{};
    for (std::size_t j = 0, at = 0; j < K; j += PHASE_LANES, at += BESIDE) {
        Floats lr, li, er, ei;
        split(later + j, lr, li);
        split(earlier + j, er, ei);
        const Floats x = (lr * er + li * ei) * scale, y = (li * er - lr * ei) * scale;
        const Floats a = x * x - y * y, b = 2.0f * x * y;
        re += a * a - b * b;
        im += 2.0f * a * b;
        if constexpr (BESIDE > 0) add_powers(beside + at, BESIDE, beside_power);
    }
    std::complex<double> sum;
    for (std::size_t k = 0; k < PHASE_LANES; ++k) sum += std::complex<double>(re[k], im[k]);
    return sum;
}

}  // namespace

double RfMeasure::steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

RfMeasure::RfMeasure(Clock clock)
    : clock_(std::move(clock)),
      tii_hist_(TII_HISTORY),
      tii_pairs_(TII_HISTORY),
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
    const bool evaluated = fr.measurable();
    if (evaluated) choose_carriers();
    const RowSums sums = read_rows(fr, evaluated);
    // A frame cut by zero samples shows a signal that was not there for part of it: its null
    // symbol or its symbols read no noise or no carrier, and its decisions break off.
    if (partly_silent(sums.symbol_power)) return snapshot();
    double noise = 0.0;
    measure_cnr(fr, sums.signal, noise);
    if (aligned && fr.settled) {
        measure_cir(fr, sums.prs_power);
        measure_tii(fr, noise);
    }
    if (evaluated) evaluate(fr);
    return snapshot();
}

VECTOR_CLONES RfMeasure::RowSums RfMeasure::read_rows(const FrameResult& fr, bool evaluated) {
    RowSums sums;
    const std::size_t width = tiles_.size() * MER_TILE;
    // Of every row: a few runs of carriers spread over the band, which tell a symbol of zero
    // samples from one of signal, and the carriers to evaluate.
    const auto take = [&](std::size_t l) {
        const std::span<const cf32> row = fr.carrier_row(static_cast<int>(l));
        for (std::size_t run = 0; run < K; run += K / SILENCE_RUNS)
            add_powers(row.data() + run, SILENCE_RUN, sums.symbol_power[l]);
        if (!evaluated) return;
        cf32* out = packed_.data() + l * width;
        for (std::size_t i = 0; i < tiles_.size(); ++i)
            std::copy_n(row.begin() + static_cast<std::ptrdiff_t>(tiles_[i]), MER_TILE, out + i * MER_TILE);
    };
    add_powers(fr.carrier_row(0).data(), K, sums.prs_power);
    sums.prs_power /= K;
    take(0);
    // The residual frequency error and the phase noise turn all carriers of a symbol alike,
    // modulo the quarter turn of the D-QPSK. One group's carriers would leave the estimate noisy
    // enough near the threshold to turn decisions, which breaks the coherent MER's chain of ideal
    // symbols; all of them cost one sum per symbol. The products are scaled by the phase
    // reference's carrier power, near 1.
    const float scale = sums.prs_power > 0.0 ? static_cast<float>(1.0 / sums.prs_power) : 1.0f;
    for (std::size_t r = 0; r < DIFF_ROWS; ++r) {
        const cf32* later = fr.carrier_row(static_cast<int>(r + 1)).data();
        const cf32* earlier = fr.carrier_row(static_cast<int>(r)).data();
        // The part of a sampled symbol's power that this pass adds, if any.
        const std::size_t part = r % CNR_SYMBOL_STEP;
        const cf32* sampled = part < CNR_PARTS
                                  ? fr.carrier_row(static_cast<int>(r - part + 1)).data() + part * CNR_PART
                                  : nullptr;
        if (evaluated) {
            const std::complex<double> fourth =
                sampled ? sum_of_fourth_powers<CNR_BESIDE>(later, earlier, scale, sampled, sums.signal)
                        : sum_of_fourth_powers<0>(later, earlier, scale, nullptr, sums.signal);
            symbol_turn_[r] = std::polar(1.0f, static_cast<float>(-std::arg(-fourth) / 4.0));
        } else if (sampled) {
            add_powers(sampled, CNR_PART, sums.signal);
        }
        take(r + 1);
    }
    sums.signal /= static_cast<double>(CNR_ROWS) * K;
    return sums;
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

void RfMeasure::measure_cnr(const FrameResult& fr, double signal, double& noise) {
    // The carrier power of the data symbols against the noise per carrier in the null symbol; the
    // median of the null bins ignores TII carriers, and the median of an exponentially distributed
    // noise power is ln 2 times its mean.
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

bool RfMeasure::partly_silent(const std::array<double, L_SYMBOLS>& symbol_power) {
    std::array<double, L_SYMBOLS> ordered = symbol_power;
    const double typical = median_in_place(ordered);
    return std::any_of(symbol_power.begin(), symbol_power.end(),
                       [&](double p) { return !(p >= SILENT_SYMBOL_SHARE * typical); }) ||
           typical == 0.0;
}

RfHeld RfMeasure::held_after(double seconds) const {
    const double now = clock_();
    const auto held = [&](const std::optional<double>& at) { return !at || now - *at > seconds; };
    const bool figures = held(figures_at_);
    return {held(cnr_at_), figures, figures};
}

void RfMeasure::measure_cir(const FrameResult& fr, double prs_power) {
    const std::span<const cf32> prs = fr.carrier_row(0);
    std::fill(cir_bins_.begin(), cir_bins_.end(), cf32{});
    for (std::size_t j = 0; j < K; ++j)
        cir_bins_[CARRIER_BINS[j]] = mul_conj(prs[j], PRS_CARRIERS[j]) * cir_win_[j];
    cir_fft_.inverse(cir_bins_, cir_bins_);
    const double unit = prs_power + 1e-30;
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
    keep_tii_pairs(x);
    std::copy(cir_bins_.begin(), cir_bins_.end(),
              tii_cir_.begin() + static_cast<std::ptrdiff_t>(tii_hist_next_ * T_U));
    tii_hist_next_ = (tii_hist_next_ + 1) % TII_HISTORY;
    tii_hist_count_ = std::min<std::size_t>(tii_hist_count_ + 1, TII_HISTORY);
    tii_seen_s_ = clock_();
}

bool RfMeasure::tii_gone() const { return tii_seen_s_ && clock_() - *tii_seen_s_ > TII_HOLD_S; }

}  // namespace ombrix::dsp
